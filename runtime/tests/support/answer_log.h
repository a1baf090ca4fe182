// The answers a test's requests received, each under the tag of its request. Callbacks
// add from whichever thread answers; the test reads and waits from its own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace test_answers {

// Answer needs an int member tag and a default that stands for "no answer".
template <typename Answer>
class AnswerLog {
 public:
  static constexpr std::chrono::seconds kDeadline{30};

  void Add(Answer a) {
    std::lock_guard<std::mutex> lk(m_);
    answers_.push_back(std::move(a));
    cv_.notify_all();
  }
  // Waits until n answers came (the tests' operations are short; a generous bound
  // keeps a broken build from hanging). Running out of time fails the test.
  std::vector<Answer> Wait(size_t n) {
    std::unique_lock<std::mutex> lk(m_);
    if (!cv_.wait_for(lk, kDeadline, [&] { return answers_.size() >= n; }))
      ADD_FAILURE() << "only " << answers_.size() << " of " << n << " answers came within " << kDeadline.count()
                    << " s";
    return answers_;
  }
  // Waits for the answer with that tag; the default one (and a failure of the test)
  // when none came in time.
  Answer WaitFor(int tag) {
    std::unique_lock<std::mutex> lk(m_);
    Answer found;
    bool came = cv_.wait_for(lk, kDeadline, [&] {
      for (const Answer& a : answers_)
        if (a.tag == tag) {
          found = a;
          return true;
        }
      return false;
    });
    if (!came) ADD_FAILURE() << "no answer with tag " << tag << " came within " << kDeadline.count() << " s";
    return found;
  }
  std::vector<Answer> Now() {
    std::lock_guard<std::mutex> lk(m_);
    return answers_;
  }
  // The answer with that tag; the default one when none came.
  Answer Find(int tag) {
    std::lock_guard<std::mutex> lk(m_);
    for (const Answer& a : answers_)
      if (a.tag == tag) return a;
    return Answer();
  }
  int Count(int tag) {
    std::lock_guard<std::mutex> lk(m_);
    int n = 0;
    for (const Answer& a : answers_) n += a.tag == tag;
    return n;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lk(m_);
    return answers_.size();
  }

 protected:
  std::mutex m_;  // guards the answers and whatever the derived recorder keeps

 private:
  std::condition_variable cv_;
  std::vector<Answer> answers_;
};

}  // namespace test_answers

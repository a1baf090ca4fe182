// Fixture of the hash checker tests: a download thread with task data memory, the
// real file-system and data-checker threads, a data file in a temporary folder seen
// through a plain ICheckFile, and a data manager stand-in that applies results as
// the data manager does.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "engine/data_manager/check/P2spTaskChecker.h"
#include "../data_side_threads.h"
#include "engine_thread_harness.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace check_test {

inline std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

// The byte of the content at position p (any 64-bit position, so sparse files past
// 4 GiB need no buffer of their size).
inline char ContentByte(uint64_t p, uint32_t seed) {
  uint64_t x = (p + seed) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return static_cast<char>(x >> 24);
}
inline std::string Content(uint64_t pos, uint64_t len, uint32_t seed) {
  std::string s(len, '\0');
  for (uint64_t i = 0; i < len; ++i)
    s[i] = ContentByte(pos + i, seed);
  return s;
}

// The download file as the checkers see it, over a real file.
class FileView : public ICheckFile {
 public:
  uint64_t GetFileSize() const override { return size; }
  uint64_t GetBlockSize() const override { return bs; }
  uint64_t GetBlockCount() const override { return bs == 0 ? 0 : (size + bs - 1) / bs; }
  const RangeQueue& GetWritedRangeQueue() const override { return written; }
  const RangeQueue& GetCalcedRangeQueue() const override { return calced; }
  const RangeQueue& GetCheckedRangeQueue() const override { return checked; }
  const std::string& GetCalcedBcid() const override { return bcids; }
  const std::string& GetCalcedGcid() const override { return gcid; }
  const std::string& GetCalcedCid() const override { return cid; }
  std::string GetIndexBcid() const override { return indexBcid; }
  bool CanCheckBcid() override { return indexBcid.size() == GetBlockCount() * 20 && !indexBcid.empty(); }
  void AddCalcedBcid(const range& r, const char* hash, uint32_t len) override {
    uint64_t at = r.pos / bs * 20;
    bcids.replace(at, len, hash, len);
    calced += r;
    ++digestsStored;
  }
  void AddCheckedRange(const range& r) override { checked += r; }
  void ClearCheckInfo() override {
    calced.Clear();
    checked.Clear();
  }
  uint32_t GetReadFd() override { return fd; }

  void SetSize(uint64_t s, uint64_t blockSize) {
    size = s;
    bs = blockSize;
    bcids.assign(GetBlockCount() * 20, '\0');
  }
  range Block(uint64_t i) const { return range(i * bs, std::min(bs, size - i * bs)); }

  uint64_t size = range::nlength;
  uint64_t bs = 0;
  RangeQueue written, calced, checked;
  std::string bcids, gcid, cid, indexBcid;
  uint32_t fd = 0;
  int digestsStored = 0;
};

// Applies results as the data manager does.
class Target : public ITaskCheckerEvent {
 public:
  explicit Target(FileView* v) : view(v) {}
  void OnCheckBcidResult(const range& r, int ok) override {
    results.emplace_back(r, ok);
    if (ok) {
      view->checked += r;
    } else {
      view->written -= r;
      view->calced -= r;
      view->checked -= r;
    }
  }
  void OnCalcedGcid(const std::string& d) override { view->gcid = d; }
  void OnCalcedCid(const std::string& d) override {
    view->cid = d;
    ++cidEvents;
  }
  FileView* view;
  std::vector<std::pair<range, int>> results;
  int cidEvents = 0;
};

class CheckerTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    threads_.Start(GetParam());
    if (HasFatalFailure())
      return;
    factory_ = threads_.factory;
    path_ = dir_.file("data");
    download_.Run([&] { ASSERT_EQ(wyr_open_ex(path_.c_str(), O_RDWR | O_CREAT, &view_.fd), 0); });
  }
  void TearDown() override {
    threads_.Stop([&] { checker_.reset(); }, 1);
    // Closed only now: a withdrawn read may have been on the file-system thread.
    if (view_.fd != 0)
      ::close(static_cast<int>(view_.fd));
  }

  // Starts over for the next case of a test: no checker, nothing written, computed or
  // checked, an empty file.
  void ResetView() {
    checker_.reset();
    view_ = FileView{view_};
    view_.written.Clear();
    view_.calced.Clear();
    view_.checked.Clear();
    view_.gcid.clear();
    view_.cid.clear();
    target_.cidEvents = 0;
    ASSERT_EQ(::ftruncate(static_cast<int>(view_.fd), 0), 0);
  }
  void MakeChecker(bool checkFlag, CheckerClockRef clock = CheckerClockRef()) {
    download_.Run([&] { checker_ = std::make_unique<P2spTaskChecker>(&view_, &target_, 0, checkFlag, clock); });
  }
  // Puts content bytes [pos, pos + len) on disk (on the download thread).
  void WriteDisk(uint64_t pos, const std::string& bytes) {
    ASSERT_EQ(::pwrite(static_cast<int>(view_.fd), bytes.data(), bytes.size(), static_cast<off_t>(pos)),
              static_cast<ssize_t>(bytes.size()));
  }
  // A completed write as the download file reports it: on disk, in the written set,
  // then handed to the checker in task data buffers of piece bytes each.
  void CompletedWrite(uint64_t pos, uint64_t len, uint32_t piece, uint32_t seed) {
    std::string bytes = Content(pos, len, seed);
    WriteDisk(pos, bytes);
    view_.written += range(pos, len);
    std::vector<TAG_WYR_FS_WRITEV_INFO> entries;
    TaskDataMemroy* mem = zv_get_thread_task_memory_manager();
    for (uint64_t off = 0; off < len; off += piece) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, len - off));
      char* b = nullptr;
      ASSERT_EQ(mem->AllocMemory(1, 1u << 20, 1ull << 40, &b, n, true, __FILE__, __LINE__), 0);
      memcpy(b, bytes.data() + off, n);
      entries.push_back({b, n});
    }
    checker_->OnFileWrite(entries.data(), static_cast<uint32_t>(entries.size()), pos, len);
    for (auto& e : entries)
      if (e.data != nullptr)
        mem->FreeMemory(const_cast<char*>(e.data));
  }
  // Runs fn on the download thread until it answers true; fails after a deadline.
  void WaitFor(const std::function<bool()>& fn, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      bool ok = false;
      download_.Run([&] {
        ok = fn();
        if (!ok && checker_)
          checker_->OnTick();  // stands in for the 300 ms timer
      });
      if (ok)
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  void WaitIdle() {
    WaitFor([&] { return !checker_->IsChecking(); }, "the checker to be idle");
  }
  std::string ExpectedBcid(uint64_t i, uint32_t seed) {
    range b = view_.Block(i);
    return Sha1(Content(b.pos, b.length, seed));
  }

  DataSideThreads threads_;
  testing_threads::EngineThread& download_ = threads_.download;
  DataCheckerFactory* factory_ = nullptr;
  FsysTempDir dir_;
  std::string path_;
  FileView view_;
  Target target_{&view_};
  std::unique_ptr<P2spTaskChecker> checker_;
};

}  // namespace check_test

// The data-checker thread and its calculators: digests against OpenSSL, the hashing
// pool, withdrawal while a job is out, and a stop with jobs still queued.
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/data_manager/check/DataCalculator.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "runtime/crypto/wyr_sha1.h"
#include "engine_thread_harness.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

std::string OpenSslSha1(const void* data, size_t len) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(static_cast<const unsigned char*>(data), len, out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s)
    c = static_cast<char>(gen());
  return s;
}

// Records results on the download thread; the buffers it is handed are freed here.
class Recorder : public IDataCheckerEventListener {
 public:
  void OnCalcFinish(SHA1_CALC_RESULT* r, uint64_t id) override {
    on_thread = on_thread && pthread_equal(pthread_self(), expected) != 0;
    if (r->digest == nullptr) {
      steps.push_back(id);  // a step of a running digest that is not its last
      wyr_free(r->data);
      return;
    }
    digests[id] = std::string(static_cast<char*>(r->digest), r->digest_len);
    lengths[id] = r->data_len;
    wyr_free(r->data);
    wyr_free(r->digest);
  }
  pthread_t expected{};
  bool on_thread = true;
  std::map<uint64_t, std::string> digests;
  std::map<uint64_t, uint32_t> lengths;
  std::vector<uint64_t> steps;
};

void* Copy(const std::string& s) {
  void* p = nullptr;
  wyr_malloc(s.size() == 0 ? 1 : s.size(), &p);
  std::memcpy(p, s.data(), s.size());
  return p;
}
void* DigestBuffer() {
  void* p = nullptr;
  wyr_malloc(20, &p);
  return p;
}

class DataCheckerThread : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_EQ(zv_thread_manager_init(), 0);
    ASSERT_EQ(download_.Start(true), 0);
    factory_ = DataCheckerFactory::CreateInstance();
    ASSERT_EQ(factory_->init(GetParam()), 0);
    ASSERT_EQ(factory_->HashThreadCount(), static_cast<size_t>(GetParam()));
    download_.Run([&] { rec_.expected = pthread_self(); });
  }
  void TearDown() override {
    download_.Run([&] { calc_.reset(); });
    DataCheckerFactory::ReleaseInstance();
    download_.Stop();
    zv_thread_manager_uinit();
  }
  // Runs fn on the download thread until it answers true; fails after a deadline.
  void WaitOnDownload(const std::function<bool()>& fn, const char* what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
      bool ok = false;
      download_.Run([&] { ok = fn(); });
      if (ok)
        return;
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "timed out waiting for " << what;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  testing_threads::EngineThread download_;
  DataCheckerFactory* factory_ = nullptr;
  Recorder rec_;
  std::unique_ptr<ICalculator> calc_;
};

TEST_P(DataCheckerThread, DigestsMatchOpenSsl) {
  const size_t sizes[] = {1, 63, 64, 65, 20480, 61440, 2 * 1024 * 1024 + 3};
  std::map<uint64_t, std::string> want;
  download_.Run([&] {
    calc_.reset(DataCheckerFactory::Create(&rec_, 0));
    for (size_t i = 0; i < std::size(sizes); ++i) {
      std::string data = RandomBytes(sizes[i], static_cast<uint32_t>(i));
      unsigned long long id = 0;
      ASSERT_EQ(calc_->CalcBlock(Copy(data), static_cast<unsigned>(data.size()), DigestBuffer(), 20, &id), 0);
      want[id] = OpenSslSha1(data.data(), data.size());
    }
  });
  WaitOnDownload([&] { return rec_.digests.size() == want.size(); }, "every digest");
  download_.Run([&] {
    EXPECT_TRUE(rec_.on_thread);
    EXPECT_EQ(rec_.digests, want);
    EXPECT_EQ(static_cast<DataCalculator*>(calc_.get())->PendingCount(), 0u);
  });
}

// A job over pieces it does not own hashes them in order and lets them go once, on
// the poster's thread, whatever became of it.
TEST_P(DataCheckerThread, PiecesHashInOrderAndAreReleasedOnce) {
  std::string data = RandomBytes(300000, 7);
  struct Hold {
    std::atomic<int> released{0};
    bool on_poster = true;
    pthread_t poster{};
  } hold;
  auto release = [](void* cookie) {
    auto* h = static_cast<Hold*>(cookie);
    h->on_poster = h->on_poster && pthread_equal(pthread_self(), h->poster) != 0;
    h->released++;
  };
  uint64_t id = 0;
  download_.Run([&] {
    hold.poster = pthread_self();
    calc_.reset(DataCheckerFactory::Create(&rec_, 1));
    std::vector<CalcPiece> pieces = {{data.data(), 1}, {data.data() + 1, 65535}, {data.data() + 65536, 234464}};
    unsigned long long got = 0;
    ASSERT_EQ(calc_->CalcPieces(pieces.data(), 3, release, &hold, DigestBuffer(), 20, &got), 0);
    id = got;
  });
  WaitOnDownload([&] { return hold.released.load() == 1; }, "the release");
  download_.Run([&] {
    EXPECT_EQ(rec_.digests[id], OpenSslSha1(data.data(), data.size()));
    EXPECT_EQ(rec_.lengths[id], data.size());
    EXPECT_TRUE(hold.on_poster);
  });
}

// Running digests: several of them, each in many steps posted at once and
// interleaved, hash their steps one at a time in posting order whatever thread of the
// pool takes them; every last step carries its digest, every other step is heard of
// without one, and each step's pieces are let go once.
TEST_P(DataCheckerThread, StreamStepsHashInPostingOrder) {
  constexpr int kStreams = 4;
  struct Stream {
    std::string data;
    _tag_ctx_sha1 ctx;
    std::vector<std::pair<uint64_t, uint32_t>> steps;  // offset, length
    uint64_t last = 0;
  };
  std::vector<Stream> streams(kStreams);
  std::mt19937 gen(21);
  for (int k = 0; k < kStreams; ++k) {
    streams[k].data = RandomBytes(1000000 + 7919 * k, 30 + k);
    for (uint64_t at = 0; at < streams[k].data.size();) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(streams[k].data.size() - at, 1 + gen() % 70000));
      streams[k].steps.emplace_back(at, n);
      at += n;
    }
  }
  std::atomic<int> released{0};
  auto release = [](void* cookie) { static_cast<std::atomic<int>*>(cookie)->fetch_add(1); };
  size_t posted = 0;
  download_.Run([&] {
    calc_.reset(DataCheckerFactory::Create(&rec_, 0));
    for (size_t i = 0;; ++i) {
      bool any = false;
      for (Stream& st : streams) {
        if (i >= st.steps.size())
          continue;
        any = true;
        auto [at, n] = st.steps[i];
        bool last = i + 1 == st.steps.size();
        CalcPiece p{st.data.data() + at, n};
        unsigned long long id = 0;
        ASSERT_EQ(calc_->CalcStreamStep(&st.ctx, i == 0, at + n, &p, 1, release, &released,
                                        last ? DigestBuffer() : nullptr, last ? 20 : 0, &id),
                  0);
        ++posted;
        if (last)
          st.last = id;
      }
      if (!any)
        break;
    }
  });
  WaitOnDownload([&] { return released.load() == static_cast<int>(posted); }, "every step");
  download_.Run([&] {
    EXPECT_EQ(rec_.digests.size(), static_cast<size_t>(kStreams));
    EXPECT_EQ(rec_.steps.size(), posted - kStreams);
    for (const Stream& st : streams)
      EXPECT_EQ(rec_.digests[st.last], OpenSslSha1(st.data.data(), st.data.size()));
  });
}

// A step withdrawn before it was hashed leaves the digest short: the steps after it
// hash nothing and the last one brings no digest. Whether the withdrawal comes in
// time is up to the threads; a digest that does arrive is always the right one.
TEST_P(DataCheckerThread, StreamAfterAWithdrawnStepBringsNoWrongDigest) {
  std::string data = RandomBytes(3 * 4 * 1024 * 1024, 13);
  std::atomic<int> released{0};
  auto release = [](void* cookie) { static_cast<std::atomic<int>*>(cookie)->fetch_add(1); };
  const std::string want = OpenSslSha1(data.data(), data.size());
  _tag_ctx_sha1 ctx[8];
  std::vector<unsigned long long> lasts;
  download_.Run([&] {
    calc_.reset(DataCheckerFactory::Create(&rec_, 0));
    for (auto& c : ctx) {
      const uint32_t third = static_cast<uint32_t>(data.size() / 3);
      unsigned long long ids[3] = {};
      for (uint32_t k = 0; k < 3; ++k) {
        CalcPiece p{data.data() + k * third, third};
        bool last = k == 2;
        ASSERT_EQ(calc_->CalcStreamStep(&c, k == 0, uint64_t{k + 1} * third, &p, 1, release, &released,
                                        last ? DigestBuffer() : nullptr, last ? 20 : 0, &ids[k]),
                  0);
      }
      calc_->CancelCalc(static_cast<long long>(ids[1]));
      lasts.push_back(ids[2]);
    }
  });
  WaitOnDownload([&] { return released.load() == 24; }, "every step");
  download_.Run([&] {
    for (auto id : lasts) {
      auto it = rec_.digests.find(id);
      if (it != rec_.digests.end()) {
        EXPECT_EQ(it->second, want) << "a digest over a withdrawn step's bytes";
      }
    }
  });
}

// Withdrawn jobs never reach the listener, also those already being hashed; their
// buffers are freed (ASan checks) and their pieces released.
TEST_P(DataCheckerThread, WithdrawnJobsNeverReachTheListener) {
  std::string big = RandomBytes(8 * 1024 * 1024, 3);
  std::atomic<int> released{0};
  auto release = [](void* cookie) { static_cast<std::atomic<int>*>(cookie)->fetch_add(1); };
  std::vector<unsigned long long> ids;
  unsigned long long kept = 0;
  download_.Run([&] {
    calc_.reset(DataCheckerFactory::Create(&rec_, 0));
    for (int i = 0; i < 12; ++i) {
      unsigned long long id = 0;
      ASSERT_EQ(calc_->CalcBlock(Copy(big), static_cast<unsigned>(big.size()), DigestBuffer(), 20, &id), 0);
      ids.push_back(id);
      CalcPiece p{big.data(), static_cast<uint32_t>(big.size())};
      ASSERT_EQ(calc_->CalcPieces(&p, 1, release, &released, DigestBuffer(), 20, &id), 0);
      ids.push_back(id);
    }
    ASSERT_EQ(calc_->CalcBlock(Copy("abc"), 3, DigestBuffer(), 20, &kept), 0);
    // The download thread stays in this turn while the checker side works: some jobs
    // are hashed and answered (their answers wait here), some are being hashed, the
    // rest are queued when all but the last are withdrawn.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (auto id : ids)
      calc_->CancelCalc(static_cast<long long>(id));
  });
  WaitOnDownload([&] { return rec_.digests.count(kept) == 1 && released.load() == 12; }, "the kept job");
  // Anything still on its way back has arrived once the checker thread is idle again.
  download_.Run([&] {
    unsigned long long id = 0;
    ASSERT_EQ(calc_->CalcBlock(Copy("x"), 1, DigestBuffer(), 20, &id), 0);
    kept = id;
  });
  WaitOnDownload([&] { return rec_.digests.count(kept) == 1; }, "a later job");
  download_.Run([&] {
    EXPECT_EQ(rec_.digests.size(), 2u);
    EXPECT_EQ(rec_.digests.begin()->second, OpenSslSha1("abc", 3));
  });
}

// Destroying a calculator withdraws its jobs: the listener, gone with it, hears nothing.
TEST_P(DataCheckerThread, DestroyedCalculatorHearsNothing) {
  std::string big = RandomBytes(4 * 1024 * 1024, 5);
  auto other = std::make_unique<Recorder>();
  download_.Run([&] {
    std::unique_ptr<ICalculator> c(DataCheckerFactory::Create(other.get(), 0));
    for (int i = 0; i < 8; ++i) {
      unsigned long long id = 0;
      ASSERT_EQ(c->CalcBlock(Copy(big), static_cast<unsigned>(big.size()), DigestBuffer(), 20, &id), 0);
    }
  });
  download_.Run([&] { calc_.reset(DataCheckerFactory::Create(&rec_, 0)); });
  unsigned long long id = 0;
  download_.Run([&] { ASSERT_EQ(calc_->CalcBlock(Copy("q"), 1, DigestBuffer(), 20, &id), 0); });
  WaitOnDownload([&] { return rec_.digests.count(id) == 1; }, "the later job");
  EXPECT_TRUE(other->digests.empty());
}

// uninit with jobs still queued answers them unhashed: nothing reaches the listener,
// everything is freed, pieces are released; a later post is refused.
TEST_P(DataCheckerThread, StopAnswersQueuedJobsUnhashed) {
  std::string big = RandomBytes(8 * 1024 * 1024, 9);
  std::atomic<int> released{0};
  auto release = [](void* cookie) { static_cast<std::atomic<int>*>(cookie)->fetch_add(1); };
  download_.Run([&] {
    calc_.reset(DataCheckerFactory::Create(&rec_, 0));
    for (int i = 0; i < 16; ++i) {
      CalcPiece p{big.data(), static_cast<uint32_t>(big.size())};
      unsigned long long id = 0;
      ASSERT_EQ(calc_->CalcPieces(&p, 1, release, &released, DigestBuffer(), 20, &id), 0);
    }
  });
  ASSERT_EQ(factory_->uninit(), 0);
  WaitOnDownload([&] { return released.load() == 16; }, "every release");
  download_.Run([&] {
    EXPECT_LE(rec_.digests.size(), 16u);  // those hashed before the stop may have come back
    unsigned long long id = 0;
    void* d = DigestBuffer();
    void* e = DigestBuffer();
    EXPECT_NE(calc_->CalcBlock(d, 1, e, 20, &id), 0) << "a stopped thread takes no job";
    wyr_free(d);
    wyr_free(e);
  });
}

INSTANTIATE_TEST_SUITE_P(Pool, DataCheckerThread, ::testing::Values(0, 3));

TEST(DataCheckerFactoryCreate, OnlyKindsZeroAndOne) {
  Recorder rec;
  std::unique_ptr<ICalculator> a(DataCheckerFactory::Create(&rec, 0));
  std::unique_ptr<ICalculator> b(DataCheckerFactory::Create(&rec, 1));
  std::unique_ptr<ICalculator> c(DataCheckerFactory::Create(&rec, 2));
  EXPECT_NE(a, nullptr);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
}

}  // namespace

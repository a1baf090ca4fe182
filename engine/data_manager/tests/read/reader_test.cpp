// The upload readers over real files on the file-system thread: the cache (whole and
// inner hits, the LRU byte bound, expiry on an injected clock), refusals reported on a
// later turn (unverified bytes, oversized ranges), cancels, and the local file's
// open on first use.
#include <json/json.h>

#include "../check/checker_fixture.h"
#include "engine/data_manager/read/ReadDataFile.h"
#include "engine/data_manager/read/ReadLocalFile.h"
#include "runtime/identity/Setting.h"

namespace check_test {
namespace {

struct Got {
  int result;
  range r;
  std::string bytes;
};

class Listener : public GetDataListener {
 public:
  // The bytes are copied during the call, so the tests need not keep the reader's buffer alive. A
  // failure may bring a null pointer, which becomes an empty string.
  void OnGetData(int result, const range& r, const char* data) override {
    got.push_back(Got{result, r, data != nullptr ? std::string(data, r.length) : std::string()});
  }
  std::vector<Got> got;
};

// The data manager's part: successful reads go on to the listener, failures too here
// so that the tests can see them.
class Owner : public ReadDataFileEvent {
 public:
  void OnReadData(int result, GetDataListener* l, const range& r, const char* data) override {
    l->OnGetData(result, r, data);
  }
};

// A hand-driven millisecond clock. The lambda captures nothing and gets the object through the
// context pointer, so the Clock must outlive the reader that holds the reference.
struct Clock {
  uint64_t now = 100000;
  CheckerClockRef Ref() { return CheckerClockRef{[](void* c) { return static_cast<Clock*>(c)->now; }, this}; }
};

class Readers : public CheckerTest {
 protected:
  void SetUp() override {
    CheckerTest::SetUp();
    download_.Run([&] {
      // The file is 8 MiB and written in full, but only its first 4 MiB are marked as checked. The
      // upper half is there for the refusal cases.
      view_.SetSize(8 * 1024 * 1024, 262144);
      WriteDisk(0, Content(0, view_.size, 20));
      view_.written += range(0, view_.size);
      view_.checked += range(0, 4 * 1024 * 1024);
    });
  }
  void TearDown() override {
    // The reader is destroyed on the download thread, where it was made and used, and before the
    // base fixture is torn down.
    download_.Run([&] { reader_.reset(); });
    CheckerTest::TearDown();
  }
  // Kept out of SetUp so that a test can put its settings in place before the reader is
  // initialised.
  void MakeReader() {
    download_.Run([&] {
      reader_ = std::make_unique<ReadDataFile>(&view_, &owner_, clock_.Ref());
      reader_->Init();
    });
  }
  // n counts the answers since the listener was made, not since the last wait: a test that reuses
  // its listener has to pass 1, 2, 3 and so on.
  void WaitGot(Listener& l, size_t n) {
    WaitFor([&] { return l.got.size() >= n; }, "the answers");
  }
  Owner owner_;
  Clock clock_;
  std::unique_ptr<ReadDataFile> reader_;
};

TEST_P(Readers, ReadThenServedFromTheCacheAlsoMidRange) {
  MakeReader();
  Listener l;
  download_.Run([&] {
    char* out = nullptr;
    // False means a miss: out is null and the answer comes later through the listener. True means
    // a hit, with out pointing at the cached bytes right away.
    EXPECT_FALSE(reader_->GetFileData(&l, range(1000, 5000), &out));
    EXPECT_EQ(out, nullptr);
  });
  WaitGot(l, 1);
  download_.Run([&] {
    ASSERT_EQ(l.got[0].result, 0);
    EXPECT_EQ(l.got[0].r, range(1000, 5000));
    EXPECT_EQ(l.got[0].bytes, Content(1000, 5000, 20));
    char* out = nullptr;
    ASSERT_TRUE(reader_->GetFileData(&l, range(1000, 5000), &out));
    EXPECT_EQ(std::string(out, 5000), Content(1000, 5000, 20));
    // On an inner hit out points at the wanted byte, here 2000 bytes into the entry that starts at
    // 1000, and not at the start of the entry.
    ASSERT_TRUE(reader_->GetFileData(&l, range(3000, 100), &out)) << "inside a cached range";
    EXPECT_EQ(std::string(out, 100), Content(3000, 100, 20));
  });
}

struct RefusalCase {
  range r;
  const char* why;
};

TEST_P(Readers, RefusalsAreReportedOnALaterTurn) {
  // The first case lies wholly above the 4 MiB checked mark, the second is one byte over the 2 MiB
  // limit, and the third straddles the mark with 10 bytes on each side.
  const RefusalCase cases[] = {
      {range(5 * 1024 * 1024, 1000), "written but not verified"},
      {range(0, 2 * 1024 * 1024 + 1), "longer than the read limit"},
      {range(4 * 1024 * 1024 - 10, 20), "only partly verified"},
  };
  MakeReader();
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.why);
    Listener l;
    download_.Run([&] {
      // A non-null start value, so that the check below proves that the call itself clears the
      // pointer.
      char* out = reinterpret_cast<char*>(1);
      EXPECT_FALSE(reader_->GetFileData(&l, c.r, &out));
      EXPECT_EQ(out, nullptr);
      EXPECT_TRUE(l.got.empty()) << "never inside the call";
    });
    WaitGot(l, 1);
    download_.Run([&] {
      EXPECT_EQ(l.got[0].result, -1);
      EXPECT_EQ(l.got[0].r, range());
      // A refusal counts as pending until it is reported; after the answer nothing may be left
      // behind.
      EXPECT_EQ(reader_->PendingReads(), 0u);
    });
  }
  // The largest block is served.
  Listener l;
  // Exactly 2097152 bytes, all of them checked: the limit itself is still allowed and only a
  // longer range is refused.
  download_.Run([&] {
    char* out = nullptr;
    reader_->GetFileData(&l, range(0, 2 * 1024 * 1024), &out);
  });
  WaitGot(l, 1);
  download_.Run([&] { EXPECT_EQ(l.got[0].result, 0); });
}

TEST_P(Readers, TwoMissesOfOneRangeShareOneEntry) {
  MakeReader();
  Listener a, b;
  download_.Run([&] {
    char* out = nullptr;
    reader_->GetFileData(&a, range(0, 4096), &out);
    reader_->GetFileData(&b, range(0, 4096), &out);
    // The second miss does not join the first: both requests stay pending and both listeners get
    // an answer. Only the cache entry is shared, so 4096 bytes are counted once.
    EXPECT_EQ(reader_->PendingReads(), 2u);
  });
  // Waiting for the second request is enough, as the first one is expected to be answered before
  // it.
  WaitGot(b, 1);
  download_.Run([&] {
    ASSERT_EQ(a.got.size(), 1u);
    EXPECT_EQ(a.got[0].bytes, b.got[0].bytes);
    EXPECT_EQ(reader_->CacheEntries(), 1u);
    EXPECT_EQ(reader_->CacheBytes(), 4096u);
  });
}

TEST_P(Readers, CancelledListenerHearsNothing) {
  MakeReader();
  Listener gone, other;
  download_.Run([&] {
    char* out = nullptr;
    reader_->GetFileData(&gone, range(0, 65536), &out);
    // This range lies above the 4 MiB checked mark. The cancel has to remove a queued refusal as
    // well as a real read.
    reader_->GetFileData(&gone, range(7 * 1024 * 1024, 10), &out);  // a refusal, pending
    reader_->GetFileData(&other, range(65536, 100), &out);
    reader_->CancelReadFileDataMsg(&gone);
  });
  WaitGot(other, 1);
  // The cancelled read may still be running when the other answer arrives. An empty list proves
  // something only once no read is pending.
  WaitFor([&] { return reader_->PendingReads() == 0; }, "no read pending");
  download_.Run([&] { EXPECT_TRUE(gone.got.empty()); });
}

TEST_P(Readers, CacheBoundedLeastRecentlyUsedFirstAndExpires) {
  Setting* s = Setting::CreateInstance();
  Json::Value content;
  // Room for two blocks of 131072 bytes (262144) but not for three (393216), so the third read
  // must push one out.
  content["upload"]["cache_max_bytes"] = 300000;
  s->SetContent(content);
  // The reader has to be made while the setting instance exists, since it takes its cache limit
  // from there; the instance can be released afterwards.
  MakeReader();
  Setting::ReleaseInstance();
  Listener l;
  const range r1(0, 131072), r2(131072, 131072), r3(262144, 131072);
  size_t answers = 0;
  // Each block is awaited before the next is asked for, so the entries enter the cache in a known
  // order.
  for (const range& r : {r1, r2}) {
    download_.Run([&] {
      char* out = nullptr;
      reader_->GetFileData(&l, r, &out);
    });
    WaitGot(l, ++answers);
  }
  download_.Run([&] {
    char* out = nullptr;
    clock_.now += 1000;
    EXPECT_TRUE(reader_->GetFileData(&l, r1, &out));  // r2 is now the least recently used
    reader_->GetFileData(&l, r3, &out);
  });
  WaitGot(l, 3);
  download_.Run([&] {
    EXPECT_LE(reader_->CacheBytes(), 300000u);
    char* out = nullptr;
    // These hits also renew the last use of both entries. The 5000 ms below therefore count from
    // here: at 4999 both stay, and one more millisecond drops them.
    EXPECT_TRUE(reader_->GetFileData(&l, r1, &out));
    EXPECT_TRUE(reader_->GetFileData(&l, r3, &out));
    EXPECT_EQ(reader_->CacheEntries(), 2u) << "r2 was evicted";
    clock_.now += 4999;
    reader_->ExpireCache();
    EXPECT_EQ(reader_->CacheEntries(), 2u);
    clock_.now += 1;
    reader_->ExpireCache();
    EXPECT_EQ(reader_->CacheEntries(), 0u) << "5 s after the last use";
  });
}

TEST_P(Readers, LocalFileOpensOnFirstUseAndAnswersWaitersInOrder) {
  std::string path = dir_.file("local");
  fsys_write_file(path, Content(0, 100000, 21));
  std::unique_ptr<ReadLocalFile> local;
  Listener a, b, c;
  download_.Run([&] {
    EXPECT_TRUE(ReadLocalFile::CheckLocalFile(path, 100000));
    // The size has to match exactly: one byte less than the real 100000 is refused, and so is a
    // missing file.
    EXPECT_FALSE(ReadLocalFile::CheckLocalFile(path, 99999));
    EXPECT_FALSE(ReadLocalFile::CheckLocalFile(path + ".missing", 100000));
    local = std::make_unique<ReadLocalFile>(std::string(20, 'c'), std::string(20, 'g'), 100000, path);
    local->Init();
    EXPECT_EQ(local->GetState(), ReadLocalFile::kNotOpen);
    char* out = nullptr;
    // Init leaves the file closed; the first request starts the opening. The second and third
    // arrive in state kOpening and have to wait for its result.
    EXPECT_FALSE(local->GetFileData(&a, range(0, 10), &out));
    EXPECT_EQ(local->GetState(), ReadLocalFile::kOpening);
    EXPECT_FALSE(local->GetFileData(&b, range(50, 10), &out));
    // 99990 + 20 = 100010 goes past the size of 100000, so this request fails while the two before
    // it succeed.
    EXPECT_FALSE(local->GetFileData(&c, range(99990, 20), &out));  // past the end
  });
  WaitGot(c, 1);
  WaitGot(b, 1);
  download_.Run([&] {
    EXPECT_EQ(a.got[0].bytes, Content(0, 10, 21));
    EXPECT_EQ(b.got[0].bytes, Content(50, 10, 21));
    EXPECT_EQ(c.got[0].result, -1);
    char* out = nullptr;
    // Bytes 2 to 6 lie inside the first cached range, 0 to 9, so this is answered at once.
    EXPECT_TRUE(local->GetFileData(&a, range(2, 5), &out));
    local->UnInit();
    EXPECT_EQ(local->GetState(), ReadLocalFile::kUninit);
    // UnInit empties the cache, so a pointer from an earlier hit must not be used after it.
    EXPECT_EQ(local->CacheEntries(), 0u);
    local.reset();
  });
}

TEST_P(Readers, LocalFileThatCannotOpenFailsEveryWaiter) {
  std::unique_ptr<ReadLocalFile> local;
  Listener a, b;
  download_.Run([&] {
    // The parent directory does not exist, so the opening fails after both requests have started
    // waiting.
    local = std::make_unique<ReadLocalFile>("", "", 100, dir_.file("no/such/dir/file"));
    local->Init();
    char* out = nullptr;
    local->GetFileData(&a, range(0, 10), &out);
    local->GetFileData(&b, range(10, 10), &out);
  });
  WaitGot(b, 1);
  download_.Run([&] {
    EXPECT_EQ(a.got[0].result, -1);
    EXPECT_EQ(b.got[0].result, -1);
    // After the failure the state returns to kNotOpen and does not stay at kOpening.
    EXPECT_EQ(local->GetState(), ReadLocalFile::kNotOpen);
    local.reset();
  });
}

// The tests are parameterised, so they run only through this line: once each, for the single value
// 0.
INSTANTIATE_TEST_SUITE_P(Fs, Readers, ::testing::Values(0));

}  // namespace
}  // namespace check_test

// DownloadFile on the real file-system thread: the block rule, accepting blocks,
// completion and the finish, range errors while a batch is in flight, reads.
#include "engine/data_manager/file/DownloadFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>

#include "dm_download_fixture.h"
#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/file/DownloadFileJob.h"
#include "engine/data_manager/file/data_errno.h"
#include "engine/data_manager/manager/DownloadCheckFile.h"
#include "fake_stat.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"

namespace {

using namespace dm_test;

struct BlockCase {
  const char* name;
  uint64_t size;
  uint64_t block;
  uint64_t count;
};

const BlockCase kBlocks[] = {
    {"empty", 0, 262144, 0},
    {"mib100", 104857600, 262144, 400},
    {"mib128_exactly_512_blocks", 134217728, 262144, 512},
    {"mib128_and_one_byte", 134217729, 524288, 257},
    {"mib200", 209715200, 524288, 400},
    {"gib1", 1073741824, 2097152, 512},
    {"gib4", 4294967296, 2097152, 2048},
    {"gib100", 107374182400ull, 2097152, 51200},
    {"gib100_and_one_byte", 107374182401ull, 2097152, 51201},
};

class BlockRule : public ::testing::TestWithParam<BlockCase> {};

TEST_P(BlockRule, SizeAndCount) {
  const BlockCase& c = GetParam();
  EXPECT_EQ(DownloadFile::GetBlockSizeFromFileSize(c.size), c.block);
  EXPECT_EQ(DownloadFile::GetBlockCountFromFileSize(c.size), c.count);
}

INSTANTIATE_TEST_SUITE_P(All, BlockRule, ::testing::ValuesIn(kBlocks),
                         [](const auto& info) { return std::string(info.param.name); });

struct NameCase {
  const char* name;
  std::string target;
  std::string record, tail, data;
};

const std::string kLong251(251, 'a');
const std::string kLong250(250, 'a');
const std::string kLong247(247, 'a');
// 249 ASCII bytes and a 3-byte character: a cut at 250 falls inside it.
const std::string kUtf8 = std::string(249, 'b') + "\xE4\xB8\xAD" + "cd";

const NameCase kNames[] = {
    {"plain", "/d/name.iso", "/d/.name.iso.js", "/d/name.iso.tail", "/d/name.iso.zvtd"},
    {"no_folder", "name", "", "name.tail", "name.zvtd"},
    {"long_name_cut", "/d/" + kLong251, "/d/." + kLong247 + ".js", "/d/" + kLong250 + ".tail",
     "/d/" + kLong250 + ".zvtd"},
    {"cut_on_a_character_boundary", "/d/" + kUtf8, "/d/." + std::string(247, 'b') + ".js",
     "/d/" + std::string(249, 'b') + ".tail", "/d/" + std::string(249, 'b') + ".zvtd"},
};

class SideNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(SideNames, StayWithinAFolderEntry) {
  const NameCase& c = GetParam();
  EXPECT_EQ(DownloadFile::GetConfigName(c.target), c.record);
  EXPECT_EQ(DownloadFile::GetTailFileName(c.target), c.tail);
  EXPECT_EQ(DownloadFile::GetDataFileNameWithSuffix(c.target), c.data);
}

INSTANTIATE_TEST_SUITE_P(All, SideNames, ::testing::ValuesIn(kNames),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFileTest, SetFileSizeRefusesAbove100GiBAndResetsOnAChange) {
  FakeStat stat;
  Make();
  On([&] {
    EXPECT_EQ(file_->SetFileSize(107374182401ull), DM_ERR_FILE_TOO_LARGE);
    EXPECT_EQ(file_->GetFileSize(), DownloadFile::kUnknownSize);
    EXPECT_EQ(file_->SetFileSize(1000), SUCCESS);
  });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] {
    EXPECT_EQ(Write(0, 500), SUCCESS);
    EXPECT_EQ(file_->SetFileSize(1000), SUCCESS);  // same size: nothing changes
    EXPECT_EQ(file_->GetRecvedRanges().AllRangeLength(), 500u);
    EXPECT_EQ(file_->SetFileSize(2000), DM_ERR_SIZE_CHANGED);
    EXPECT_TRUE(file_->GetRecvedRanges().Ranges().empty());
    EXPECT_EQ(file_->GetBlockCount(), 1u);
  });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "quiet"));
}

TEST_F(DownloadFileTest, AcceptsOnlyWhatIsNew) {
  Make();
  On([&] { file_->SetFileSize(1000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] {
    RangeQueue added;
    ASSERT_EQ(Write(150, 50, &added), SUCCESS);
    ASSERT_EQ(Write(100, 200, &added), SUCCESS);
    EXPECT_TRUE(added.IsEqual(RangeQueue(std::vector<range>{range(100, 50), range(200, 100)})));
    EXPECT_TRUE(file_->GetRecvedRanges().IsEqual(RangeQueue(range(100, 200))));
    EXPECT_EQ(Write(120, 100), DM_ERR_NOTHING_NEW);
    EXPECT_EQ(Write(1000, 10), DM_ERR_BLOCK_BEYOND_SIZE);
    ASSERT_EQ(Write(990, 100, &added), SUCCESS);  // clipped to the size
    EXPECT_TRUE(added.IsEqual(RangeQueue(range(990, 10))));
  });
  ASSERT_TRUE(Eventually([&] { return Idle() && file_->GetWritedRanges().AllRangeLength() == 210; }, "written"));
  std::string data = fsys_read_file(dir_.file("movie.bin"));
  EXPECT_TRUE(MatchesPattern(data.substr(100, 200), 100));
  EXPECT_TRUE(MatchesPattern(data.substr(990, 10), 990));
  EXPECT_EQ(BlocksOut(), 0u);
}

// Writes the whole file in shuffled 4 KiB blocks and waits until it is written.
void WriteAll(DownloadFileTest* t, uint64_t size, uint32_t seed) {
  std::vector<uint64_t> order(static_cast<size_t>((size + 4095) / 4096));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  for (uint64_t i : order) {
    uint64_t pos = i * 4096;
    uint32_t len = static_cast<uint32_t>(std::min<uint64_t>(4096, size - pos));
    EXPECT_EQ(t->Write(pos, len), SUCCESS);
  }
}

TEST_F(DownloadFileTest, CompleteFileIsRenamedAndItsRecordDeleted) {
  Make("movie.bin", 1);
  const uint64_t size = 300000;
  On([&] { file_->SetFileSize(size); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { WriteAll(this, size, 1); });
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == size && Idle(); }, "written"));
  EXPECT_TRUE(fsys_exists(dir_.file("movie.bin.zvtd")));
  EXPECT_FALSE(fsys_exists(dir_.file("movie.bin")));
  On([&] {
    EXPECT_TRUE(file_->saveCfg());
    EXPECT_FALSE(file_->IsDownloadComplete());  // nothing hashed yet
    CalculateAll();
    ExpectInvariants();
    file_->onCheckResult();
  });
  ASSERT_TRUE(Eventually([&] { return file_->IsFinished(); }, "the finish"));
  On([&] {
    ASSERT_EQ(listener_.finishes.size(), 1u);
    EXPECT_EQ(listener_.finishes[0], 0);
    EXPECT_EQ(Write(0, 10), DM_ERR_AFTER_FINISH);
  });
  std::string data = fsys_read_file(dir_.file("movie.bin"));
  ASSERT_EQ(data.size(), size);
  EXPECT_TRUE(MatchesPattern(data, 0));
  EXPECT_FALSE(fsys_exists(dir_.file("movie.bin.zvtd")));
  EXPECT_FALSE(fsys_exists(dir_.file(".movie.bin.js")));
}

struct FinishCase {
  const char* name;
  int target;  // 0 none, 1 a file, 2 a folder
  uint64_t extra;  // bytes past the size in the data file beforehand
  bool finished;
};

const FinishCase kFinishes[] = {
    {"target_present_is_replaced", 1, 0, true},
    {"longer_data_file_is_cut", 0, 5000, true},
    {"target_is_a_folder", 2, 0, false},
};

class DownloadFinish : public DownloadFileTest, public ::testing::WithParamInterface<FinishCase> {};

TEST_P(DownloadFinish, ChecksTheRename) {
  const FinishCase& c = GetParam();
  const uint64_t size = 20000;
  if (c.target == 1) fsys_write_file(dir_.file("t.bin"), "old contents");
  if (c.target == 2) mkdir(dir_.file("t.bin").c_str(), 0755);
  if (c.extra > 0) fsys_write_file(dir_.file("t.bin.zvtd"), std::string(size + c.extra, 'x'));
  Make("t.bin", 1);
  On([&] { file_->SetFileSize(size); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { WriteAll(this, size, 2); });
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == size && Idle(); }, "written"));
  On([&] {
    file_->saveCfg();
    CalculateAll();
    file_->onCheckResult();
  });
  ASSERT_TRUE(Eventually([&] { return !listener_.finishes.empty(); }, "the finish"));
  On([&] {
    EXPECT_EQ(file_->IsFinished(), c.finished);
    EXPECT_EQ(listener_.finishes[0], c.finished ? 0 : DM_ERR_WRITE_FAILED);
    if (!c.finished) {
      EXPECT_NE(listener_.last_text.find("rename"), std::string::npos) << listener_.last_text;
    }
  });
  if (c.finished) {
    std::string data = fsys_read_file(dir_.file("t.bin"));
    EXPECT_EQ(data.size(), size);
    EXPECT_TRUE(MatchesPattern(data, 0));
  } else {
    EXPECT_TRUE(fsys_exists(dir_.file(".t.bin.js")));  // the record stays
    EXPECT_TRUE(fsys_exists(dir_.file("t.bin.zvtd")));
  }
}

INSTANTIATE_TEST_SUITE_P(All, DownloadFinish, ::testing::ValuesIn(kFinishes),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownloadFileTest, CheckedSetOfSeveralRangesDoesNotComplete) {
  const uint64_t size = 600000;  // 3 blocks of 256 KiB
  index_.bcid = std::string(3 * 20, 'b');
  Make();
  On([&] {
    file_->SetFileSize(size);
    file_->SetCheckFlag(true);
  });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { WriteAll(this, size, 3); });
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == size && Idle(); }, "written"));
  On([&] {
    CalculateAll();
    EXPECT_TRUE(file_->CanCheckBcid());
    file_->AddCheckedRange(range(0, 262144));
    file_->AddCheckedRange(range(524288, size - 524288));
    EXPECT_FALSE(file_->IsDownloadComplete());
    file_->AddCheckedRange(range(262144, 262144));
    EXPECT_TRUE(file_->IsDownloadComplete());
  });
}

TEST_F(DownloadFileTest, RangeErrorWhileTheBatchIsOnTheFileSystemThread) {
  const uint64_t size = 1048576;  // 4 blocks of 256 KiB
  Make();
  On([&] { file_->SetFileSize(size); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { WriteAll(this, 524288, 4); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "first half written"));
  FileSystemGate gate;
  On([&] {
    CalculateAll();  // only the written half counts
    EXPECT_TRUE(file_->GetCalcedRanges().IsEqual(RangeQueue(range(0, 524288))));
    gate.Hold(fs_);
    for (uint64_t pos = 524288; pos < size; pos += 65536) EXPECT_EQ(Write(pos, 65536), SUCCESS);
    EXPECT_TRUE(file_->IsIOBusy());
    // A bad range across a written block and the batch in flight.
    file_->HandleRangeError(range(500000, 100000));
    ExpectInvariants();
    EXPECT_FALSE(file_->GetRecvedRanges().IsRangeRelevant(range(500000, 100000)));
    EXPECT_TRUE(file_->GetCalcedRanges().IsEqual(RangeQueue(range(0, 262144))));  // a whole block left
    EXPECT_TRUE(file_->GetCalcedGcid().empty());
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "the rest written"));
  On([&] {
    ExpectInvariants();
    // Nothing dropped came back with the batch's completion.
    EXPECT_FALSE(file_->GetWritedRanges().IsRangeRelevant(range(500000, 100000)));
    EXPECT_FALSE(file_->GetRecvedRanges().IsRangeRelevant(range(500000, 100000)));
    // Fetched again: the bad range and the cached blocks that touched it.
    RangeQueue missing;
    RangeSubRangeQueue(range(0, size), file_->GetRecvedRanges(), missing);
    EXPECT_TRUE(missing.IsContain(RangeQueue(range(500000, 100000))));
    for (const range& m : missing.Ranges()) EXPECT_EQ(Write(m.pos, static_cast<uint32_t>(m.length)), SUCCESS);
  });
  ASSERT_TRUE(Eventually([&] { return Idle() && file_->GetWritedRanges().AllRangeLength() == size; }, "whole"));
  EXPECT_TRUE(MatchesPattern(fsys_read_file(dir_.file("movie.bin")), 0));
  EXPECT_EQ(BlocksOut(), 0u);
}

TEST_F(DownloadFileTest, RangeDroppedWhileItsTailMergeReadWaitsIsFetchedAgain) {
  // A tail from 1000 bytes on: 1 MiB gives TailPos 1048576 - 20971 = 1027605 and
  // FinishPos 524288.
  PlaySettings settings(1000, 100000, 50);
  const uint64_t size = 1048576;
  const uint64_t tailStart = 1027606;
  const range bad(1030000, 1000);
  Make();
  On([&] {
    file_->SetFileSize(size);
    file_->setTailMode();
  });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] {
    for (uint64_t pos = tailStart; pos < size; pos += 4096)
      EXPECT_EQ(Write(pos, static_cast<uint32_t>(std::min<uint64_t>(4096, size - pos))), SUCCESS);
    EXPECT_EQ(file_->GetTailFile().getState(), tavTailFile::kActive);
  });
  ASSERT_TRUE(Eventually(
      [&] {
        return file_->GetTailFile().GetWritedRange().IsEqual(RangeQueue(range::from_to(tailStart, size))) &&
               !file_->GetTailFile().IsWriting();
      },
      "the side file's writes"));
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    // A head block past FinishPos starts the merge; its read of the side file waits
    // behind the gate.
    EXPECT_EQ(Write(523288, 2000), SUCCESS);
    EXPECT_EQ(file_->GetTailFile().getState(), tavTailFile::kMerging);
  });
  On([&] {
    file_->HandleRangeError(bad);
    ExpectInvariants();
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return file_->GetTailFile().getState() == tavTailFile::kMerged && Idle(); },
                         "the merge"));
  On([&] {
    ExpectInvariants();
    // The dropped bytes did not come back with the merge; the rest of the tail did.
    EXPECT_FALSE(file_->GetWritedRanges().IsRangeRelevant(bad));
    EXPECT_FALSE(file_->GetRecvedRanges().IsRangeRelevant(bad));
    RangeQueue merged(range::from_to(tailStart, size));
    merged -= bad;
    EXPECT_TRUE(file_->GetWritedRanges().IsContain(merged));
    RangeQueue missing;
    RangeSubRangeQueue(range(0, size), file_->GetRecvedRanges(), missing);
    for (const range& m : missing.Ranges())
      for (uint64_t pos = m.pos; pos < m.end(); pos += 65536)
        EXPECT_EQ(Write(pos, static_cast<uint32_t>(std::min<uint64_t>(65536, m.end() - pos))), SUCCESS);
  });
  ASSERT_TRUE(Eventually([&] { return Idle() && file_->GetWritedRanges().AllRangeLength() == size; }, "whole"));
  EXPECT_TRUE(MatchesPattern(fsys_read_file(dir_.file("movie.bin")), 0));
  EXPECT_FALSE(fsys_exists(dir_.file("movie.bin.tail")));
  EXPECT_EQ(BlocksOut(), 0u);
}

// What a checker's read of the data file brought back.
struct ReadBack {
  int32_t result = -2;
  std::string bytes;
  static void Done(void* owner, int32_t result, char* buffer, uint64_t, uint32_t, uint32_t done) {
    auto* self = static_cast<ReadBack*>(owner);
    self->result = result;
    if (result == 0) self->bytes.assign(buffer, done);
    wyr_free(buffer);
  }
};

TEST_F(DownloadFileTest, OnceTheFinishBeganNoReadReachesAnotherFileAndNothingIsCreated) {
  const uint64_t size = 300000;
  Make("movie.bin", 1);
  On([&] { file_->SetFileSize(size); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { WriteAll(this, size, 4); });
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == size && Idle(); }, "written"));
  DownloadCheckFile check(file_.get(), &index_);
  FileSystemGate beforeFinish, afterFinish;
  ReadBack read;
  uint32_t fd = 0;
  On([&] {
    beforeFinish.Hold(fs_);
    CalculateAll();
    file_->onCheckResult();  // the finish waits behind the first gate
    EXPECT_TRUE(file_->IsIOBusy());
    afterFinish.Hold(fs_);
    // A checker asks now: its read would run after the finish answer closed the file.
    fd = check.GetReadFd();
    uint64_t id = 0;
    if (fd != 0) {
      EXPECT_EQ(check_read_new(fd, range(0, 4096), &read, &ReadBack::Done, &id), SUCCESS);
    }
  });
  beforeFinish.Release();
  afterFinish.WaitHeld();
  ASSERT_TRUE(Eventually([&] { return file_->IsFinished(); }, "the finish"));
  // The next files opened take the numbers freed by the close.
  std::vector<int> others;
  if (fd != 0) {
    fsys_write_file(dir_.file("other.bin"), std::string(4096, 'x'));
    for (int i = 0; i < 64; ++i) {
      int o = open(dir_.file("other.bin").c_str(), O_RDONLY);
      if (o < 0) break;
      others.push_back(o);
      if (static_cast<uint32_t>(o) == fd) break;
    }
  }
  afterFinish.Release();
  if (fd != 0) {
    ASSERT_TRUE(Eventually([&] { return read.result != -2; }, "the read"));
    EXPECT_EQ(read.result, 0);
    EXPECT_TRUE(MatchesPattern(read.bytes, 0)) << "the read returned another file's bytes";
  }
  for (int o : others) close(o);
  // After the finish nobody gets a descriptor, and asking makes no data file beside
  // the target.
  On([&] {
    EXPECT_EQ(check.GetReadFd(), 0u);
    EXPECT_EQ(file_->reqOpenDataFile(true), DM_ERR_AFTER_FINISH);
    EXPECT_EQ(file_->reqOpenDataFile(false), DM_ERR_AFTER_FINISH);
  });
  FileSystemGate drained;
  On([&] { drained.Hold(fs_); });
  drained.WaitHeld();
  drained.Release();
  EXPECT_FALSE(fsys_exists(dir_.file("movie.bin.zvtd")));
  EXPECT_TRUE(MatchesPattern(fsys_read_file(dir_.file("movie.bin")), 0));
}

// Stands in for fdatasync: counts the calls, notes what the record on disk claimed
// at each (-1: no record yet), and fails with EIO from call failFrom on (FailFrom).
struct DataSyncSeam {
  static inline std::mutex lock;
  static inline std::string record;
  static inline int failFrom = 1 << 30;
  static inline std::vector<int64_t> claimsAtSync;
  static int64_t Claim(const std::string& path) {
    Json::Value rec;
    tagConfigEntity e;
    TailRecord tail;
    if (!fsys_exists(path) || LoadConfigRecord(path, rec) != SUCCESS || ParseConfigRecord(rec, e, tail) != SUCCESS)
      return -1;
    return static_cast<int64_t>(e.rqWrited.AllRangeLength());
  }
  static int Sync(int fd) {
    std::lock_guard<std::mutex> lk(lock);
    int call = static_cast<int>(claimsAtSync.size());
    claimsAtSync.push_back(Claim(record));
    if (call >= failFrom) {
      errno = EIO;
      return -1;
    }
    return fdatasync(fd);
  }
  explicit DataSyncSeam(const std::string& path) {
    record = path;
    failFrom = 1 << 30;
    claimsAtSync.clear();
    SetDataSyncForTest(&Sync);
  }
  ~DataSyncSeam() { SetDataSyncForTest(nullptr); }
  void FailFrom(int call) {
    std::lock_guard<std::mutex> lk(lock);
    failFrom = call;
  }
  std::vector<int64_t> Calls() {
    std::lock_guard<std::mutex> lk(lock);
    return claimsAtSync;
  }
};

struct SyncCase {
  const char* name;
  int failFrom;       // the first flush (of the two saves) that fails with EIO
  int64_t claims[2];  // what the record claims after each save
};

// The first bytes written ([250000, 260000), before the counted saves) got a record
// of their own at once.
const SyncCase kSyncs[] = {
    {"flushed_then_replaced", 1 << 30, {110000, 210000}},
    {"eio_on_the_first_save", 0, {10000, 10000}},
    {"eio_after_a_good_save", 1, {110000, 110000}},
};

class RecordFlush : public DownloadFileTest, public ::testing::WithParamInterface<SyncCase> {};

TEST_P(RecordFlush, TheDataIsOnDiskBeforeTheRecordClaimsIt) {
  const SyncCase& c = GetParam();
  // Only the saves the test asks for: none on the interval, however slow the writes.
  struct NoIntervalSaves {
    NoIntervalSaves() {
      Json::Value content;
      content["task_config"]["update_interval"] = -1;
      Setting::CreateInstance()->SetContent(content);
    }
    ~NoIntervalSaves() { Setting::ReleaseInstance(); }
  } settings;
  Make();
  DataSyncSeam seam(dir_.file(".movie.bin.js"));
  On([&] { file_->SetFileSize(300000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened() && Idle(); }, "the open"));
  // Setting the size saved a record of nothing (with a flush when the file was open);
  // the first bytes written get a record at once.
  On([&] { EXPECT_EQ(Write(250000, 10000), SUCCESS); });
  ASSERT_TRUE(Eventually([&] { return Idle() && DataSyncSeam::Claim(dir_.file(".movie.bin.js")) == 10000; },
                         "the record of the first bytes"));
  size_t before = seam.Calls().size();
  seam.FailFrom(static_cast<int>(before) + c.failFrom);
  int64_t expectAtSync[2] = {-1, -1};
  for (int save = 0; save < 2; ++save) {
    const uint64_t upTo = 100000 * (save + 1);
    On([&] {
      for (uint64_t pos = 100000 * save; pos < upTo; pos += 10000) EXPECT_EQ(Write(pos, 10000), SUCCESS);
    });
    ASSERT_TRUE(Eventually([&] { return Idle() && file_->GetWritedRanges().AllRangeLength() == upTo + 10000; },
                           "written"));
    expectAtSync[save] = DataSyncSeam::Claim(dir_.file(".movie.bin.js"));
    On([&] { EXPECT_TRUE(file_->saveCfg()); });
    ASSERT_TRUE(Eventually([&] { return Idle(); }, "the save"));
    EXPECT_EQ(DataSyncSeam::Claim(dir_.file(".movie.bin.js")), c.claims[save]) << "after save " << save;
  }
  // One flush per save, each while the record still held what the one before wrote.
  std::vector<int64_t> calls = seam.Calls();
  ASSERT_EQ(calls.size(), before + 2) << "a record was replaced without flushing the data first";
  EXPECT_EQ(calls[before], expectAtSync[0]);
  EXPECT_EQ(calls[before + 1], expectAtSync[1]);
}

INSTANTIATE_TEST_SUITE_P(All, RecordFlush, ::testing::ValuesIn(kSyncs),
                         [](const auto& info) { return std::string(info.param.name); });

// The saves on the interval once bytes are on disk: the first gap is a second and
// each one after doubles until it reaches the interval; an interval of a second or
// less keeps its own gap from the start. The clock is the test's.
struct RampCase {
  const char* name;
  int64_t intervalMs;
  std::vector<uint64_t> gaps;  // the gap before each save, in order
};

const RampCase kRamps[] = {
    {"default_interval_starts_at_a_second_and_doubles", 10000, {1000, 2000, 4000, 8000, 10000, 10000}},
    {"an_interval_inside_the_ramp_caps_it", 3000, {1000, 2000, 3000, 3000}},
    {"a_one_second_interval_is_kept", 1000, {1000, 1000, 1000}},
    {"a_short_interval_is_kept", 200, {200, 200, 200}},
};

std::atomic<uint64_t> g_rampClockMs{5000000};
uint64_t RampClock() { return g_rampClockMs.load(); }

class SaveRamp : public DownloadFileTest, public ::testing::WithParamInterface<RampCase> {
 protected:
  void TearDown() override {
    DownloadFile::SetClockForTest(nullptr);
    Setting::ReleaseInstance();
    DownloadFileTest::TearDown();
  }
};

TEST_P(SaveRamp, SavesComeSoonAfterTheFirstBytesThenOnTheInterval) {
  const RampCase& c = GetParam();
  Json::Value content;
  content["task_config"]["update_interval"] = Json::Int64(c.intervalMs);
  Setting::CreateInstance()->SetContent(content);
  DownloadFile::SetClockForTest(&RampClock);
  Make();
  const std::string record = dir_.file(".movie.bin.js");
  On([&] { file_->SetFileSize(400000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened() && Idle(); }, "the open"));
  uint64_t pos = 0;
  // Writes the next 10,000 bytes and waits until the write and any save it made are done.
  auto writeNext = [&] {
    On([&] { EXPECT_EQ(Write(pos, 10000), SUCCESS); });
    pos += 10000;
    ASSERT_TRUE(Eventually([&] { return Idle() && file_->GetWritedRanges().AllRangeLength() == pos; }, "written"));
  };
  writeNext();
  ASSERT_EQ(DataSyncSeam::Claim(record), 10000) << "the first bytes got no record at once";
  for (size_t i = 0; i < c.gaps.size(); ++i) {
    const int64_t claimed = DataSyncSeam::Claim(record);
    g_rampClockMs += c.gaps[i];
    writeNext();
    EXPECT_EQ(DataSyncSeam::Claim(record), claimed) << "saved " << c.gaps[i] << " ms after the last save (gap " << i
                                                    << ")";
    g_rampClockMs += 1;
    writeNext();
    EXPECT_EQ(DataSyncSeam::Claim(record), static_cast<int64_t>(pos)) << "no save past the gap " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(All, SaveRamp, ::testing::ValuesIn(kRamps),
                         [](const auto& info) { return std::string(info.param.name); });

// The finish flushes the data before it renames: a flush failing with EIO fails the
// finish with 111127 and its text, and leaves the data file and the record as they were.
TEST_F(DownloadFileTest, FinishWhoseFlushFailsKeepsTheDataFileAndTheRecord) {
  const uint64_t size = 20000;
  Make("t.bin", 1);
  DataSyncSeam seam(dir_.file(".t.bin.js"));
  On([&] { file_->SetFileSize(size); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { WriteAll(this, size, 5); });
  ASSERT_TRUE(Eventually([&] { return file_->GetWritedRanges().AllRangeLength() == size && Idle(); }, "written"));
  On([&] { EXPECT_TRUE(file_->saveCfg()); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "the save"));
  seam.FailFrom(static_cast<int>(seam.Calls().size()));
  On([&] {
    CalculateAll();
    file_->onCheckResult();
  });
  ASSERT_TRUE(Eventually([&] { return !listener_.finishes.empty(); }, "the finish"));
  On([&] {
    EXPECT_FALSE(file_->IsFinished());
    EXPECT_EQ(listener_.finishes[0], DM_ERR_WRITE_FAILED);
    EXPECT_NE(listener_.last_text.find("fdatasync"), std::string::npos) << listener_.last_text;
  });
  EXPECT_FALSE(fsys_exists(dir_.file("t.bin")));
  EXPECT_TRUE(MatchesPattern(fsys_read_file(dir_.file("t.bin.zvtd")), 0));
  EXPECT_EQ(DataSyncSeam::Claim(dir_.file(".t.bin.js")), static_cast<int64_t>(size));
}

TEST_F(DownloadFileTest, ClearResetWhileWritingDeletesTheRecordForGood) {
  Make();
  On([&] { file_->SetFileSize(100000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened() && !file_->IsSaving(); }, "the open"));
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    EXPECT_EQ(Write(0, 50000), SUCCESS);
    EXPECT_TRUE(file_->saveCfg());   // in flight behind the gate
    EXPECT_TRUE(file_->saveCfg());   // folded into the next
    file_->ClearReset();
    ExpectInvariants();
  });
  gate.Release();
  // The delete runs after the save in flight: the record goes and stays gone.
  ASSERT_TRUE(Eventually([&] { return !file_->IsSaving() && !fsys_exists(dir_.file(".movie.bin.js")); },
                         "the save, then the delete"));
  On([&] { EXPECT_FALSE(file_->IsSaving()); });
  EXPECT_FALSE(fsys_exists(dir_.file(".movie.bin.js")));
  EXPECT_EQ(BlocksOut(), 0u);
}

TEST_F(DownloadFileTest, StopWriteDataFileGivesUpTheCachedBlocks) {
  Make();
  On([&] { file_->SetFileSize(100000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    EXPECT_EQ(Write(0, 1000), SUCCESS);
    EXPECT_EQ(Write(5000, 1000), SUCCESS);
    file_->StopWriteDataFile();
    EXPECT_TRUE(file_->GetRecvedRanges().Ranges().empty());
  });
  gate.Release();
  ASSERT_TRUE(Eventually([&] { return BlocksHeld() == 0; }, "the buffers"));
  On([&] { EXPECT_TRUE(file_->GetWritedRanges().Ranges().empty()); });
}

struct Reading {
  int calls = 0;
  int32_t result = -1;
  RangeQueue filled;
};

void OnRead(CompleteParam* p) {
  auto* r = static_cast<Reading*>(p->user);
  r->calls++;
  r->result = p->result;
  r->filled = p->filled;
}

TEST_F(DownloadFileTest, ReadOfASpanWhoseMiddleIsWritten) {
  Make();
  On([&] { file_->SetFileSize(100000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { EXPECT_EQ(Write(40000, 20000), SUCCESS); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "written"));
  std::vector<char> buf(100000);
  Reading r;
  On([&] {
    EXPECT_EQ(file_->reqRead(buf.data(), 0, 10000, OnRead, &r), -DM_ERR_READ_NOTHING);
    EXPECT_EQ(Write(90000, 1000), SUCCESS);  // still cached or in flight when read
    EXPECT_GT(file_->reqRead(buf.data(), 0, 100000, OnRead, &r), 0);
    EXPECT_EQ(r.calls, 0);  // never inside the call
  });
  ASSERT_TRUE(Eventually([&] { return r.calls == 1; }, "the read"));
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(r.filled.IsEqual(RangeQueue(std::vector<range>{range(40000, 20000), range(90000, 1000)})));
  EXPECT_TRUE(MatchesPattern(std::string(buf.data() + 40000, 20000), 40000));
  EXPECT_TRUE(MatchesPattern(std::string(buf.data() + 90000, 1000), 90000));
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "quiet"));
}

TEST_F(DownloadFileTest, ClearAllReadEndsEveryRequestWithdrawn) {
  Make();
  On([&] { file_->SetFileSize(100000); });
  ASSERT_TRUE(Eventually([&] { return file_->IsOpened(); }, "the open"));
  On([&] { EXPECT_EQ(Write(0, 100000), SUCCESS); });
  ASSERT_TRUE(Eventually([&] { return Idle(); }, "written"));
  std::vector<char> a(100000), b(100);
  Reading ra, rb;
  FileSystemGate gate;
  On([&] {
    gate.Hold(fs_);
    EXPECT_GT(file_->reqRead(a.data(), 0, 100000, OnRead, &ra), 0);
    EXPECT_GT(file_->reqRead(b.data(), 0, 100, OnRead, &rb), 0);
  });
  ASSERT_TRUE(Eventually([&] { return file_->GetRecvedRanges().AllRangeLength() > 0; }, "served"));
  On([&] {
    file_->clearAllRead();
    EXPECT_EQ(ra.result, WYR_ERR_MSG_CANCELLED);
    EXPECT_EQ(rb.result, WYR_ERR_MSG_CANCELLED);
  });
  gate.Release();
  On([&] { EXPECT_EQ(ra.calls, 1); });
}

}  // namespace

// Record work in flight for a path holds a load of that path back until it has run,
// and no longer than its bound.
TEST(RecordJobsInFlight, ALoadWaitsForTheLastSaveOfItsPathOnly) {
  const std::string path = "/tmp/record-jobs-test/.a.bin.js";
  EXPECT_TRUE(WaitForRecordJobs(path, 0));  // nothing in flight
  NoteRecordJobPosted(path);
  NoteRecordJobPosted(path);
  EXPECT_TRUE(WaitForRecordJobs(path + ".other", 0)) << "another file's record waits for nothing";
  std::atomic<bool> done{false};
  std::thread loader([&] {
    EXPECT_TRUE(WaitForRecordJobs(path, 60000));
    done = true;
  });
  NoteRecordJobRan(path);
  EXPECT_FALSE(done.load()) << "one of the two saves is still on its way";
  NoteRecordJobRan(path);
  loader.join();
  EXPECT_TRUE(done.load());
  // Work that never runs gives way after its bound and holds no later load back.
  NoteRecordJobPosted(path);
  EXPECT_FALSE(WaitForRecordJobs(path, 20));
  EXPECT_TRUE(WaitForRecordJobs(path, 0));
}

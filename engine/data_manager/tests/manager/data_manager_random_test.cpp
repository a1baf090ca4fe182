// Random operations on a data manager (blocks from several sources, one of which
// corrupts some blocks, verification failures, abandoned sources, InvalidOrigin,
// InvalidMultiSource, size resets): after every turn checked within calculated within
// written within received, every written byte on disk is the byte accepted for it,
// every calculated digest is that of the bytes on disk and every checked block is the
// reference; at the end the file completes byte-exact.
#include <random>

#include "dm_manager_fixture.h"

namespace dm_manager_test {
namespace {

constexpr uint64_t kBs = 262144;

TEST_F(DataManagerTest, RandomOperationsKeepTheSetsTrue) {
  const uint64_t size = 24 * kBs + 777;
  const std::string content = MakeContent(size, 31);
  const Reference ref = MakeReference(content, kBs);
  index_.bcid = ref.bcid;
  index_.level = 0;
  FakeResource &origin = Source(RCF_ORIGIN), &m1 = Source(RCF_MIRROR), &m2 = Source(RCF_MIRROR),
               &anti = Source(RCF_ANTIHACK);
  IResource* sources[] = {&origin, &m1, &m2, &anti};
  std::string expected(size, '\0');  // the byte accepted for each received position
  std::mt19937 gen(5);
  Make(size, true);

  auto deliver = [&](IResource* src, uint64_t pos, uint64_t len, bool corrupt) {
    std::string bytes = content.substr(pos, len);
    if (corrupt)
      bytes[gen() % bytes.size()] ^= 0x5A;
    RangeQueue before = dm_->GetDownloadFile().GetRecvedRanges();
    RangeQueue fresh;
    RangeSubRangeQueue(range(pos, len), before, fresh);
    for (const range& r : fresh.Ranges())
      expected.replace(r.pos, r.length, bytes, r.pos - pos, r.length);
    char* b = data_memory_alloc_buffer(kTaskId, static_cast<uint32_t>(len));
    memcpy(b, bytes.data(), len);
    dm_->ComiteWriteOperator(src, &b, pos, len);
  };
  auto check = [&](int turn) {
    auto& f = dm_->GetDownloadFile();
    SCOPED_TRACE(turn);
    ASSERT_TRUE(f.GetCalcedRanges().IsContain(f.GetCheckedRanges()));
    ASSERT_TRUE(f.GetWritedRanges().IsContain(f.GetCalcedRanges()));
    ASSERT_TRUE(f.GetRecvedRanges().IsContain(f.GetWritedRanges()));
    std::string disk = ReadFile(path_ + f.getSuffixName());
    for (const range& r : f.GetWritedRanges().Ranges()) {
      ASSERT_LE(r.end(), disk.size());
      ASSERT_EQ(disk.compare(r.pos, r.length, expected, r.pos, r.length), 0) << "written bytes at " << r.pos;
    }
    for (uint64_t i = 0; i * kBs < size; ++i) {
      range block(i * kBs, std::min(kBs, size - i * kBs));
      if (f.GetCalcedRanges().IsInnerRange(block)) {
        ASSERT_EQ(f.GetCalcedBcid().substr(i * 20, 20), Sha1(disk.substr(block.pos, block.length))) << i;
      }
      if (f.GetCheckedRanges().IsInnerRange(block)) {
        ASSERT_EQ(disk.compare(block.pos, block.length, content, block.pos, block.length), 0) << i;
      }
    }
  };

  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  for (int turn = 0; turn < 400 && std::chrono::steady_clock::now() < until; ++turn) {
    On([&] {
      uint32_t op = gen() % 100;
      if (op < 70) {
        IResource* src = sources[gen() % 4];
        uint64_t pos = (gen() % ((size + 65535) / 65536)) * 65536;
        uint64_t len = std::min<uint64_t>(size - pos, 65536 * (1 + gen() % 4));
        deliver(src, pos, len, src == &m2 && gen() % 3 == 0);
      } else if (op < 78) {
        dm_->AbandonRecvedData(sources[gen() % 4]);
      } else if (op < 83) {
        dm_->InvalidOrigin();
      } else if (op < 87) {
        dm_->InvalidMultiSource();
      } else if (op < 97) {
        // A block fails verification (as a mismatch would report it).
        const RangeQueue& calced = dm_->GetDownloadFile().GetCalcedRanges();
        if (calced.RangeQueueSize() != 0) {
          uint64_t i = calced.Ranges()[0].pos / kBs;
          dm_->OnCheckBcidResult(range(i * kBs, std::min(kBs, size - i * kBs)), 0);
        }
      } else {
        dm_->ResetTaskSize();
        dm_->SetTaskSize(size);
      }
    });
    On([&] { check(turn); });
    if (HasFatalFailure())
      return;
  }
  // Everything still missing comes from the origin until the file completes.
  ASSERT_TRUE(CompleteFrom([&](uint64_t p, uint64_t n) { deliver(&origin, p, n, false); }, "the finish"));
  On([&] {
    ASSERT_EQ(task_.finishes.back(), 0) << task_.lastText;
    std::string cid, gcid;
    ASSERT_EQ(dm_->GetCheckInfo(cid, gcid), 0);
    EXPECT_EQ(gcid, ref.gcid);
    EXPECT_EQ(cid, ref.cid);
  });
  EXPECT_EQ(ReadFile(path_), content);
}

}  // namespace
}  // namespace dm_manager_test

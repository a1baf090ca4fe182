/*
 * Sends requests to the file-system thread and checks both the answers and what is left on disk.
 * Requests are posted inside OnCaller, each with a number passed through rec_.User, and the test
 * thread then blocks in WaitTag or rec_.Wait before it looks at the result. The file-system thread
 * works through its queue in order, so many tests use a later request, or a job from
 * RunOnFileSystem, to know that earlier work is done or to hold it back. Replaceable write calls
 * force short and failing writes; they and their counters are process-wide, so the fixtures
 * install them in SetUp and take them out in TearDown.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "runtime/platform/wyr_time.h"
#include "tmpfs_mount.h"
#include "zv_file_system_test_util.h"

using fsys_test::Answer;
using fsys_test::FileSystemThread;
using fsys_test::OnDb;
using fsys_test::OnIo;
using fsys_test::OnPath;
using fsys_test::OnRanges;
using fsys_test::OnTruncate;
using fsys_test::RunOnFileSystem;
using testing_threads::Latch;

namespace {

// Polls cond for up to 30 s.
bool wait_until(const std::function<bool()>& cond) {
  for (int i = 0; i < 30000; ++i) {
    if (cond()) return true;
    wyr_sleep(1);
  }
  // One last look after the final sleep, so a condition that came true during it is not reported
  // as a time-out.
  return cond();
}

// True when some descriptor of the process is open on path.
bool fd_open_on(const std::string& path) {
  // Each entry in this directory is a symbolic link to what the descriptor is open on. The
  // comparison is on the link's text, so path must be absolute and the file must still exist under
  // that name.
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return false;
  bool found = false;
  while (dirent* e = readdir(d)) {
    char target[4096];
    std::string link = std::string("/proc/self/fd/") + e->d_name;
    // readlink does not terminate the text, so the string is built from the returned length. For
    // "." and ".." it returns -1, and the n > 0 test skips them.
    ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    if (n > 0 && std::string(target, static_cast<size_t>(n)) == path) found = true;
  }
  closedir(d);
  return found;
}

// The write seam: each call writes at most kStep bytes; the first g_failures calls
// fail with EIO instead. Counts its calls.
std::atomic<int> g_write_calls{0};
std::atomic<int> g_failures{0};
constexpr uint32_t kStep = 3;
int StingyWrite(uint32_t fd, const void* data, uint32_t length, uint32_t* out_count) {
  ++g_write_calls;
  *out_count = 0;
  // A forced failure uses up one of g_failures, reports zero bytes and never reaches the
  // descriptor, so the file holds only what successful calls wrote.
  if (g_failures.load() > 0) {
    --g_failures;
    return EIO;
  }
  return wyr_write(fd, data, length < kStep ? length : kStep, out_count);
}

// The gathered-write seam: each call writes at most g_vstep bytes (0: all) of the
// entries it is given, at the offset it is given. Counts its calls.
std::atomic<int> g_writev_calls{0};
std::atomic<uint32_t> g_vstep{0};
long StingyPwritev(int fd, const struct iovec* iov, int count, int64_t offset) {
  ++g_writev_calls;
  // The caller's entries are const, so the shortened list is built in a copy that needs to live
  // only until pwritev returns.
  std::vector<struct iovec> cut;
  size_t left = g_vstep.load() == 0 ? SIZE_MAX : g_vstep.load();
  for (int i = 0; i < count && left > 0; ++i) {
    // With a step of 5 and entries of 4, 5 and 3 bytes, the first entry is taken whole, the second
    // is cut to 1 byte, and the loop ends with left at 0.
    size_t n = std::min(iov[i].iov_len, left);
    cut.push_back({iov[i].iov_base, n});
    left -= n;
  }
  return ::pwritev(fd, cut.data(), static_cast<int>(cut.size()), offset);
}

// The count includes "." and ".." and the descriptor opendir itself uses, so it means something
// only when compared with another call's result. It is -1 if the directory cannot be opened.
int open_fd_count() {
  int n = 0;
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  while (readdir(d) != nullptr) ++n;
  closedir(d);
  return n;
}

}  // namespace

// Adjacent blocks go out as one gathered write at their position: a step that writes
// only part, at an entry's end or inside one, goes on from the byte it reached, at
// the file position of that byte, without touching what lies before the blocks.
struct ShortGatheredCase {
  const char* name;
  uint32_t step;  // bytes a call writes at most
  int calls;      // calls for the 4 + 5 + 3 bytes
};

class GatheredWriteSeam : public FileSystemThread, public ::testing::WithParamInterface<ShortGatheredCase> {
 protected:
  void SetUp() override {
    FileSystemThread::SetUp();
    // The counter outlives a test, so it is cleared for each case before the call is installed.
    g_writev_calls = 0;
    g_vstep = GetParam().step;
    zv_fs_set_writev_call(StingyPwritev);
  }
  void TearDown() override {
    // Takes the test's function out again, so that later tests in this process do not write
    // through it.
    zv_fs_set_writev_call(nullptr);
    FileSystemThread::TearDown();
  }
};

TEST_P(GatheredWriteSeam, AShortStepGoesOnAtTheByteItReached) {
  const ShortGatheredCase& c = GetParam();
  std::string path = dir_.file("gathered.bin");
  // These five bytes fill offsets 0 to 4 and the blocks start at offset 5, so a step that wrote at
  // the wrong position would damage the prefix or leave a gap.
  fsys_write_file(path, "head|");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  std::string b1 = "AAAA", b2 = "BBBBB", b3 = "CCC";
  TAG_WYR_FS_WRITEV_INFO e[3] = {{b1.data(), 4}, {b2.data(), 5}, {b3.data(), 3}};
  // A failed ASSERT inside the lambda returns from the lambda only; the test body goes on after
  // OnCaller.
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->writev_file(fs_, static_cast<uint32_t>(fd), 5, e, 3, 12, OnIo, rec_.User(1), &id), 0);
  });
  Answer a = WaitTag(1);
  EXPECT_EQ(a.rc, ZV_FS_OK);
  EXPECT_EQ(a.done, 12u);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(g_writev_calls.load(), c.calls);
  EXPECT_EQ(fsys_read_file(path), "head|AAAABBBBBCCC");
  // pwritev takes its position as an argument and leaves the descriptor's own offset alone. The
  // test holds the same descriptor, so a seek on the file-system thread would show here.
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 0) << "a gathered write needs no seek";
  close(fd);
}

// The expected calls are the 12 bytes divided by the step, rounded up: a step of 5 gives 5 + 5 + 2
// bytes, so 3 calls. A step of 0 sets no limit and needs one call.
const ShortGatheredCase kShortGathered[] = {
    {"Whole", 0, 1},
    {"CutAtAnEntrysEnd", 4, 3},  // A | BBBB | B + C: the next step starts inside an entry
    {"CutInsideEntries", 5, 3},  // A + B | BBBB + C | CC
    {"OneByteAtATime", 1, 12},
};
INSTANTIATE_TEST_SUITE_P(All, GatheredWriteSeam, ::testing::ValuesIn(kShortGathered),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileSystemThread, WritesReadsAndClosesOnTheCallersThread) {
  std::string path = dir_.file("data.bin");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  std::string a = "hello ";
  std::string p1 = "gathered ", p2 = "pieces", p3 = "!";
  TAG_WYR_FS_WRITEV_INFO entries[3] = {{p1.data(), static_cast<uint32_t>(p1.size())},
                                       {p2.data(), static_cast<uint32_t>(p2.size())},
                                       {p3.data(), static_cast<uint32_t>(p3.size())}};
  const uint32_t total = static_cast<uint32_t>(p1.size() + p2.size() + p3.size());
  // Sized for 6 + 16 = 22 bytes. The read fills it after read_file has returned, so it has to stay
  // alive until the answer arrives.
  std::string back(a.size() + total, '\0');
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->write_file(fs_, fd, 0, a.data(), static_cast<uint32_t>(a.size()), OnIo, rec_.User(1), &id), 0);
    // The second write starts at offset 6, right behind "hello ", though the first has not been
    // answered yet. This and the read below rely on requests running in the order they were
    // posted.
    ASSERT_EQ(fs_->writev_file(fs_, fd, a.size(), entries, 3, total, OnIo, rec_.User(2), &id), 0);
    ASSERT_EQ(fs_->read_file(fs_, fd, 0, &back[0], static_cast<uint32_t>(back.size()), OnIo, rec_.User(3), &id), 0);
    ASSERT_EQ(fs_->close_file(fs_, fd, OnIo, rec_.User(4), &id), 0);
  });
  // The close was posted last, so once it is answered the other three answers are recorded and
  // Find needs no wait.
  Answer close = WaitTag(4);
  EXPECT_EQ(close.rc, 0);
  Answer w = rec_.Find(1), wv = rec_.Find(2), r = rec_.Find(3);
  EXPECT_EQ(w.rc, ZV_FS_OK);
  EXPECT_EQ(w.done, a.size());
  EXPECT_EQ(wv.rc, ZV_FS_OK);
  EXPECT_EQ(wv.done, total);
  EXPECT_EQ(r.rc, ZV_FS_OK);
  EXPECT_EQ(back, "hello gathered pieces!");
  for (const Answer& x : rec_.Now()) EXPECT_TRUE(x.on_caller) << x.tag;
  EXPECT_EQ(fsys_read_file(path), back);
}

TEST_F(FileSystemThread, OpenWithDeleteFirstStartsAnEmptyFile) {
  std::string path = dir_.file("old.bin");
  fsys_write_file(path, "stale contents");
  // The second argument asks for the old file to be deleted first. Without it an open keeps the
  // contents, as the short-read test below depends on.
  int32_t fd = Open(path, 1);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(fsys_read_file(path), "");
  close(fd);
}

TEST_F(FileSystemThread, FailedOpenReportsOneWithTheSystemError) {
  OnCaller([&] {
    std::string path = dir_.file("missing/dir/file");
    uint64_t id = 0;
    // The request itself is accepted with 0. The missing directory is noticed only when the open
    // runs, so the failure arrives in the answer.
    ASSERT_EQ(fs_->open_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnPath, rec_.User(1), &id, 0),
              0);
  });
  Answer a = WaitTag(1);
  EXPECT_EQ(a.rc, ZV_FS_FAILED);
  EXPECT_EQ(a.fd, -1);
  EXPECT_EQ(a.err, "file_system-1-2");  // ENOENT
}

TEST_F(FileSystemThread, ShortReadWithoutErrorReportsOne) {
  std::string path = dir_.file("short.bin");
  fsys_write_file(path, "0123456789");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  char buf[32];
  OnCaller([&] {
    uint64_t id = 0;
    // Asks for 32 bytes from offset 4 of a 10-byte file, so only 6 can be delivered.
    ASSERT_EQ(fs_->read_file(fs_, fd, 4, buf, sizeof buf, OnIo, rec_.User(1), &id), 0);
  });
  Answer a = WaitTag(1);
  EXPECT_EQ(a.rc, ZV_FS_FAILED);
  EXPECT_EQ(a.done, 6u);
  // Reaching the end of the file is not a system error, so there is no errno to pass on: result is
  // -1 and the error text ends in 0.
  EXPECT_EQ(a.result, -1);
  EXPECT_EQ(a.err, "file_system-3-0");
  close(fd);
}

TEST_F(FileSystemThread, FailingWriteRetriesWithTwoPausesThenReportsOne) {
  std::string path = dir_.file("ro.bin");
  fsys_write_file(path, "x");
  int fd = open(path.c_str(), O_RDONLY);  // every write fails with EBADF
  ASSERT_GE(fd, 0);
  std::string data = "payload";
  TAG_WYR_FS_WRITEV_INFO e = {data.data(), static_cast<uint32_t>(data.size())};
  // Taken before the first request is posted, so that the pauses of both writes fall inside the
  // measured time.
  uint64_t start = wyr_monotonic_ms();
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->write_file(fs_, fd, 0, data.data(), static_cast<uint32_t>(data.size()), OnIo, rec_.User(1), &id),
              0);
    ASSERT_EQ(fs_->writev_file(fs_, fd, 0, &e, 1, e.len, OnIo, rec_.User(2), &id), 0);
  });
  Answer w = WaitTag(1);
  Answer wv = WaitTag(2);
  // Read only after both answers are in. Just a lower bound is checked, because a busy machine can
  // stretch the pauses but not shorten them.
  uint64_t elapsed = wyr_monotonic_ms() - start;
  for (const Answer& a : {w, wv}) {
    EXPECT_EQ(a.rc, ZV_FS_FAILED);
    // For a failed write, result carries the errno itself, and the same number, 9, ends the error
    // text.
    EXPECT_EQ(a.result, EBADF);
    EXPECT_EQ(a.err, "file_system-7-9");  // the last retry's error
  }
  // Two pauses per write, one write after the other on the same thread.
  EXPECT_GE(elapsed, 4u * kPauseMs);
  close(fd);
}

TEST_F(FileSystemThread, WriteToAFullDiskReportsTwo) {
  TmpfsMount mnt;
  TMPFS_MOUNT_OR_SKIP(mnt, "64k");
  std::string path = mnt.file("big.bin");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  std::string data(256 * 1024, 'z');
  // The same 256 KiB as the plain write, split into two halves, so both ways of writing need four
  // times what the 64k mount holds.
  TAG_WYR_FS_WRITEV_INFO e[2] = {{data.data(), 128 * 1024}, {data.data() + 128 * 1024, 128 * 1024}};
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->write_file(fs_, fd, 0, data.data(), static_cast<uint32_t>(data.size()), OnIo, rec_.User(1), &id),
              0);
    ASSERT_EQ(fs_->writev_file(fs_, fd, 0, e, 2, static_cast<uint32_t>(data.size()), OnIo, rec_.User(2), &id), 0);
    // Closing through the queue lets both writes finish with the descriptor first, and it is
    // closed before mnt goes out of scope; an open file would keep the mount in use.
    ASSERT_EQ(fs_->close_file(fs_, fd, OnIo, rec_.User(3), &id), 0);
  });
  WaitTag(3);
  // A full disk has its own code, so a caller can tell it from the general ZV_FS_FAILED.
  EXPECT_EQ(rec_.Find(1).rc, ZV_FS_DISK_FULL);
  EXPECT_EQ(rec_.Find(1).result, ENOSPC);
  EXPECT_EQ(rec_.Find(2).rc, ZV_FS_DISK_FULL);
  // The gathered write starts at offset 0 again and may overwrite space the first write already
  // obtained, so the exact count is left open; it just has to be less than the whole.
  EXPECT_LT(rec_.Find(2).done, data.size());
}

TEST_F(FileSystemThread, TruncateSetsTheLengthAndHandsThePathBack) {
  std::string path = dir_.file("t.bin");
  fsys_write_file(path, std::string(100, 'a'));
  std::string missing = dir_.file("none/t.bin");
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->truncate_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), 10, OnTruncate,
                                 rec_.User(1), &id),
              0);
    // The parent directory does not exist, so this one is accepted but fails when it runs. Its
    // path must come back all the same, which lets the caller tell which file failed.
    ASSERT_EQ(fs_->truncate_file(fs_, missing.c_str(), static_cast<uint32_t>(missing.size()), 10, OnTruncate,
                                 rec_.User(2), &id),
              0);
  });
  Answer ok = WaitTag(1);
  Answer bad = WaitTag(2);
  EXPECT_EQ(ok.rc, ZV_FS_OK);
  EXPECT_EQ(ok.path, path);
  EXPECT_EQ(fsys_read_file(path), std::string(10, 'a'));
  EXPECT_EQ(bad.rc, ZV_FS_FAILED);
  EXPECT_EQ(bad.path, missing);
}

struct RangesCase {
  const char* name;
  std::vector<range> ranges;
  uint32_t buffer_size;
  // Any other value means the call refused the request at once. No answer follows then, and rc and
  // expect are not looked at.
  int request_rc;  // 0: accepted
  int32_t rc;      // the answer when accepted
  // Its length decides how many bytes of the buffer are compared, on success only.
  const char* expect;
};

// The 4 + 6 byte ranges fit a buffer of 10 and are refused at 9. The two huge ranges add up to
// 0x1FFFFFFFE; a 32-bit sum would wrap to 0xFFFFFFFE and seem to fit 0xFFFFFFFF. In the last case
// 64 bytes are enough, so the request is accepted, but the 16-byte file has only 2 bytes from
// offset 14 and the read fails.
const RangesCase kRangesCases[] = {
    {"two ranges back to back", {range(0, 4), range(10, 6)}, 10, 0, ZV_FS_OK, "0123abcdef"},
    {"exactly the buffer", {range(2, 3)}, 3, 0, ZV_FS_OK, "234"},
    {"no ranges", {}, 0, 0, ZV_FS_OK, ""},
    {"more than the buffer", {range(0, 4), range(10, 6)}, 9, WYR_ERR_BUFFER_TOO_SMALL, 0, ""},
    {"open-ended range", {range(0, range::nlength)}, 1u << 20, WYR_ERR_BUFFER_TOO_SMALL, 0, ""},
    {"over 4 GiB in all", {range(0, 0xFFFFFFFFull), range(0x100000000ull, 0xFFFFFFFFull)}, 0xFFFFFFFFu,
     WYR_ERR_BUFFER_TOO_SMALL, 0, ""},
    {"a range past the end of the file", {range(0, 4), range(14, 10)}, 64, 0, ZV_FS_FAILED, ""},
};

class FileSystemRanges : public FileSystemThread, public ::testing::WithParamInterface<RangesCase> {};

TEST_P(FileSystemRanges, ReadIntoOneBuffer) {
  const RangesCase& c = GetParam();
  std::string path = dir_.file("r.bin");
  fsys_write_file(path, "0123456789abcdef");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  RangeQueue q;
  q.Ranges() = c.ranges;
  // Only the accepted cases read, and they read at most 64 bytes.
  std::vector<char> buf(64, '\0');
  // The return code is carried out of the lambda so that the ASSERT below can end the test itself.
  // Starting at -1 keeps a lambda that never ran from looking like an accepted request.
  int rc = -1;
  OnCaller([&] {
    uint64_t id = 0;
    // Passes the size from the case, not that of buf. The refused cases name far more than buf
    // has, which is harmless only because they are turned down before any read.
    rc = fs_->read_ranges(fs_, fd, buf.data(), c.buffer_size, &q, OnRanges, rec_.User(1), &id);
  });
  ASSERT_EQ(rc, c.request_rc) << c.name;
  if (rc == 0) {
    Answer a = WaitTag(1);
    EXPECT_EQ(a.rc, c.rc) << c.name;
    if (c.rc == ZV_FS_OK) {
      EXPECT_EQ(a.result, 0);
      EXPECT_EQ(std::string(buf.data(), strlen(c.expect)), c.expect);
    } else {
      EXPECT_EQ(a.result, -1);
      EXPECT_EQ(a.err, "file_system-10-0");
    }
  }
  close(fd);
}

// There is no name generator here because the case names contain spaces, which googletest does not
// accept in test names. The checks print c.name instead.
INSTANTIATE_TEST_SUITE_P(All, FileSystemRanges, ::testing::ValuesIn(kRangesCases));

TEST_F(FileSystemThread, RequestsAreRefusedBeforeAnythingIsPosted) {
  std::string long_path = "/" + std::string(1023, 'p');  // 1024 characters
  std::string ok_path = dir_.file("ok.bin");
  OnCaller([&] {
    // A marker value: a refused request must leave the id untouched, which is checked after all
    // the refusals.
    uint64_t id = 77;
    EXPECT_EQ(fs_->open_file(fs_, long_path.c_str(), 1024, OnPath, rec_.User(1), &id, 0), WYR_ERR_PATH_TOO_LONG);
    EXPECT_EQ(fs_->truncate_file(fs_, long_path.c_str(), 1024, 0, OnTruncate, rec_.User(1), &id),
              WYR_ERR_PATH_TOO_LONG);
    EXPECT_EQ(fs_->open_db(fs_, long_path.c_str(), 1024, OnDb, rec_.User(1), &id), WYR_ERR_PATH_TOO_LONG);
    // The array backs both bad counts: 0 entries, and 129, which is more than one request may
    // carry.
    TAG_WYR_FS_WRITEV_INFO e[129] = {};
    EXPECT_EQ(fs_->writev_file(fs_, 0, 0, e, 0, 0, OnIo, rec_.User(1), &id), WYR_ERR_INVALID_ARG);
    EXPECT_EQ(fs_->writev_file(fs_, 0, 0, e, 129, 0, OnIo, rec_.User(1), &id), WYR_ERR_INVALID_ARG);
    e[0] = {"ab", 2};
    // The single entry holds 2 bytes but the stated total is 3, and a total that does not match
    // the entries is refused.
    EXPECT_EQ(fs_->writev_file(fs_, 0, 0, e, 1, 3, OnIo, rec_.User(1), &id), WYR_ERR_INVALID_ARG);
    EXPECT_EQ(fs_->get_info_db(fs_, nullptr, OnDb, rec_.User(1), &id), WYR_ERR_INVALID_ARG);
    EXPECT_EQ(fs_->read_file(fs_, 0, 0, nullptr, 4, OnIo, rec_.User(1), &id), WYR_ERR_INVALID_ARG);
    EXPECT_EQ(id, 77u);
  });
  // Once the thread has stopped, even a valid open is refused through the return value, with no
  // answer to follow.
  StopFileSystem();
  OnCaller([&] {
    uint64_t id = 0;
    EXPECT_EQ(fs_->open_file(fs_, ok_path.c_str(), static_cast<uint32_t>(ok_path.size()), OnPath, rec_.User(1), &id,
                             0),
              WYR_ERR_INVALID_ARG);
  });
  // Every request above used the same tag, which is fine because none of them may produce an
  // answer.
  EXPECT_TRUE(rec_.Now().empty());
  EXPECT_FALSE(fsys_exists(ok_path));
}

TEST_F(FileSystemThread, CancelledRequestsAreAnsweredOnceWith9981AndNotRun) {
  std::string path = dir_.file("c.bin");
  fsys_write_file(path, std::string(50, 'a'));
  // Shared ownership: the job on the file-system thread keeps its own reference to the latch, so
  // the latch lives as long as either side needs it.
  auto gate = std::make_shared<Latch>();
  char buf[10];
  OnCaller([&] {
    // Hold the file-system thread so that the requests wait in its queue.
    RunOnFileSystem(fs_, [gate] { gate->Wait(); });
    uint64_t open_id = 0, read_id = 0, trunc_id = 0;
    std::string created = dir_.file("never.bin");
    ASSERT_EQ(fs_->open_file(fs_, created.c_str(), static_cast<uint32_t>(created.size()), OnPath, rec_.User(1),
                             &open_id, 0),
              0);
    // Descriptor 0 is just a filler; the request is cancelled while the gate is still closed, so
    // nothing is read from it.
    ASSERT_EQ(fs_->read_file(fs_, 0, 0, buf, sizeof buf, OnIo, rec_.User(2), &read_id), 0);
    ASSERT_EQ(fs_->truncate_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), 5, OnTruncate, rec_.User(3),
                                 &trunc_id),
              0);
    EXPECT_EQ(fs_->cancel(fs_, open_id), 0);
    EXPECT_EQ(fs_->cancel(fs_, read_id), 0);
    EXPECT_EQ(fs_->cancel(fs_, trunc_id), 0);
    EXPECT_EQ(fs_->cancel(fs_, trunc_id), 0);  // a second cancel finds nothing
    // Opened only after all the cancels. Any earlier, a request could run before its cancel and
    // the files would show it.
    gate->Open();
  });
  rec_.Wait(3);
  for (int tag : {1, 2, 3}) {
    EXPECT_EQ(rec_.Find(tag).rc, WYR_ERR_MSG_CANCELLED) << tag;
  }
  EXPECT_FALSE(fsys_exists(dir_.file("never.bin")));
  EXPECT_EQ(fsys_read_file(path).size(), 50u);
  // Stopping the thread and then running an empty job on the caller's thread gives a stray second
  // answer time to arrive before the counts are checked.
  StopFileSystem();
  caller_.Run([] {});
  for (int tag : {1, 2, 3}) EXPECT_EQ(rec_.Count(tag), 1) << tag;
}

TEST_F(FileSystemThread, CancellingAnOpenThatHappenedClosesTheDescriptor) {
  std::string path = dir_.file("opened.bin");
  // The baseline for the leak check. The open really happens in this test, so the count must come
  // back to this number after the cancel.
  int before = open_fd_count();
  OnCaller([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->open_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnPath, rec_.User(1), &id, 0),
              0);
    // Wait, on this thread, until the open has run: its answer is then queued here
    // and cannot be handled before the cancel.
    auto done = std::make_shared<Latch>();
    // This job is queued behind the open, so when it runs the open has finished.
    RunOnFileSystem(fs_, [done] { done->Open(); });
    done->Wait();
    EXPECT_TRUE(fsys_exists(path));
    EXPECT_EQ(fs_->cancel(fs_, id), 0);
  });
  Answer a = WaitTag(1);
  EXPECT_EQ(a.rc, WYR_ERR_MSG_CANCELLED);
  // The answer must not hand out a descriptor that the cancel has already closed.
  EXPECT_EQ(a.fd, -1);
  EXPECT_EQ(open_fd_count(), before);
}

TEST_F(FileSystemThread, CancelAfterTheAnswerDoesNothing) {
  std::string path = dir_.file("a.bin");
  uint64_t id = 0;
  OnCaller([&] {
    ASSERT_EQ(fs_->open_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnPath, rec_.User(1), &id, 0),
              0);
  });
  Answer a = WaitTag(1);
  ASSERT_EQ(a.rc, ZV_FS_OK);
  // The id is from a request that is already answered. Cancelling it still returns 0, but must
  // neither answer again nor close the descriptor, which now belongs to the test.
  OnCaller([&] { EXPECT_EQ(fs_->cancel(fs_, id), 0); });
  StopFileSystem();
  caller_.Run([] {});
  EXPECT_EQ(rec_.Count(1), 1);
  close(a.fd);
}

TEST_F(FileSystemThread, StoppingAnswersEveryQueuedOperation) {
  std::string path = dir_.file("s.bin");
  fsys_write_file(path, std::string(40, 'a'));
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  std::string created = dir_.file("never.bin");
  std::string dbpath = dir_.file("cid.db");
  char buf[8];
  std::string data = "data";
  TAG_WYR_FS_WRITEV_INFO e = {data.data(), 4};
  RangeQueue q(range(0, 4));
  // One row and one path make the database requests valid, so they are accepted and queued rather
  // than refused at the call.
  std::vector<CRcInfo> rows(1);
  std::vector<std::string> paths = {"p"};
  auto* fake_db = reinterpret_cast<sqlite3*>(0x1);  // never used: the work is not run
  OnCaller([&] {
    // Hold the thread until the stop is requested; everything queued behind is then
    // taken while stopping.
    RunOnFileSystem(fs_, [] {
      while (zv_need_stop_thread() == 0) wyr_sleep(1);
    });
    uint64_t id = 0;
    ASSERT_EQ(fs_->open_file(fs_, created.c_str(), static_cast<uint32_t>(created.size()), OnPath, rec_.User(1), &id,
                             0),
              0);
    ASSERT_EQ(fs_->read_file(fs_, fd, 0, buf, 4, OnIo, rec_.User(2), &id), 0);
    ASSERT_EQ(fs_->write_file(fs_, fd, 0, data.data(), 4, OnIo, rec_.User(3), &id), 0);
    ASSERT_EQ(fs_->writev_file(fs_, fd, 0, &e, 1, 4, OnIo, rec_.User(4), &id), 0);
    ASSERT_EQ(fs_->truncate_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), 1, OnTruncate, rec_.User(5),
                                 &id),
              0);
    ASSERT_EQ(fs_->read_ranges(fs_, fd, buf, sizeof buf, &q, OnRanges, rec_.User(6), &id), 0);
    ASSERT_EQ(fs_->open_db(fs_, dbpath.c_str(), static_cast<uint32_t>(dbpath.size()), OnDb, rec_.User(7), &id), 0);
    ASSERT_EQ(fs_->get_info_db(fs_, fake_db, OnDb, rec_.User(8), &id), 0);
    ASSERT_EQ(fs_->insert_to_db(fs_, fake_db, &rows, OnDb, rec_.User(9), &id), 0);
    ASSERT_EQ(fs_->delete_from_db(fs_, fake_db, &paths, OnDb, rec_.User(10), &id), 0);
    // Posted after every request that uses fd. It is the one operation here that still runs during
    // a stop, because skipping it would leave the descriptor open.
    ASSERT_EQ(fs_->close_file(fs_, fd, OnIo, rec_.User(11), &id), 0);
    ASSERT_EQ(fs_->close_db(fs_, nullptr, OnDb, rec_.User(12), &id), 0);
  });
  StopFileSystem();
  std::vector<Answer> all = rec_.Wait(13);  // the first open, and the twelve above
  ASSERT_EQ(all.size(), 13u);
  for (int tag = 1; tag <= 12; ++tag) {
    Answer a = rec_.Find(tag);
    EXPECT_EQ(rec_.Count(tag), 1) << tag;
    // Tag 11 is the close_file request, which succeeds; the other eleven report that the thread is
    // stopping.
    EXPECT_EQ(a.rc, tag == 11 ? 0 : WYR_ERR_MSG_THREAD_STOPPING) << tag;
    EXPECT_TRUE(a.on_caller) << tag;
  }
  EXPECT_FALSE(fsys_exists(created));
  EXPECT_FALSE(fsys_exists(dbpath));
  // The full 40 original bytes show that neither the writes nor the truncate to 1 byte ran.
  EXPECT_EQ(fsys_read_file(path), std::string(40, 'a'));
  // close_file ran: the descriptor is gone.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);
}

// An answer whose caller's thread has ended is freed on the file-system thread; an
// open that happened closes its descriptor there instead of leaking it.
TEST_F(FileSystemThread, AnOpenWhoseCallerEndedClosesItsDescriptor) {
  // A second caller thread that can be ended while its request is still waiting; the fixture's own
  // caller has to stay alive to post the helper jobs.
  testing_threads::EngineThread other;
  ASSERT_EQ(other.Start(), 0);
  auto gate = std::make_shared<Latch>();
  auto entered = std::make_shared<Latch>();
  OnCaller([&] { RunOnFileSystem(fs_, [gate, entered] {
                   entered->Open();
                   gate->Wait();
                 }); });
  // From here on the file-system thread is known to be held, so the open posted next cannot run
  // yet.
  entered->Wait();
  std::string path = dir_.file("orphan.bin");
  other.Run([&] {
    uint64_t id = 0;
    ASSERT_EQ(fs_->open_file(fs_, path.c_str(), static_cast<uint32_t>(path.size()), OnPath, rec_.User(1), &id, 0),
              0);
  });
  // The caller has to be gone before the gate opens. In the other order it could still receive the
  // answer, and the case would not be tested.
  other.Stop();
  gate->Open();
  // The file appears as soon as the open creates it, which is before the undeliverable answer has
  // been dealt with. That is why another job is queued behind it before the descriptor is checked.
  ASSERT_TRUE(wait_until([&] { return fsys_exists(path); })) << "the open never ran";
  // Behind the open on the file-system thread: it has finished once this runs.
  auto done = std::make_shared<Latch>();
  OnCaller([&] { RunOnFileSystem(fs_, [done] { done->Open(); }); });
  done->Wait();
  EXPECT_FALSE(fd_open_on(path)) << "the descriptor of the unanswered open leaked";
  // With its thread gone, the callback must not run anywhere, not even on the file-system thread.
  EXPECT_EQ(rec_.Count(1), 0);
}

// Through the write seam: a write step that writes only part is continued with the
// rest, and a write that succeeds on a retry carries no error text of the failed try.
class FileSystemWriteSeam : public FileSystemThread {
 protected:
  void SetUp() override {
    FileSystemThread::SetUp();
    // Both values are process-wide, so each test starts with no calls counted and no failures
    // pending.
    g_write_calls = 0;
    g_failures = 0;
    zv_fs_set_write_call(StingyWrite);
  }
  void TearDown() override {
    zv_fs_set_write_call(nullptr);
    FileSystemThread::TearDown();
  }
  // Posts one write at offset 0 under a fresh tag and blocks until its answer is in, so data only
  // has to live for the length of this call.
  Answer Write(int32_t fd, const std::string& data) {
    int tag = next_tag_++;
    OnCaller([&] {
      uint64_t id = 0;
      ASSERT_EQ(fs_->write_file(fs_, static_cast<uint32_t>(fd), 0, data.data(), static_cast<uint32_t>(data.size()),
                                OnIo, rec_.User(tag), &id),
                0);
    });
    return WaitTag(tag);
  }
};

TEST_F(FileSystemWriteSeam, AShortWriteIsContinuedWithTheRest) {
  std::string path = dir_.file("short.bin");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  Answer a = Write(fd, "0123456789");
  EXPECT_EQ(a.rc, ZV_FS_OK);
  EXPECT_EQ(a.done, 10u);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(g_write_calls.load(), 4);  // 3 + 3 + 3 + 1 bytes, in one attempt
  EXPECT_EQ(fsys_read_file(path), "0123456789");
  close(fd);
}

TEST_F(FileSystemWriteSeam, AWriteThatSucceedsOnARetryCarriesNoErrorText) {
  std::string path = dir_.file("retry.bin");
  int32_t fd = Open(path);
  ASSERT_GE(fd, 0);
  // Two failures are the most a write can survive, since the second retry is the last. Each
  // failure costs one pause, and the third try then writes 3 + 3 bytes.
  g_failures = 2;  // the first try and the first retry fail
  Answer a = Write(fd, "abcdef");
  EXPECT_EQ(a.rc, ZV_FS_OK);
  EXPECT_EQ(a.result, 0);
  // Counts the bytes of the successful try only; the two failed calls reported none.
  EXPECT_EQ(a.done, 6u);
  EXPECT_EQ(a.err, "");
  EXPECT_EQ(fsys_read_file(path), "abcdef");
  close(fd);
}

/*
 * Exercises the file, path and directory calls against real files in a temporary folder that
 * FileTest creates for a test and removes afterwards through wyr_recursive_rmdir, so the removal
 * code also runs at the end of the fixture's tests. Write, Read and Mode use system calls
 * directly, which keeps the checks independent of the library under test. Write failures come from
 * pipes: one with its reader closed gives EPIPE, a full non-blocking one gives EAGAIN after a
 * partial write. The removal tests use links, a directory swapped during the walk, missing rights
 * and overlong names to check where the walk stops and what it leaves alone.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_string.h"

// Everything here is local to this file, so that case types of other test files
// with the same names never meet at link time.
namespace {

namespace {

// A fresh folder under /tmp per test, removed afterwards.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place.
    char tmpl[] = "/tmp/wyr_file_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // Removing entries needs write and search rights on their folder. This restores them for the
    // top folder only, so a test that narrows a subfolder has to widen it again itself.
    chmod(dir_.c_str(), 0700);
    EXPECT_EQ(wyr_recursive_rmdir(dir_.c_str()), 0);
    EXPECT_FALSE(wyr_file_exist(dir_.c_str()));
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  // Replaces earlier content. An ASSERT in here leaves only this helper, so the calling test goes
  // on after the recorded failure.
  void Write(const std::string& name, const std::string& data) const {
    int fd = ::open(Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
  }
  std::string Read(const std::string& name) const {
    std::string out;
    int fd = ::open(Path(name).c_str(), O_RDONLY);
    // A marker rather than an empty string, so that a missing file cannot pass for an empty one.
    if (fd < 0) return "<missing>";
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
  }
  // Gives the permission bits without the file type, and 0 when the file cannot be examined.
  mode_t Mode(const std::string& name) const {
    struct stat st;
    return ::stat(Path(name).c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
  }
  std::string dir_;
};

// A pipe whose reading end is closed: every write fails with EPIPE.
struct BrokenPipe {
  BrokenPipe() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    ::close(fds[0]);
    fd = static_cast<uint32_t>(fds[1]);
    // Without this the first write would end the process by signal instead of returning EPIPE. The
    // setting is process-wide and stays in force after the object is gone.
    signal(SIGPIPE, SIG_IGN);
  }
  // Owns the writing end, so tests using this descriptor must not close it as well.
  ~BrokenPipe() { ::close(static_cast<int>(fd)); }
  uint32_t fd;
};

}  // namespace

// ---- Opening ----

TEST_F(FileTest, OpenRefusesBadPathsWithoutTheSystem) {
  // A marker value: the refused calls must leave the caller's descriptor untouched.
  uint32_t fd = 77;
  std::string long_path(1024, 'a');
  EXPECT_EQ(wyr_open_ex(long_path.c_str(), O_RDONLY, &fd), 22);
  EXPECT_EQ(wyr_open_ex("", O_RDONLY, &fd), 22);
  EXPECT_EQ(wyr_open_ex(nullptr, O_RDONLY, &fd), 22);
  EXPECT_EQ(wyr_open_ex(Path("x").c_str(), O_RDONLY, nullptr), 22);
  EXPECT_EQ(fd, 77u);
  EXPECT_EQ(wyr_open_ex(Path("missing").c_str(), O_RDONLY, &fd), ENOENT);
}

TEST_F(FileTest, OpenCreatesWith0644AndNeverChangesAnExistingMode) {
  // The mask is fixed at 022 so that the expected 0644 does not depend on the environment. It
  // belongs to the whole process, hence the restore at the end.
  mode_t old_mask = umask(022);
  uint32_t fd = 0;
  ASSERT_EQ(wyr_open_ex(Path("new").c_str(), O_RDWR | O_CREAT, &fd), 0);
  wyr_close_ex(fd);
  EXPECT_EQ(Mode("new"), 0644u);

  Write("ro", "data");
  ASSERT_EQ(chmod(Path("ro").c_str(), 0400), 0);
  if (geteuid() != 0) {  // root opens anything
    EXPECT_EQ(wyr_open_ex(Path("ro").c_str(), O_RDWR, &fd), EACCES);
  }
  ASSERT_EQ(wyr_open_ex(Path("ro").c_str(), O_RDONLY, &fd), 0);
  wyr_close_ex(fd);
  EXPECT_EQ(Mode("ro"), 0400u) << "opening must not widen a file's permissions";

  // 0644 without the bits in 077 leaves 0600.
  umask(077);
  ASSERT_EQ(wyr_open_ex(Path("private").c_str(), O_RDWR | O_CREAT, &fd), 0);
  wyr_close_ex(fd);
  EXPECT_EQ(Mode("private"), 0600u) << "the umask applies";
  umask(old_mask);
}

// ---- Reading, writing, sizes ----

TEST_F(FileTest, WriteReadSeekAndSize) {
  uint32_t fd = 0;
  ASSERT_EQ(wyr_open_ex(Path("f").c_str(), O_RDWR | O_CREAT, &fd), 0);
  uint32_t n = 0;
  ASSERT_EQ(wyr_write(fd, "hello world", 11, &n), 0);
  EXPECT_EQ(n, 11u);
  uint64_t size = 9;
  ASSERT_EQ(wyr_filesize(fd, &size), 0);
  EXPECT_EQ(size, 11u);
  // Position 6 is just past "hello ", so 11 - 6 = 5 bytes are left and the read returns fewer than
  // the 16 asked for, without an error.
  ASSERT_EQ(wyr_setfilepos(fd, 6), 0);
  char buf[16] = {};
  ASSERT_EQ(wyr_read(fd, buf, sizeof(buf), &n), 0);
  EXPECT_EQ(n, 5u);
  EXPECT_STREQ(buf, "world");
  ASSERT_EQ(wyr_read(fd, buf, sizeof(buf), &n), 0);
  EXPECT_EQ(n, 0u) << "end of file";
  EXPECT_EQ(wyr_flush(fd), 0);
  EXPECT_EQ(wyr_alloc_file_size(fd, 1 << 20), 0);
  EXPECT_EQ(wyr_close_ex(fd), 0);
  EXPECT_EQ(wyr_check_file_id_all_closed(), 0);

  // Works by name on the closed file and sets its size to 5 whatever the space reservation above
  // did to it.
  ASSERT_EQ(wyr_truncate(Path("f").c_str(), 5), 0);
  ASSERT_EQ(wyr_filesize_by_name(Path("f").c_str(), &size), 0);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(wyr_filesize_by_name(Path("none").c_str(), &size), ENOENT);
  EXPECT_EQ(size, 0u) << "0 is written first";
  EXPECT_EQ(wyr_truncate(Path("none").c_str(), 5), ENOENT);
  // 9999 stands for a descriptor that is not open.
  EXPECT_EQ(wyr_read(9999, buf, 1, &n), EBADF);
}

TEST_F(FileTest, GatheredWriteWritesEveryEntry) {
  uint32_t fd = 0;
  ASSERT_EQ(wyr_open_ex(Path("v").c_str(), O_RDWR | O_CREAT, &fd), 0);
  std::string big(300000, 'b');
  // The empty entry sits in the middle to show that a zero length does not end the walk over the
  // entries. The total is 3 + 0 + 300000 + 3 = 300006.
  TAG_WYR_FS_WRITEV_INFO entries[] = {
      {"abc", 3}, {"", 0}, {big.data(), static_cast<uint32_t>(big.size())}, {"xyz", 3}};
  uint32_t written = 0;
  ASSERT_EQ(wyr_write_v(fd, entries, 4, &written), 0);
  EXPECT_EQ(written, 300006u);
  wyr_close_ex(fd);
  EXPECT_EQ(Read("v"), "abc" + big + "xyz");
}

struct WritevCase {
  const char* name;
  // Number of entries passed, two bytes each, so a successful write reports twice this.
  uint32_t count;
  bool broken;  // write into a pipe nobody reads
  int rc;
};

class GatheredWrite : public FileTest, public ::testing::WithParamInterface<WritevCase> {};

TEST_P(GatheredWrite, ReportsFailuresAndTheCountReached) {
  const WritevCase& c = GetParam();
  std::vector<TAG_WYR_FS_WRITEV_INFO> entries(c.count, TAG_WYR_FS_WRITEV_INFO{"12", 2});
  // Created for every case, and declared at this level so that its descriptor stays open until
  // after the write.
  BrokenPipe pipe_end;
  uint32_t fd = 0;
  if (c.broken) {
    fd = pipe_end.fd;
  } else {
    ASSERT_EQ(wyr_open_ex(Path("w").c_str(), O_RDWR | O_CREAT, &fd), 0);
  }
  // Not 0, so that the failing cases prove the count is really set to 0 and not just left alone.
  uint32_t written = 99;
  EXPECT_EQ(wyr_write_v(fd, entries.data(), c.count, &written), c.rc);
  EXPECT_EQ(written, c.rc == 0 ? 2 * c.count : 0u);
  // In the broken case the descriptor belongs to pipe_end, whose destructor closes it.
  if (!c.broken) wyr_close_ex(fd);
}

// 128 entries are accepted and 129 are refused before anything is written.
const WritevCase kWritev[] = {
    {"Nothing", 0, false, 0},
    {"MaxEntries", 128, false, 0},
    {"TooManyEntries", 129, false, WYR_ERR_INVALID_ARG},
    {"BrokenPipe", 3, true, EPIPE},
};
INSTANTIATE_TEST_SUITE_P(All, GatheredWrite, ::testing::ValuesIn(kWritev),
                         [](const auto& info) { return std::string(info.param.name); });

// A pipe that takes part of the data and then would block: the call fails, and the
// count tells the caller how far it got instead of the write passing for complete.
TEST(GatheredWritePartial, FailsWithTheCountReached) {
  int fds[2];
  // Non-blocking, because nobody reads here and an ordinary pipe would make the write wait
  // forever.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  int pipe_size = fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_GT(pipe_size, 0);
  // Twice the capacity, so the pipe fills up inside the second entry. With a capacity of 65536,
  // "head" takes 4 bytes and this entry 65532 before the next attempt gets EAGAIN.
  std::string big(static_cast<size_t>(pipe_size) * 2, 'p');
  TAG_WYR_FS_WRITEV_INFO entries[] = {{"head", 4}, {big.data(), static_cast<uint32_t>(big.size())}};
  uint32_t written = 0;
  EXPECT_EQ(wyr_write_v(static_cast<uint32_t>(fds[1]), entries, 2, &written), EAGAIN);
  EXPECT_EQ(written, static_cast<uint32_t>(pipe_size));
  EXPECT_EQ(wyr_write_all(static_cast<uint32_t>(fds[1]), "more", 4), EAGAIN);
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST_F(FileTest, WriteAllAndFprintfFailOnABrokenPipe) {
  BrokenPipe p;
  EXPECT_EQ(wyr_write_all(p.fd, "abc", 3), EPIPE);
  EXPECT_EQ(wyr_fprintf(p.fd, "%d", 5), EPIPE);
  uint32_t fd = 0;
  ASSERT_EQ(wyr_open_ex(Path("log").c_str(), O_RDWR | O_CREAT, &fd), 0);
  EXPECT_EQ(wyr_fprintf(fd, "%s=%llu\n", "size", 1ULL << 40), 0);
  // Longer than one formatted message can be: 511 characters reach the file, the rest is cut off,
  // and the call still returns 0.
  std::string long_text(600, 'q');
  EXPECT_EQ(wyr_fprintf(fd, "%s", long_text.c_str()), 0);
  wyr_close_ex(fd);
  EXPECT_EQ(Read("log"), "size=1099511627776\n" + std::string(511, 'q'));
}

// ---- Buffered writing ----

struct BufferedCase {
  const char* name;
  std::vector<std::string> pieces;
  // Read from the file while the buffer may still hold bytes, so it shows only what the calls
  // themselves wrote out.
  std::string on_disk;     // before the final flush
  uint32_t fill;           // what is left in the buffer
};

class BufferedWrite : public FileTest, public ::testing::WithParamInterface<BufferedCase> {};

TEST_P(BufferedWrite, CollectsAndWritesOut) {
  const BufferedCase& c = GetParam();
  uint32_t fd = 0;
  ASSERT_EQ(wyr_open_ex(Path("b").c_str(), O_RDWR | O_CREAT, &fd), 0);
  // Small enough that pieces of a few characters reach the three outcomes: keep, flush first, and
  // write directly.
  char buffer[8];
  uint32_t fill = 0;
  for (const std::string& p : c.pieces) {
    ASSERT_EQ(wyr_write_save_to_buffer(fd, buffer, sizeof(buffer), &fill, p.data(),
                                       static_cast<uint32_t>(p.size())),
              0);
  }
  EXPECT_EQ(Read("b"), c.on_disk);
  EXPECT_EQ(fill, c.fill);
  wyr_close_ex(fd);
}

// 3 + 5 = 8 just fits and nothing is written. 5 + 4 = 9 does not, so the five bytes go out and the
// four new ones are kept. Ten bytes exceed the whole buffer, so "ab" is flushed ahead of them to
// keep the order and the ten bypass the buffer.
const BufferedCase kBuffered[] = {
    {"StaysInTheBuffer", {"abc", "defgh"}, "", 8},
    {"FullBufferIsWrittenFirst", {"abcde", "fghi"}, "abcde", 4},
    {"LargeDataGoesDirect", {"ab", "0123456789"}, "ab0123456789", 0},
};
INSTANTIATE_TEST_SUITE_P(All, BufferedWrite, ::testing::ValuesIn(kBuffered),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTest, BufferedWriteFailureIsReportedAndKeepsTheBuffer) {
  BrokenPipe p;
  char buffer[8];
  uint32_t fill = 0;
  ASSERT_EQ(wyr_write_save_to_buffer(p.fd, buffer, sizeof(buffer), &fill, "abcdef", 6), 0);
  // 6 + 3 = 9 exceeds the 8 bytes and forces a flush. The new piece is not taken in either, so the
  // caller can offer it again.
  EXPECT_EQ(wyr_write_save_to_buffer(p.fd, buffer, sizeof(buffer), &fill, "ghi", 3), EPIPE);
  EXPECT_EQ(fill, 6u) << "what could not be written stays in the buffer";
  EXPECT_EQ(std::memcmp(buffer, "abcdef", 6), 0);
  // With nothing buffered, ten bytes take the direct path, whose failure must be reported too.
  fill = 0;
  EXPECT_EQ(wyr_write_save_to_buffer(p.fd, buffer, sizeof(buffer), &fill, "0123456789", 10), EPIPE);
}

// A flush that the descriptor takes only in part: the part that reached the file
// leaves the buffer, so the next call resumes with the rest instead of writing the
// same bytes again.
struct PartialFlushCase {
  const char* name;
  uint32_t pipe_room;  // bytes the pipe takes before it would block
  uint32_t fill_after; // what is left in the buffer after the failed flush
};
// The first write hands over 4096 of the 6000 buffered bytes, leaving 1904; a pipe that is already
// full takes none.
const PartialFlushCase kPartialFlush[] = {
    {"pipe_takes_part_of_the_buffer", 4096, 6000 - 4096},
    {"pipe_takes_nothing", 0, 6000},
};
// Inherits both the temporary folder and the parameter, as a fixture derived from FileTest cannot
// use TestWithParam, which would bring in a second Test base.
class PartialFlush : public FileTest, public ::testing::WithParamInterface<PartialFlushCase> {};

TEST_P(PartialFlush, BufferKeepsOnlyWhatDidNotReachTheFile) {
  const PartialFlushCase& c = GetParam();
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_NONBLOCK), 0);
  // The kernel may round the requested size up, so the next line insists on exactly 4096, on which
  // the expected remainders depend.
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  ASSERT_EQ(::fcntl(fds[1], F_GETPIPE_SZ), 4096) << "the pipe must hold one page";
  std::string sent;
  if (c.pipe_room == 0) {  // fill the pipe up front
    // '#' does not occur in the data, and these 4096 bytes are cut off again before the final
    // comparison.
    std::string filler(4096, '#');
    ASSERT_EQ(::write(fds[1], filler.data(), filler.size()), 4096);
  }
  std::vector<char> buffer(8192);
  uint32_t fill = 0;
  std::string data;
  // The pattern repeats every 26 bytes. 4096 is not a multiple of 26, so a block sent twice or
  // skipped shifts the letters and is noticed.
  for (int i = 0; i < 9000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  ASSERT_EQ(wyr_write_save_to_buffer(static_cast<uint32_t>(fds[1]), buffer.data(), 8192, &fill, data.data(), 6000), 0);
  // 6000 + 3000 exceeds 8192, so this call has to flush first, and the pipe stops it part way. The
  // 3000 new bytes are not accepted.
  EXPECT_EQ(wyr_write_save_to_buffer(static_cast<uint32_t>(fds[1]), buffer.data(), 8192, &fill, data.data() + 6000,
                                     3000),
            EAGAIN);
  EXPECT_EQ(fill, c.fill_after);
  // The remainder must have moved to the front of the buffer: after a partial flush it is the 1904
  // bytes of data starting at offset 4096.
  EXPECT_TRUE(std::string(buffer.data(), fill) == data.substr(6000 - fill, fill))
      << "the buffer must hold the bytes that did not reach the pipe";
  // Drain the pipe, then go on: every byte arrives once, in order.
  std::string got;
  char chunk[8192];
  // Relies on the reading end being non-blocking: an empty pipe returns an error, which ends the
  // loop while the writer is still open.
  auto drain = [&] {
    for (;;) {
      ssize_t n = ::read(fds[0], chunk, sizeof(chunk));
      if (n <= 0) break;
      got.append(chunk, static_cast<size_t>(n));
    }
  };
  drain();
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 65536), 65536);  // room for all that follows
  // Offers the same 3000 bytes again. With 1904 left over they simply fit, 4904 in all; with 6000
  // left over those are flushed first and the 3000 are kept.
  ASSERT_EQ(wyr_write_save_to_buffer(static_cast<uint32_t>(fds[1]), buffer.data(), 8192, &fill, data.data() + 6000,
                                     3000),
            0);
  drain();
  // The buffered call has no flush of its own here, so the rest is written out by hand from the
  // buffer and its fill count.
  ASSERT_EQ(wyr_write_all(static_cast<uint32_t>(fds[1]), buffer.data(), fill), 0);
  drain();
  if (c.pipe_room == 0) got.erase(0, 4096);
  EXPECT_EQ(got.size(), data.size()) << "bytes written twice or lost";
  EXPECT_TRUE(got == data);
  ::close(fds[0]);
  ::close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(All, PartialFlush, ::testing::ValuesIn(kPartialFlush),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Rename, copy, delete ----

TEST_F(FileTest, RenameNeverReplacesATarget) {
  Write("a", "A");
  Write("b", "B");
  // An existing target gives -1 rather than a system error code, and both files keep their
  // content.
  EXPECT_EQ(wyr_rename_file(Path("a").c_str(), Path("b").c_str()), -1);
  EXPECT_EQ(Read("a"), "A");
  EXPECT_EQ(Read("b"), "B");
  EXPECT_EQ(wyr_rename_file(Path("a").c_str(), Path("c").c_str()), 0);
  EXPECT_EQ(Read("c"), "A");
  EXPECT_FALSE(wyr_file_exist(Path("a").c_str()));
  EXPECT_EQ(wyr_rename_file(Path("gone").c_str(), Path("d").c_str()), ENOENT);
}

TEST_F(FileTest, CopyTruncatesTheTarget) {
  std::string data(5000, 'd');
  Write("src", data);
  Write("dst", std::string(9000, 'o'));
  ASSERT_EQ(wyr_copy_file(Path("src").c_str(), Path("dst").c_str()), 0);
  EXPECT_EQ(Read("dst"), data) << "nothing of the old, longer target is left";
  ASSERT_EQ(wyr_copy_file(Path("src").c_str(), Path("new").c_str()), 0);
  EXPECT_EQ(Read("new"), data);
  EXPECT_EQ(Mode("new") & 0133, 0u) << "created without execute bits or group and world write";
  Write("empty", "");
  // An empty source must still empty the target, although there is no data to write.
  ASSERT_EQ(wyr_copy_file(Path("empty").c_str(), Path("dst").c_str()), 0);
  EXPECT_EQ(Read("dst"), "");
}

struct SelfCopyCase {
  const char* name;
  std::string target;  // another name of the source, relative to the test folder
  bool link;           // make the target a hard link to the source first
};

class CopyOntoItself : public FileTest, public ::testing::WithParamInterface<SelfCopyCase> {};

// Opening the target with truncation would empty the source, since both names lead to the same
// file. The refusal therefore has to come before the target is emptied.
TEST_P(CopyOntoItself, IsRefusedAndKeepsTheData) {
  Write("src", "precious");
  if (GetParam().link) {
    ASSERT_EQ(::link(Path("src").c_str(), Path(GetParam().target).c_str()), 0);
  }
  EXPECT_EQ(wyr_copy_file(Path("src").c_str(), Path(GetParam().target).c_str()), -1);
  EXPECT_EQ(Read("src"), "precious");
}

// All three targets are the same file, but only the first has the same text, so comparing path
// strings would miss the other two.
const SelfCopyCase kSelfCopies[] = {
    {"SameText", "src", false},
    {"DotInThePath", "./src", false},
    {"HardLink", "hard", true},
};
INSTANTIATE_TEST_SUITE_P(All, CopyOntoItself, ::testing::ValuesIn(kSelfCopies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FileTest, CopyErrors) {
  // A missing source gives -1 and creates no target, whereas a missing target folder passes on the
  // system's ENOENT.
  EXPECT_EQ(wyr_copy_file(Path("missing").c_str(), Path("t").c_str()), -1);
  EXPECT_FALSE(wyr_file_exist(Path("t").c_str()));
  Write("src", "x");
  EXPECT_EQ(wyr_copy_file(Path("src").c_str(), Path("no/such/dir/t").c_str()), ENOENT);
  // Root may read a file whatever its mode, so the check would fail there.
  if (geteuid() != 0) {
    ASSERT_EQ(chmod(Path("src").c_str(), 0), 0);
    EXPECT_EQ(wyr_copy_file(Path("src").c_str(), Path("t").c_str()), EACCES);
  }
  Write("t", "kept");
  EXPECT_EQ(wyr_copy_file(dir_.c_str(), Path("t").c_str()), -1) << "a directory reads nothing";
  EXPECT_EQ(Read("t"), "kept") << "the target is not touched for a source that cannot be copied";
}

TEST_F(FileTest, DeleteAndExistence) {
  Write("f", "x");
  // The link points back at the folder that holds it, so the removal in TearDown would go round in
  // circles if it followed links.
  ASSERT_EQ(::symlink(dir_.c_str(), Path("link").c_str()), 0);
  EXPECT_TRUE(wyr_file_exist(Path("f").c_str()));
  EXPECT_FALSE(wyr_dir_exist(Path("f").c_str()));
  EXPECT_TRUE(wyr_dir_exist(dir_.c_str()));
  EXPECT_FALSE(wyr_dir_exist(Path("link").c_str())) << "the link itself is examined";
  // A link counts as an existing file even though the directory check rejects it.
  EXPECT_TRUE(wyr_file_exist(Path("link").c_str()));
  EXPECT_EQ(wyr_delete_file(Path("f").c_str()), 0);
  EXPECT_FALSE(wyr_file_exist(Path("f").c_str()));
  EXPECT_EQ(wyr_delete_file(Path("f").c_str()), ENOENT);
}

// Both slash and backslash separate, whichever comes last. A trailing separator yields an empty
// string, while null is passed through as null.
TEST(WyrFileName, AfterTheLastSeparator) {
  EXPECT_STREQ(wyr_get_file_name("/a/b\\c.txt"), "c.txt");
  EXPECT_STREQ(wyr_get_file_name("a\\b/c"), "c");
  EXPECT_STREQ(wyr_get_file_name("plain"), "plain");
  EXPECT_STREQ(wyr_get_file_name("dir/"), "");
  EXPECT_EQ(wyr_get_file_name(nullptr), nullptr);
}

// ---- Path text ----

struct PathCase {
  const char* name;
  std::string path;
  // Size of the output including the terminator, so "abc" needs 4.
  int32_t capacity;
  int file_rc;
  std::string file_text;
  int dir_rc;
  std::string dir_text;
};

class PathFormat : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathFormat, Normalises) {
  const PathCase& c = GetParam();
  // The four extra bytes lie past the stated capacity; the first of them is checked after each
  // call to catch a terminator or slash written one too far.
  std::vector<char> out(static_cast<size_t>(c.capacity) + 4, 'Z');
  // An impossible length, so a successful call that forgets to store the length is caught.
  int32_t len = -5;
  EXPECT_EQ(wyr_format_filepath(c.path.c_str(), out.data(), c.capacity, &len), c.file_rc);
  if (c.file_rc == 0) {
    EXPECT_EQ(std::string(out.data()), c.file_text);
    EXPECT_EQ(len, static_cast<int32_t>(c.file_text.size()));
  }
  EXPECT_EQ(out[static_cast<size_t>(c.capacity)], 'Z');
  len = -5;
  EXPECT_EQ(wyr_format_dirpath(c.path.c_str(), out.data(), c.capacity, &len), c.dir_rc);
  if (c.dir_rc == 0) {
    EXPECT_EQ(std::string(out.data()), c.dir_text);
    EXPECT_EQ(len, static_cast<int32_t>(c.dir_text.size()));
  }
  EXPECT_EQ(out[static_cast<size_t>(c.capacity)], 'Z');
}

// In ExactFit "abc" and its terminator fill 4 bytes, so only the directory form fails, for want of
// a slash. TooLong is refused at 1024 characters although 2048 bytes are available, so the limit
// concerns the input and not the room; 1023 is the longest accepted. Root gains no second slash.
const PathCase kPaths[] = {
    {"Backslashes", "one\\\\two//three", 1024, 0, "one/two/three", 0, "one/two/three/"},
    {"MixedRuns", "/a\\/\\b/", 1024, 0, "/a/b/", 0, "/a/b/"},
    {"Root", "\\", 1024, 0, "/", 0, "/"},
    {"ExactFit", "abc", 4, 0, "abc", WYR_ERR_NO_ROOM_FOR_SLASH, ""},
    {"TooSmall", "abcd", 4, WYR_ERR_BUFFER_TOO_SMALL, "", WYR_ERR_BUFFER_TOO_SMALL, ""},
    {"Empty", "", 1024, WYR_ERR_INVALID_ARG, "", WYR_ERR_INVALID_ARG, ""},
    {"TooLong", std::string(1024, 'p'), 2048, WYR_ERR_INVALID_ARG, "", WYR_ERR_INVALID_ARG, ""},
    {"LongestPath", std::string(1023, 'p'), 2048, 0, std::string(1023, 'p'), 0,
     std::string(1023, 'p') + "/"},
};
INSTANTIATE_TEST_SUITE_P(All, PathFormat, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathText, ConvAndAppend) {
  char out[1024];
  int32_t len = 0;
  EXPECT_EQ(wyr_format_conv_dirpath("a\\b", out, sizeof(out), &len), 0);
  EXPECT_STREQ(out, "a/b/");
  EXPECT_EQ(len, 4);
  // "a/b/" plus its terminator needs 5 bytes. Unlike wyr_format_dirpath, this call reports a
  // missing slash position as a buffer that is too small.
  EXPECT_EQ(wyr_format_conv_dirpath("a\\b", out, 4, &len), WYR_ERR_BUFFER_TOO_SMALL);
  EXPECT_EQ(wyr_format_conv_dirpath("", out, sizeof(out), &len), WYR_ERR_INVALID_ARG);
  // The length argument decides how much is copied, so "z" is dropped, and the backslash is kept
  // as it is.
  EXPECT_EQ(wyr_conv_path("x\\yz", 3, out, &len), 0);
  EXPECT_STREQ(out, "x\\y");
  EXPECT_EQ(len, 3);
  EXPECT_EQ(wyr_conv_path("x", 0, out, &len), WYR_ERR_INVALID_ARG);
  EXPECT_EQ(wyr_conv_path("x", 1024, out, &len), WYR_ERR_INVALID_ARG);

  std::string p = "/a";
  append_path(p, "b");
  EXPECT_EQ(p, "/a/b");
  p = "/a/";
  append_path(p, "b");
  EXPECT_EQ(p, "/a/b");
}

// ---- Directories ----

TEST_F(FileTest, MkdirMakesMissingParents) {
  // Mixes both separators, since the path is normalised before its levels are created.
  ASSERT_EQ(wyr_mkdir((dir_ + "/one/two\\three").c_str()), 0);
  EXPECT_TRUE(wyr_dir_exist(Path("one/two/three").c_str()));
  EXPECT_EQ(wyr_mkdir(Path("one/two").c_str()), 0) << "an existing directory is fine";
  EXPECT_EQ(wyr_mkdir(Path("one/").c_str()), 0);
  Write("plain", "x");
  // A plain file under the requested name gives the library's own code, while a plain file in the
  // middle of the path gives the system's ENOTDIR.
  EXPECT_EQ(wyr_mkdir(Path("plain").c_str()), WYR_ERR_MKDIR);
  EXPECT_EQ(wyr_mkdir(Path("plain/sub").c_str()), ENOTDIR);
  EXPECT_EQ(wyr_mkdir(""), WYR_ERR_INVALID_ARG);
  // Valid as a file path, but the directory form needs one more character for the trailing slash.
  std::string long_path(1023, 'a');
  EXPECT_EQ(wyr_mkdir(long_path.c_str()), WYR_ERR_NO_ROOM_FOR_SLASH);
}

TEST_F(FileTest, MkdirOfARelativePathWithAllLevelsMissing) {
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  // The result is stored and judged only after the working directory is restored. That directory
  // is process-wide, and TearDown is about to delete the folder entered here.
  int rc = wyr_mkdir("r1/r2/r3");
  EXPECT_EQ(chdir(cwd), 0);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(wyr_dir_exist(Path("r1/r2/r3").c_str()));
}

TEST_F(FileTest, RecursiveRmdirRemovesATreeButNotWhatLinksPointTo) {
  ASSERT_EQ(wyr_mkdir(Path("t/a/b").c_str()), 0);
  ASSERT_EQ(wyr_mkdir(Path("keep").c_str()), 0);
  Write("keep/k", "k");
  Write("t/f", "1");
  Write("t/a/g", "2");
  Write("t/a/b/h", "3");
  // The link lies inside the tree and its target outside, so the walk must remove the link as an
  // entry and not descend through it.
  ASSERT_EQ(::symlink(Path("keep").c_str(), Path("t/a/tokeep").c_str()), 0);
  EXPECT_EQ(wyr_recursive_rmdir(Path("t").c_str()), 0);
  EXPECT_FALSE(wyr_file_exist(Path("t").c_str()));
  EXPECT_EQ(Read("keep/k"), "k");
  EXPECT_EQ(wyr_recursive_rmdir(Path("t").c_str()), 1) << "a missing directory";
}

// Here the link is the starting path itself: the call is refused at the first level with 1, the
// same result as for a missing directory.
TEST_F(FileTest, RecursiveRmdirOfALinkToADirectoryRemovesNothing) {
  ASSERT_EQ(wyr_mkdir(Path("keep/sub").c_str()), 0);
  Write("keep/k", "k");
  Write("keep/sub/s", "s");
  ASSERT_EQ(::symlink(Path("keep").c_str(), Path("lnk").c_str()), 0);
  EXPECT_EQ(wyr_recursive_rmdir(Path("lnk").c_str()), 1);
  EXPECT_EQ(Read("keep/k"), "k");
  EXPECT_EQ(Read("keep/sub/s"), "s");
  struct stat st;
  EXPECT_EQ(::lstat(Path("lnk").c_str(), &st), 0) << "the link itself stays too";
}

// The swap another local user can make in a shared download folder: after the walk
// read an entry's link status (a directory), the entry is renamed away and a link to
// a folder outside the tree is put under its name.
struct RmdirSwap {
  // The hook is a plain function pointer without a context argument, so its state lives in
  // function-local statics that a test sets before installing it.
  static std::string& Victim() {
    static std::string path;
    return path;
  }
  static std::string& Outside() {
    static std::string path;
    return path;
  }
  static int& Swaps() {
    static int n = 0;
    return n;
  }
  static void Hook(const char* path) {
    // Compared as text, so the victim must be spelled the way the walk builds its paths. After the
    // swap the real directory remains beside the link with ".moved" added to its name.
    if (Victim() != path) return;
    ++Swaps();
    ASSERT_EQ(::rename(path, (Victim() + ".moved").c_str()), 0);
    ASSERT_EQ(::symlink(Outside().c_str(), path), 0);
  }
};

struct SwapCase {
  const char* entry;  // the directory swapped for a link, below dir_
  int rc;             // the walk's result: the entry is refused at its depth
};
// The result counts levels from the starting folder: t is 1, t/a is 2 and t/a/b is 3.
const SwapCase kSwapCases[] = {
    {"t/a", 2},
    {"t/a/b", 3},
};

TEST_F(FileTest, RecursiveRmdirNeverFollowsADirectorySwappedForALink) {
  for (const SwapCase& c : kSwapCases) {
    SCOPED_TRACE(c.entry);
    ASSERT_EQ(wyr_mkdir(Path("t/a/b").c_str()), 0);
    ASSERT_EQ(wyr_mkdir(Path("keep").c_str()), 0);
    Write("t/a/b/h", "3");
    // Files in the link's target act as bait: a walk that followed the link would delete some of
    // them.
    for (int i = 0; i < 20; ++i) Write("keep/k" + std::to_string(i), "k");
    RmdirSwap::Victim() = Path(c.entry);
    RmdirSwap::Outside() = Path("keep");
    RmdirSwap::Swaps() = 0;
    wyr_set_rmdir_entry_hook(&RmdirSwap::Hook);
    int rc = wyr_recursive_rmdir(Path("t").c_str());
    // Removed directly after the walk, so that the later removals, including the one in TearDown,
    // run without a swap.
    wyr_set_rmdir_entry_hook(nullptr);
    // Shows that the swap really happened; otherwise the files in keep would survive without
    // proving anything.
    EXPECT_EQ(RmdirSwap::Swaps(), 1);
    EXPECT_EQ(rc, c.rc);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(Read("keep/k" + std::to_string(i)), "k") << i;
    // What is left is removed without the swap: the link goes, its target stays.
    EXPECT_EQ(wyr_recursive_rmdir(Path("t").c_str()), 0);
    EXPECT_EQ(Read("keep/k0"), "k");
    // The next row creates the same folders again, so both trees must be gone by then.
    EXPECT_EQ(wyr_recursive_rmdir(Path("keep").c_str()), 0);
  }
}

TEST_F(FileTest, RecursiveRmdirReportsTheDepthOfAFailure) {
  if (geteuid() == 0) GTEST_SKIP() << "root removes anything";
  ASSERT_EQ(wyr_mkdir(Path("t/a").c_str()), 0);
  Write("t/a/f", "1");
  ASSERT_EQ(chmod(Path("t/a").c_str(), 0500), 0);  // its entries cannot be unlinked
  // The file t/a/f is the entry that cannot be removed: t is level 1, a is level 2 and f is level
  // 3.
  EXPECT_EQ(wyr_recursive_rmdir(Path("t").c_str()), 3);
  // Gives back write permission on t/a, without which TearDown could not remove the tree.
  EXPECT_EQ(chmod(Path("t/a").c_str(), 0700), 0);
}

TEST_F(FileTest, RecursiveRmdirStopsAtNamesPastTheBuffer) {
  // dir_/t/N/N/N/N/N with 200-character names passes 1024 characters at the fifth
  // level, so the walk fails there: 2, plus one for each level above it.
  ASSERT_EQ(wyr_mkdir(Path("t").c_str()), 0);
  const std::string name(200, 'n');
  // fds[0] is t and fds[i] is the folder i levels below it; all stay open because the clean-up
  // needs each parent's descriptor.
  std::vector<int> fds;
  int at = ::open(Path("t").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(at, 0);
  fds.push_back(at);
  // A level adds 201 characters with its slash. The folder and "/t" take 27, so four levels make
  // 831 and five make 1032.
  for (int level = 0; level < 5; ++level) {
    ASSERT_EQ(mkdirat(fds.back(), name.c_str(), 0700), 0);
    int next = openat(fds.back(), name.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(next, 0);
    fds.push_back(next);
  }
  EXPECT_EQ(wyr_recursive_rmdir(Path("t").c_str()), 2 + 4);
  // Clean up from the bottom with the descriptors, since the paths are too long.
  for (size_t i = fds.size() - 1; i > 0; --i) {
    ::close(fds[i]);
    // Each folder is removed through its parent's descriptor, deepest first because a directory
    // must be empty. The loop stops above index 0, leaving the empty t for TearDown.
    EXPECT_EQ(unlinkat(fds[i - 1], name.c_str(), AT_REMOVEDIR), 0);
  }
  ::close(fds[0]);
}

}  // namespace

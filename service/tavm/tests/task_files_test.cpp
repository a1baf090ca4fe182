// Names among tasks and on disk, renaming a finished task, torrent tasks end to end
// over scripted summaries, and removal that never leaves the task's own files.
#include <sys/stat.h>
#include <unistd.h>

#include "manager_fixture.h"

namespace {

using tavm_test::EventCount;
using tavm_test::Events;
using tavm_test::ManagerTest;

// One row per test run: the tasks are created in the order of names, so each expected name depends
// on the rows of on_disk and on the tasks made before it.
struct NameCase {
  const char* what;
  std::vector<std::string> names;     // created in this order in the download folder
  std::vector<std::string> on_disk;   // files made before
  std::vector<std::string> expected;  // the names the tasks end with
};
// In "disk and task" the first a.txt is free and stays. The second meets the first task, tries
// a(1).txt, finds that on disk and ends as a(2).txt. The number goes before the last dot, so
// v1.2.tar becomes v1.2(1).tar.
const NameCase kNames[] = {
    {"three of one name", {"a.txt", "a.txt", "a.txt"}, {}, {"a.txt", "a(1).txt", "a(2).txt"}},
    {"no extension", {"readme.", "readme."}, {}, {"readme.", "readme(1)."}},
    {"file on disk only", {"a.txt"}, {"a.txt"}, {"a(1).txt"}},
    {"disk and task", {"a.txt", "a.txt"}, {"a(1).txt"}, {"a.txt", "a(2).txt"}},
    {"dots inside the base", {"v1.2.tar", "v1.2.tar"}, {}, {"v1.2.tar", "v1.2(1).tar"}},
};
class TaskNames : public ManagerTest, public ::testing::WithParamInterface<NameCase> {};
TEST_P(TaskNames, UniqueAmongTasksAndFreeOnDisk) {
  // The files must be there before the first create, because the name is settled during the
  // create.
  for (const std::string& f : GetParam().on_disk) fsys_write_file(m_dl + "/" + f, "x");
  for (size_t i = 0; i < GetParam().names.size(); ++i) {
    // The index gives each task a URL of its own, so the name is the one thing the tasks can clash
    // on.
    const uint64_t id = Url("http://h/" + std::to_string(i), GetParam().names[i]);
    EXPECT_EQ(FileName(id), GetParam().expected[i]) << GetParam().what;
  }
}
INSTANTIATE_TEST_SUITE_P(All, TaskNames, ::testing::ValuesIn(kNames));

TEST_F(ManagerTest, NamesInOtherFoldersNeverConflict) {
  const std::string other = m_dir.file("other");
  ::mkdir(other.c_str(), 0700);
  const uint64_t a = Url("http://h/a", "same.bin");
  // The third argument puts the task in another folder; without it the task goes to m_dl.
  const uint64_t b = Url("http://h/b", "same.bin", other);
  EXPECT_EQ(FileName(a), "same.bin");
  EXPECT_EQ(FileName(b), "same.bin");
}

TEST_F(ManagerTest, NameGivenWithoutExtensionKeepsItsKindAndNoDot) {
  const uint64_t a = Url("http://h/a", "name");
  // A name that comes without a dot gets none added, while "readme." in the table above keeps the
  // dot it came with.
  EXPECT_EQ(FileName(a), "name");
  EXPECT_EQ(Task(a)->m_files[0].file_name_type, 2u);
}

TEST_F(ManagerTest, LongNameStepsAroundWithinTheComponentLimit) {
  // A 255-byte name whose "(n)" must cut the base, on a character boundary.
  std::string base;
  while (base.size() < 249) base += "\xC3\xA9";  // é
  // The loop stops at 250 bytes, so taking 249 leaves 124 whole characters and a lone first byte
  // 0xC3. With ".bin" the name has 253 bytes; "(1)" would make it 256, one over the limit, so the
  // base has to give way.
  const std::string name = base.substr(0, 249) + ".bin";
  ASSERT_LE(name.size(), 255u);
  const uint64_t a = Url("http://h/a", name);
  const uint64_t b = Url("http://h/b", name);
  const std::string second = FileName(b);
  EXPECT_NE(second, FileName(a));
  EXPECT_LE(second.size(), 255u);
  // "(1).bin" is seven bytes long, which makes the byte at size - 8 the last one of the base. It
  // is compared as unsigned because a plain char may be signed, and 0xA9 would then be negative.
  EXPECT_EQ(second.substr(second.size() - 7), "(1).bin");
  // The cut left whole characters: the base ends with the second byte of é.
  EXPECT_EQ(static_cast<unsigned char>(second[second.size() - 8]), 0xA9);
}

struct RenameCase {
  const char* what;
  const char* to;
  int32_t rc;
  const char* final_name;  // "" when the old name stays
};
// A rename looks for a free name as a create does. The task's own file counts as taken too, so
// renaming a.bin to a.bin gives a(1).bin and not a call without effect.
const RenameCase kRenames[] = {
    {"plain", "b.bin", 0, "b.bin"},
    {"to its own name", "a.bin", 0, "a(1).bin"},
    {"onto a file on disk", "taken.bin", 0, "taken(1).bin"},
};
class Rename : public ManagerTest, public ::testing::WithParamInterface<RenameCase> {};
TEST_P(Rename, FinishedTaskFileMoves) {
  fsys_write_file(m_dl + "/taken.bin", "t");
  const uint64_t id = Url("http://h/a", "a.bin");
  // The task still runs here, so the rename is refused with its own code and the later steps start
  // from the unchanged name.
  EXPECT_EQ(m_manager->renameForWhenFinishTask(id, "c.bin"), TAVM_ERR_NOT_COMPLETED);
  // The scripted engine is only given a status, so the test writes the data file itself; the
  // rename needs a real file to move.
  fsys_write_file(m_dl + "/a.bin", "data");
  E().SetStatus(id, 2, 4, 4);
  m_manager->update();
  ASSERT_EQ(State(id), TAVM_STATE_COMPLETED);
  // Drops the events of the create and the completion, so that the count below covers the rename
  // alone.
  Events().clear();
  EXPECT_EQ(m_manager->renameForWhenFinishTask(id, GetParam().to), GetParam().rc) << GetParam().what;
  EXPECT_EQ(FileName(id), GetParam().final_name);
  EXPECT_EQ(fsys_read_file(m_dl + "/" + GetParam().final_name), "data");
  EXPECT_EQ(EventCount(id, TAVM_EVENT_FILE_NAME), 1);
  // The file that held the wanted name keeps its content: the rename stepped around it and did not
  // replace it.
  EXPECT_EQ(fsys_read_file(m_dl + "/taken.bin"), "t");
  // After a restart the name can only come from what was saved, so this shows that the rename
  // reached the store.
  Restart();
  EXPECT_EQ(FileName(id), GetParam().final_name);
}
INSTANTIATE_TEST_SUITE_P(All, Rename, ::testing::ValuesIn(kRenames));

TEST_F(ManagerTest, FailedRenameKeepsTheOldName) {
  const uint64_t id = Url("http://h/a", "a.bin");
  E().SetStatus(id, 2, 4, 4);
  m_manager->update();
  // The data file is gone: the rename on disk fails and nothing changes.
  EXPECT_EQ(m_manager->renameForWhenFinishTask(id, "b.bin"), TAVM_ERR_RENAME);
  EXPECT_EQ(FileName(id), "a.bin");
  // An unknown id has a code of its own, apart from the failure on disk above.
  EXPECT_EQ(m_manager->renameForWhenFinishTask(777, "b.bin"), TAVM_ERR_NO_TASK);
}

// ---- Torrents ----

class TorrentTest : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    m_torrent = m_dir.file("t.torrent");
    // The summaries are scripted by path through AddTorrent. These bytes serve to show that the
    // copy in the task's folder equals its source.
    fsys_write_file(m_torrent, "d4:infod4:name1:xee");
  }
  // Returns the new task's id, or 0 when the create fails; the code then reaches the caller
  // through rc_out, if given.
  uint64_t Torrent(const std::string& folder_name, std::vector<uint32_t> select, int32_t* rc_out = nullptr) {
    tavm_create_task_param* p = Record(TAVM_KIND_TORRENT, m_torrent, folder_name);
    p->select_count = static_cast<int32_t>(select.size());
    // One element more than select_count keeps the array from having length zero when nothing is
    // selected. The array goes to Create with the record and is not freed here.
    p->select_set = new uint32_t[select.size() + 1];
    for (size_t i = 0; i < select.size(); ++i) p->select_set[i] = select[i];
    uint64_t id = 0;
    const int32_t rc = Create(p, &id);
    if (rc_out != nullptr)
      *rc_out = rc;
    return rc == 0 ? id : 0;
  }
  std::string m_torrent;
};

TEST_F(TorrentTest, CreateCopiesTheTorrentAndRunsToCompletion) {
  // Each of the three files is 1 << 33 bytes (8 GiB), so sizes and their sum do not fit in 32
  // bits.
  E().AddTorrent(m_torrent, "Title", 0xAB, {{"", "one.bin"}, {"sub", "two.bin"}, {"sub/deep", "three.bin"}}, 1LL << 33);
  const uint64_t id = Torrent("folder", {0, 2, 9});
  ASSERT_NE(id, 0u);
  tavmTask* t = Task(id);
  std::string hash;
  // The scripted hash is the byte 0xAB twenty times over, which as text is 40 upper-case hex
  // digits.
  for (int i = 0; i < 20; ++i) hash += "AB";
  EXPECT_EQ(tavm_text(t->m_param->info_hash), hash);
  EXPECT_EQ(t->m_param->select_count, 2);  // index 9 is not in the torrent
  ASSERT_EQ(t->m_files.size(), 3u);
  EXPECT_EQ(t->m_files[1].file_name, "sub/two.bin");
  EXPECT_EQ(t->m_files[2].file_name, "sub/deep/three.bin");
  // The offset is a number apart from the file's place in m_files: the file at index 2 has offset
  // 102, while selections use the index.
  EXPECT_EQ(t->m_files[2].file_offset, 102);
  // Files 0 and 2 count, twice 1 << 33; the deselected file 1 adds nothing to the task's size.
  EXPECT_EQ(t->m_fileSize, 2ull << 33);
  // The task's url now names the copy in its own folder, not the torrent it was created from.
  EXPECT_EQ(tavm_text(t->m_param->url), m_dl + "/folder/t.torrent");
  EXPECT_EQ(fsys_read_file(m_dl + "/folder/t.torrent"), "d4:infod4:name1:xee");
  ASSERT_EQ(State(id), TAVM_STATE_RUNNING);
  {
    // Live gives a pointer into the engine's shared state, so it is read under the lock. The block
    // ends the lock before the next manager call.
    auto lock = E().Lock();
    ASSERT_NE(E().Live(id), nullptr);
    // The engine is told which files to leave out: of indexes 0 to 2, the selection {0, 2} leaves
    // 1.
    EXPECT_EQ(E().Live(id)->deselected, std::vector<uint32_t>{1});
    EXPECT_EQ(E().Live(id)->folder, m_dl + "/folder");
  }
  // The same torrent again is a duplicate.
  int32_t rc = 0;
  Torrent("again", {0}, &rc);
  EXPECT_EQ(rc, TAVM_ERR_SAME_SOURCE);
  E().SetStatus(id, 2, 1ull << 33, 1ull << 33);
  m_manager->update();
  EXPECT_EQ(State(id), TAVM_STATE_COMPLETED);
  // Completion also takes the task out of the engine.
  EXPECT_EQ(E().LiveCount(), 0);
}

TEST_F(TorrentTest, HashIsTheRecordsOrTheTorrents) {
  E().AddTorrent(m_torrent, "", 0x01, {{"", "f"}}, 1);
  const uint64_t id = Torrent("x", {0});
  // Each byte gives two digits, so 0x01 keeps its leading zero and the text stays 40 long.
  EXPECT_EQ(tavm_text(Task(id)->m_param->info_hash), "0101010101010101010101010101010101010101");
}

TEST_F(TorrentTest, EmptySelectionFailsAtTheFirstUpdate) {
  E().AddTorrent(m_torrent, "T", 0x02, {{"", "a"}, {"", "b"}}, 10);
  // The start's own refresh is the first update.
  const uint64_t id = Torrent("sel", {});
  // The create itself succeeds and returns an id; the failure shows in the task's state, and the
  // engine is left with no task.
  EXPECT_EQ(State(id), TAVM_STATE_FAILED);
  EXPECT_EQ(E().LiveCount(), 0);
}

TEST_F(TorrentTest, SelectionChangeReachesTheEngineAndTotals) {
  E().AddTorrent(m_torrent, "T", 0x03, {{"", "a"}, {"", "b"}, {"", "c"}}, 10);
  const uint64_t id = Torrent("chg", {0});
  // Index 7 is not among the three files and is dropped without an error, which leaves two files
  // of 10 bytes and a total of 20.
  EXPECT_EQ(m_manager->change_xz_SubTask(id, {1, 2, 7}), 0);
  EXPECT_EQ(Task(id)->m_param->select_count, 2);
  EXPECT_EQ(Task(id)->m_fileSize, 20u);
  EXPECT_EQ(Task(id)->m_files[0].is_select, 0);
  auto lock = E().Lock();
  // The fake engine's lists add up over the task's life: 1 and 2 were deselected at the create, 0
  // by the change.
  EXPECT_EQ(E().Live(id)->deselected, (std::vector<uint32_t>{1, 2, 0}));
  EXPECT_EQ(E().Live(id)->selected, (std::vector<uint32_t>{1, 2}));
}

struct BadTorrentCase {
  const char* sub;
  const char* name;
};
// Rows that climb out, name the folder itself or its parent, start at the root, hold an empty
// component or have no file name.
const BadTorrentCase kBadTorrents[] = {
    {"..", "evil"}, {"a/../..", "evil"}, {"", ".."}, {"", "."}, {"/abs", "evil"}, {"a//b", "x"}, {"", ""},
};
class TorrentPaths : public TorrentTest, public ::testing::WithParamInterface<BadTorrentCase> {};
TEST_P(TorrentPaths, ComponentsThatLeaveTheFolderAreRefused) {
  // The first file is fine, so one bad path is enough to refuse the whole torrent.
  E().AddTorrent(m_torrent, "T", 0x04, {{"ok", "fine"}, {GetParam().sub, GetParam().name}}, 1);
  int32_t rc = 0;
  EXPECT_EQ(Torrent("bad", {0, 1}, &rc), 0u);
  EXPECT_EQ(rc, TAVM_ERR_NO_MEMORY);
  // The refusal leaves neither a folder on disk nor a task in the manager.
  EXPECT_FALSE(fsys_exists(m_dl + "/bad"));
  EXPECT_EQ(m_manager->getTaskCount(), 0);
}
INSTANTIATE_TEST_SUITE_P(All, TorrentPaths, ::testing::ValuesIn(kBadTorrents));

TEST_F(TorrentTest, WithoutAFolderNameItIsNamedAfterTitleElseHash) {
  E().AddTorrent(m_torrent, "My Title", 0x05, {{"", "a"}}, 1);
  const uint64_t a = Torrent("", {0});
  EXPECT_EQ(Task(a)->recordFileName(), "My Title");
  const std::string t2 = m_dir.file("u.torrent");
  fsys_write_file(t2, "x");
  // ".." cannot name a folder, so the name falls back to the hash. Path and hash differ from the
  // first torrent's, or the create would end as a duplicate.
  E().AddTorrent(t2, "..", 0x06, {{"", "b"}}, 1);
  tavm_create_task_param* p = Record(TAVM_KIND_TORRENT, t2);
  uint64_t b = 0;
  ASSERT_EQ(Create(p, &b), 0);
  EXPECT_EQ(Task(b)->recordFileName(), "0606060606060606060606060606060606060606");
  EXPECT_TRUE(fsys_exists(m_dl + "/0606060606060606060606060606060606060606/u.torrent"));
  EXPECT_TRUE(CanariesIntact());
}

TEST_F(TorrentTest, FailedCopyFailsTheCreateAndRemovesItsFolder) {
  // The source is a folder: the copy fails.
  const std::string src = m_dir.file("dir.torrent");
  ::mkdir(src.c_str(), 0700);
  // The summary is scripted for the folder's path as well, so the create gets past reading the
  // torrent and fails at the copy.
  E().AddTorrent(src, "T", 0x07, {{"", "a"}}, 1);
  tavm_create_task_param* p = Record(TAVM_KIND_TORRENT, src, "copyfail");
  EXPECT_EQ(Create(p), TAVM_ERR_MKDIR);
  // The folder made for the task goes away again when the copy fails.
  EXPECT_FALSE(fsys_exists(m_dl + "/copyfail"));
  // A source that already is the target is no failure.
  const std::string folder = m_dl + "/inplace";
  ::mkdir(folder.c_str(), 0700);
  fsys_write_file(folder + "/in.torrent", "tor");
  E().AddTorrent(folder + "/in.torrent", "T", 0x08, {{"", "a"}}, 1);
  p = Record(TAVM_KIND_TORRENT, folder + "/in.torrent", "inplace");
  uint64_t id = 0;
  ASSERT_EQ(Create(p, &id), 0);
  // The existing folder made the name step to "inplace(1)"; the copy lands there.
  EXPECT_EQ(fsys_read_file(m_dl + "/" + Task(id)->recordFileName() + "/in.torrent"), "tor");
}

TEST_F(TorrentTest, TorrentFoldersConflictOnlyOnTheWholeName) {
  E().AddTorrent(m_torrent, "T", 0x09, {{"", "a"}}, 1);
  const std::string t2 = m_dir.file("v.torrent");
  fsys_write_file(t2, "v");
  E().AddTorrent(t2, "T", 0x0A, {{"", "a"}}, 1);
  const uint64_t a = Torrent("abcd", {0});
  // "abc" is the start of "abcd", which already exists; a comparison by prefix would step to
  // "abc(1)". The hashes differ, so the second torrent is no duplicate.
  tavm_create_task_param* p = Record(TAVM_KIND_TORRENT, t2, "abc");
  uint64_t b = 0;
  ASSERT_EQ(Create(p, &b), 0);
  EXPECT_EQ(Task(a)->recordFileName(), "abcd");
  EXPECT_EQ(Task(b)->recordFileName(), "abc");
}

// ---- Removal stays inside the task ----

TEST_F(TorrentTest, DestroyRemovesTheTorrentFolderAndNotWhatALinkPointsTo) {
  E().AddTorrent(m_torrent, "T", 0x0B, {{"", "a"}}, 1);
  const uint64_t id = Torrent("tor", {0});
  const std::string outside = m_dir.file("outside");
  ::mkdir(outside.c_str(), 0700);
  fsys_write_file(outside + "/keep", "k");
  // The link lies inside the folder that is removed. The removal has to delete the link itself;
  // following it would delete outside/keep.
  ASSERT_EQ(::symlink(outside.c_str(), (m_dl + "/tor/link").c_str()), 0);
  EXPECT_EQ(m_manager->destroyTask(id), 0);
  EXPECT_FALSE(fsys_exists(m_dl + "/tor"));
  EXPECT_EQ(fsys_read_file(outside + "/keep"), "k");
  EXPECT_TRUE(CanariesIntact());
}

TEST_F(ManagerTest, DestroyOfASingleFileTaskNeverRemovesAFolder) {
  const uint64_t file = Url("http://h/f", "f.bin");
  fsys_write_file(m_dl + "/f.bin", "x");
  EXPECT_EQ(m_manager->destroyTask(file), 0);
  EXPECT_FALSE(fsys_exists(m_dl + "/f.bin"));
  // A folder that took the task's name after it was made stays.
  const uint64_t dir = Url("http://h/d", "d.bin");
  ::mkdir((m_dl + "/d.bin").c_str(), 0700);
  fsys_write_file(m_dl + "/d.bin/inner", "i");
  // The call still succeeds: the task goes, and the folder with its content stays.
  EXPECT_EQ(m_manager->destroyTask(dir), 0);
  EXPECT_EQ(fsys_read_file(m_dl + "/d.bin/inner"), "i");
  // A task without a name (the engine never named it) removes nothing.
  const uint64_t unnamed = Url("http://h/u");
  EXPECT_EQ(m_manager->destroyTask(unnamed), 0);
  EXPECT_TRUE(CanariesIntact());
  // An empty name joined to the download folder gives the folder itself, so that path must not be
  // among those the engine was told to clear.
  for (const std::string& p : E().Cleared()) EXPECT_NE(p, m_dl);
}

}  // namespace

namespace {

using tavm_test::ManagerTest;

struct HostileName {
  const char* what;
  // A std::string and not a const char*, so that the row with a NUL keeps all its 7 bytes.
  std::string name;    // as the host sent it
  std::string stored;  // the task's file name after create ("" no name: the engine names it)
};
// Leading dots are dropped, then slashes and control bytes become "_": "../../etc/passwd" loses
// its first ".." and turns into "_.._etc_passwd". The inner ".." may stay, since without slashes
// it is part of one component.
const HostileName kHostile[] = {
    {"dot", ".", ""},
    {"dot dot", "..", ""},
    {"leading dots", "..hidden.txt", "hidden.txt"},
    {"NUL inside", std::string("a\0b.txt", 7), "a_b.txt"},
    {"control byte", "a\x01" "b.txt", "a_b.txt"},
    {"slashes", "../../etc/passwd", "_.._etc_passwd"},
};
class HostileNames : public ManagerTest, public ::testing::WithParamInterface<HostileName> {};
TEST_P(HostileNames, StayInsideTheDownloadFolderAndDestroyOnlyTheirFile) {
  tavm_create_task_param given;
  given.type = TAVM_KIND_URL;
  const std::string url = "http://h/x";
  // The fields point into strings of this test with explicit sizes, so they must live until
  // tavm_CreateParamDup below has made its copy.
  given.url = tavm_str{const_cast<char*>(url.data()), url.size()};
  given.download_path = tavm_str{const_cast<char*>(m_dl.data()), m_dl.size()};
  given.file_name = tavm_str{const_cast<char*>(GetParam().name.data()), GetParam().name.size()};
  uint64_t id = 0;
  ASSERT_EQ(m_manager->createTask(tavm_CreateParamDup(&given), &id, 0), 0) << GetParam().what;
  EXPECT_EQ(FileName(id), GetParam().stored) << GetParam().what;
  // The file is written after the create; earlier it would have made the name step to "(1)".
  if (!GetParam().stored.empty())
    fsys_write_file(m_dl + "/" + GetParam().stored, "own");
  EXPECT_EQ(m_manager->destroyTask(id), 0);
  if (!GetParam().stored.empty()) {
    EXPECT_FALSE(fsys_exists(m_dl + "/" + GetParam().stored));
  }
  EXPECT_TRUE(CanariesIntact()) << GetParam().what;
  // For the rows without a name, the destroy must leave the download folder itself in place.
  EXPECT_TRUE(fsys_exists(m_dl));
}
INSTANTIATE_TEST_SUITE_P(All, HostileNames, ::testing::ValuesIn(kHostile));

TEST_F(ManagerTest, LongUtf8NameIsCutToAComponent) {
  std::string name;
  while (name.size() < 300) name += "\xE6\x96\x87";  // 文
  // The loop stops at 300 bytes, 100 characters of three bytes, so the name has 304. Within 255 at
  // most 83 whole characters fit before ".txt" (249 + 4 = 253).
  name += ".txt";
  tavm_create_task_param given;
  const std::string url = "http://h/long";
  given.url = tavm_str{const_cast<char*>(url.data()), url.size()};
  given.download_path = tavm_str{const_cast<char*>(m_dl.data()), m_dl.size()};
  given.file_name = tavm_str{const_cast<char*>(name.data()), name.size()};
  uint64_t id = 0;
  ASSERT_EQ(m_manager->createTask(tavm_CreateParamDup(&given), &id, 0), 0);
  const std::string stored = FileName(id);
  EXPECT_LE(stored.size(), 255u);
  EXPECT_EQ(stored.substr(stored.size() - 4), ".txt");
  fsys_write_file(m_dl + "/" + stored, "x");  // a real component on disk
  EXPECT_EQ(fsys_read_file(m_dl + "/" + stored), "x");
}

}  // namespace

namespace {

TEST_F(TorrentTest, RenameMovesTheFolderAndItsTorrentCopy) {
  E().AddTorrent(m_torrent, "T", 0x0C, {{"", "a"}}, 1);
  const uint64_t id = Torrent("before", {0});
  E().SetStatus(id, 2, 1, 1);
  fsys_write_file(m_dl + "/before/a", "data");
  m_manager->update();
  ASSERT_EQ(State(id), TAVM_STATE_COMPLETED);
  ::mkdir((m_dl + "/after").c_str(), 0700);  // the wanted name is taken on disk
  EXPECT_EQ(m_manager->renameForWhenFinishTask(id, "after"), 0);
  EXPECT_EQ(Task(id)->recordFileName(), "after(1)");
  // The url holds the path of the torrent copy, so it has to move along with the folder.
  EXPECT_EQ(tavm_text(Task(id)->m_param->url), m_dl + "/after(1)/t.torrent");
  EXPECT_EQ(fsys_read_file(m_dl + "/after(1)/a"), "data");
  EXPECT_FALSE(fsys_exists(m_dl + "/before"));
  EXPECT_TRUE(CanariesIntact());
}

}  // namespace

namespace {

TEST_F(TorrentTest, DeletedCompletedFileIsDeselectedAndCompletionWaitsForEveryFile) {
  E().AddTorrent(m_torrent, "T", 0x0D, {{"", "a"}, {"", "b"}}, 10);
  const uint64_t id = Torrent("parts", {0, 1});
  {
    // The lock covers the direct changes to the engine's task and ends with the block, before the
    // update reads them.
    auto lock = E().Lock();
    fake_engine::Task* t = E().Live(id);
    ASSERT_NE(t, nullptr);
    t->files[0].info.status = 2;
    t->files[0].info.downloadedBytes = 10;
    t->info.status = 2;  // the engine calls the torrent complete while b still runs
  }
  // File a must be on disk before this update, or it would already be taken for deleted, as it is
  // after the unlink.
  fsys_write_file(m_dl + "/parts/a", "0123456789");
  m_manager->update();
  // The task's end is judged by its files: a is complete, b is not, so the engine's word for the
  // whole torrent is not enough.
  EXPECT_EQ(State(id), TAVM_STATE_RUNNING);
  EXPECT_EQ(Task(id)->m_files[0].state, TAVM_STATE_COMPLETED);
  EXPECT_EQ(Task(id)->m_downloadSize, 10u);
  ::unlink((m_dl + "/parts/a").c_str());
  m_manager->update();
  // The update finds the completed file gone, deselects it and sets its progress back to 0.
  EXPECT_EQ(Task(id)->m_files[0].is_select, 0);
  EXPECT_EQ(Task(id)->m_files[0].download_size, 0u);
}

}  // namespace

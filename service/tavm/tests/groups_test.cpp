// Group tasks: create and combine, the members' scheduling, the group's derived state,
// selection, and removal of the group folder.
#include <sys/stat.h>
#include <unistd.h>

#include "manager_fixture.h"

namespace {

using tavm_test::EventCount;
using tavm_test::Events;
using tavm_test::ManagerTest;

class GroupTest : public ManagerTest {
 protected:
  // A group named name in the download folder with one member per URL (kind 0, or 2
  // for "ed2k" links, 1 for ".torrent" paths).
  int32_t Group(const std::string& name, const std::vector<std::string>& urls, uint64_t* id = nullptr) {
    std::vector<tavm_create_task_param> members(urls.size());
    for (size_t i = 0; i < urls.size(); ++i) {
      members[i].type = urls[i].rfind("ed2k", 0) == 0 ? TAVM_KIND_ED2K
                        : urls[i].find(".torrent") != std::string::npos ? TAVM_KIND_TORRENT
                                                                        : TAVM_KIND_URL;
      members[i].url.data = const_cast<char*>(urls[i].c_str());
      members[i].url.len = urls[i].size();
    }
    tavm_create_group_task_param p;
    p.name.data = const_cast<char*>(name.c_str());
    p.name.len = name.size();
    p.path.data = const_cast<char*>(m_dl.c_str());
    p.path.len = m_dl.size();
    p.count = static_cast<int32_t>(members.size());
    p.tasks = members.data();
    uint64_t got = 0;
    const int32_t rc = m_manager->createTask(tavm_GroupParamDup(&p), &got);
    if (id != nullptr)
      *id = got;
    return rc;
  }
  std::vector<tavmTask*> Members(uint64_t group) {
    std::vector<tavmTask*>* m = m_manager->groupMembers(group);
    return m != nullptr ? *m : std::vector<tavmTask*>();
  }
  int Running(uint64_t group) {
    int n = 0;
    for (tavmTask* m : Members(group)) n += m->m_state == TAVM_STATE_RUNNING ? 1 : 0;
    return n;
  }
};

TEST_F(GroupTest, DuplicateMemberIsDroppedAndTheRestRunThreeAtATime) {
  Url("http://h/dup");
  uint64_t g = 0;
  ASSERT_EQ(Group("grp", {"http://h/1", "http://h/dup", "http://h/2", "http://h/3", "http://h/4", "http://h/5"}, &g), 0);
  EXPECT_EQ(Members(g).size(), 5u);
  EXPECT_EQ(State(g), TAVM_STATE_RUNNING);
  EXPECT_EQ(Running(g), 3);
  EXPECT_EQ(Task(g)->getFullName(-1), m_dl + "/grp");
  for (tavmTask* m : Members(g)) EXPECT_EQ(m->downloadPath(), m_dl + "/grp");
  // Members raise no events of their own and are not top-level tasks.
  for (tavmTask* m : Members(g)) {
    EXPECT_EQ(EventCount(m->m_id, TAVM_EVENT_RUNNING), 0);
    EXPECT_EQ(Task(m->m_id), nullptr);
  }
  // A finished member starts the next waiting one.
  tavmTask* first = Members(g)[0];
  E().SetStatus(first->m_id, 2, 1, 1);
  m_manager->update();
  EXPECT_EQ(first->m_state, TAVM_STATE_COMPLETED);
  EXPECT_EQ(Running(g), 3);
  EXPECT_EQ(Members(g)[3]->m_state, TAVM_STATE_RUNNING);
  // The same URL in a group is a duplicate of another kind.
  EXPECT_EQ(Create(Record(TAVM_KIND_URL, "http://h/1")), TAVM_ERR_SAME_IN_GROUP);
  tavm_group_subtask_list* all = m_manager->getGroupTaskList(g, 0);
  ASSERT_NE(all, nullptr);
  EXPECT_EQ(all->count, 5u);
  EXPECT_EQ(tavm_text(all->items[1].url), "http://h/2");
  tavm_free_group_task_info(all);
  tavm_group_subtask_list* two = m_manager->getGroupTaskList(g, 2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->count, 2u);
  tavm_free_group_task_info(two);
  EXPECT_EQ(m_manager->getGroupTaskList(first->m_id, 0), nullptr);
}

TEST_F(GroupTest, AllDuplicatesRefuseAndRemoveOnlyANewFolder) {
  Url("http://h/a");
  const uint64_t next = m_manager->nextTaskId();
  EXPECT_EQ(Group("fresh", {"http://h/a"}), TAVM_ERR_SAME_SOURCE);
  EXPECT_FALSE(fsys_exists(m_dl + "/fresh"));
  EXPECT_EQ(m_manager->nextTaskId(), next);  // no id consumed
  // A folder that was there before the create stays, with what it holds.
  ::mkdir((m_dl + "/old").c_str(), 0700);
  fsys_write_file(m_dl + "/old/keep", "k");
  EXPECT_EQ(Group("old", {"http://h/a"}), TAVM_ERR_SAME_SOURCE);
  EXPECT_EQ(fsys_read_file(m_dl + "/old/keep"), "k");
  // Names that clean to nothing never make the download folder the group's.
  EXPECT_EQ(Group("..", {"http://h/z"}), TAVM_ERR_ARGUMENT);
  EXPECT_TRUE(CanariesIntact());
  // Members of other kinds are left out of the copy.
  EXPECT_EQ(Group("kinds", {"x.torrent"}), TAVM_ERR_SAME_SOURCE);
}

TEST_F(GroupTest, FullRunningLimitQueuesTheGroup) {
  m_manager->setMaxRunning(1);
  const uint64_t solo = Url("http://h/solo");
  uint64_t g = 0;
  ASSERT_EQ(Group("q", {"http://h/1", "http://h/2"}, &g), 0);
  EXPECT_EQ(State(g), TAVM_STATE_QUEUED);
  EXPECT_EQ(Running(g), 0);
  E().SetStatus(solo, 2, 1, 1);
  m_manager->update();
  EXPECT_EQ(State(g), TAVM_STATE_RUNNING);
  // Members run under the group's own slot.
  EXPECT_EQ(Running(g), 2);
}

struct GroupStateCase {
  std::vector<int32_t> engine;  // engine status per member (-1: stopped by the user)
  int32_t state;
};
const GroupStateCase kGroupStates[] = {
    {{2, 2}, TAVM_STATE_COMPLETED},
    {{2, 3}, TAVM_STATE_PAUSED},
    {{3, 3}, TAVM_STATE_FAILED},
    {{1, 2}, TAVM_STATE_RUNNING},
    {{3, -1}, TAVM_STATE_RUNNING},  // the failure dispatches the paused member
    {{-1, -1}, TAVM_STATE_PAUSED},
    {{2, -1}, TAVM_STATE_RUNNING},
};
class GroupStates : public GroupTest, public ::testing::WithParamInterface<GroupStateCase> {};
TEST_P(GroupStates, DerivedFromTheSelectedMembers) {
  uint64_t g = 0;
  ASSERT_EQ(Group("s", {"http://h/1", "http://h/2"}, &g), 0);
  std::vector<tavmTask*> members = Members(g);
  for (size_t i = 0; i < members.size(); ++i) {
    const int32_t s = GetParam().engine[i];
    if (s < 0) {
      members[i]->cleanTask(false);
    } else {
      E().SetStatus(members[i]->m_id, s, 10, s == 2 ? 10 : 3);
    }
  }
  m_manager->update();
  EXPECT_EQ(State(g), GetParam().state);
  if (GetParam().engine[0] >= 0 && GetParam().engine[1] >= 0) {
    EXPECT_EQ(Task(g)->m_fileSize, 20u);
  }
}
INSTANTIATE_TEST_SUITE_P(All, GroupStates, ::testing::ValuesIn(kGroupStates));

TEST_F(GroupTest, SelectionStartsAndPausesMembersAndNeverDispatchesDeselectedOnes) {
  m_manager->setMaxRunning(5);
  uint64_t g = 0;
  ASSERT_EQ(Group("sel", {"http://h/1", "http://h/2", "http://h/3", "http://h/4"}, &g), 0);
  std::vector<tavmTask*> m = Members(g);
  ASSERT_EQ(Running(g), 3);
  // Keep 1 and 4: 2 and 3 pause and free their slots, 4 starts.
  m_manager->changeGroupSubTaskSelect(g, {m[0]->m_id, m[3]->m_id});
  EXPECT_EQ(m[1]->m_state, TAVM_STATE_PAUSED);
  EXPECT_EQ(m[1]->m_files[0].is_select, 0);
  EXPECT_EQ(m[3]->m_state, TAVM_STATE_RUNNING);
  EXPECT_EQ(Running(g), 2);
  // A finished member does not start a deselected one.
  E().SetStatus(m[0]->m_id, 2, 1, 1);
  m_manager->update();
  EXPECT_EQ(m[1]->m_state, TAVM_STATE_PAUSED);
  EXPECT_EQ(m[2]->m_state, TAVM_STATE_PAUSED);
  // Deselecting every member fails the running group at its next update.
  m_manager->changeGroupSubTaskSelect(g, {12345});
  m_manager->update();
  EXPECT_EQ(State(g), TAVM_STATE_FAILED);
}

TEST_F(GroupTest, CombineTakesUrlAndEd2kTasksOnly) {
  const uint64_t a = Url("http://h/a", "a.bin");
  uint64_t e = 0, mag = 0;
  ASSERT_EQ(Create(Record(TAVM_KIND_ED2K, "ed2k://|file|e|1|EH|/"), &e), 0);
  ASSERT_EQ(Create(Record(TAVM_KIND_MAGNET, "magnet:?xt=urn:btih:MH"), &mag), 0);
  m_manager->stopTask(a);
  tavm_combine_group_task_param p;
  uint64_t ids[] = {e, mag, a, 999};
  p.task_ids = ids;
  p.count = 4;
  p.name.data = const_cast<char*>("combined");
  p.name.len = 8;
  p.path.data = const_cast<char*>(m_dl.c_str());
  p.path.len = m_dl.size();
  uint64_t g = 0;
  ASSERT_EQ(m_manager->createTask(tavm_CombineParamDup(&p), &g), 0);
  std::vector<tavmTask*> members = Members(g);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0]->m_id, e);
  EXPECT_EQ(members[1]->m_id, a);
  EXPECT_NE(Task(mag), nullptr);  // the magnet stays top-level
  EXPECT_EQ(Task(a), nullptr);
  EXPECT_EQ(members[1]->m_groupId, g);
  // Members keep their folders.
  EXPECT_EQ(members[1]->downloadPath(), m_dl);
  // They come back as members after a restart.
  Restart();
  ASSERT_EQ(Members(g).size(), 2u);
  EXPECT_EQ(m_manager->getTaskCount(), 1);  // the magnet is never stored
}

TEST_F(GroupTest, DestroyRemovesMembersAndTheEmptyGroupFolderOnly) {
  uint64_t g = 0;
  ASSERT_EQ(Group("gone", {"http://h/1"}, &g), 0);
  tavmTask* member = Members(g)[0];
  member->m_files[0].file_name = "m.bin";
  fsys_write_file(m_dl + "/gone/m.bin", "x");
  EXPECT_EQ(m_manager->destroyTask(g), 0);
  EXPECT_FALSE(fsys_exists(m_dl + "/gone"));
  EXPECT_EQ(m_manager->getTaskCount(), 0);
  // A group folder holding someone else's file stays.
  ASSERT_EQ(Group("kept", {"http://h/2"}, &g), 0);
  fsys_write_file(m_dl + "/kept/other", "o");
  EXPECT_EQ(m_manager->destroyTask(g), 0);
  EXPECT_EQ(fsys_read_file(m_dl + "/kept/other"), "o");
  EXPECT_TRUE(CanariesIntact());
  Restart();
  EXPECT_EQ(m_manager->getTaskCount(), 0);
}

TEST_F(GroupTest, StopTrashAndAccelerationReachTheMembers) {
  uint64_t g = 0;
  ASSERT_EQ(Group("ops", {"http://h/1", "http://h/2"}, &g), 0);
  EXPECT_EQ(m_manager->rubbishTask(g), 0);
  for (tavmTask* m : Members(g)) {
    EXPECT_EQ(m->m_inRubbish, 1);
    EXPECT_EQ(m->m_state, TAVM_STATE_PAUSED);
  }
  EXPECT_EQ(m_manager->recoverTask(g), 0);
  for (tavmTask* m : Members(g)) EXPECT_EQ(m->m_inRubbish, 0);
  EXPECT_EQ(m_manager->checkTryAccelerate(g), TAVM_ERR_KIND);
  EXPECT_EQ(m_manager->tryAccelerateTimeUp(g), 0);
  EXPECT_EQ(m_manager->startVipAccelerate(g), 0);
  EXPECT_EQ(E().LiveCount(), 0);
  // Operations on a member id find nothing.
  EXPECT_EQ(m_manager->stopTask(Members(g)[0]->m_id), TAVM_ERR_NO_TASK);
}

}  // namespace

namespace {

TEST_F(GroupTest, RunningMembersKeepTheirProgressAcrossARestart) {
  uint64_t g = 0;
  ASSERT_EQ(Group("prog", {"http://h/1"}, &g), 0);
  const uint64_t member = Members(g)[0]->m_id;
  E().SetStatus(member, 1, 1000, 600);
  m_manager->update();
  ASSERT_EQ(Members(g)[0]->m_files[0].download_size, 600u);
  Restart();
  ASSERT_EQ(Members(g).size(), 1u);
  EXPECT_EQ(Members(g)[0]->m_id, member);
  EXPECT_EQ(Members(g)[0]->m_files[0].download_size, 600u);
  EXPECT_EQ(State(g), TAVM_STATE_PAUSED);
}

}  // namespace

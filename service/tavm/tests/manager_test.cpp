// The task manager: ids, create checks and duplicates, the running limit, the states
// the engine drives, the settling of stored states and the tick's store.
#include <unistd.h>

#include "manager_fixture.h"
#include "service/tavm/store/tavmSqlite.h"

namespace {

using tavm_test::EventCount;
using tavm_test::Events;
using tavm_test::ManagerTest;

TEST_F(ManagerTest, IdsStartAtOneAndContinueAfterTheHighestStoredOne) {
  const uint64_t a = Url("http://127.0.0.1/a.bin");
  EXPECT_EQ(a, 1u);
  EXPECT_EQ(Url("http://127.0.0.1/b.bin"), 2u);
  // A refused create takes no id.
  EXPECT_EQ(Create(Record(TAVM_KIND_URL, "http://127.0.0.1/a.bin")), TAVM_ERR_SAME_SOURCE);
  EXPECT_EQ(Url("http://127.0.0.1/c.bin"), 3u);
  Restart();
  EXPECT_EQ(m_manager->getTaskCount(), 3);
  EXPECT_EQ(Url("http://127.0.0.1/d.bin"), 4u);
}

struct CreateCase {
  const char* what;
  int32_t kind;
  const char* url;
  const char* name;
  int32_t rc;
};
// With an existing URL task "http://h/x.zip", an ed2k task, a content-id task and a
// magnet task already in the list.
const CreateCase kCreates[] = {
    {"same URL", TAVM_KIND_URL, "http://h/x.zip", "", TAVM_ERR_SAME_SOURCE},
    {"URL differing in case", TAVM_KIND_URL, "http://h/X.zip", "", 0},
    {"same ed2k hash", TAVM_KIND_ED2K, "ed2k://|file|other.bin|10|AAAA|/", "", TAVM_ERR_SAME_SOURCE},
    {"other ed2k hash", TAVM_KIND_ED2K, "ed2k://|file|a.bin|10|BBBB|/", "", 0},
    {"ed2k without hash beside one without", TAVM_KIND_ED2K, "ed2k://|file|c.bin|", "", 0},
    {"same content id", TAVM_KIND_CID, "0123456789ABCDEF0123456789ABCDEF01234567", "", TAVM_ERR_SAME_SOURCE},
    {"content id the stored one is a prefix of", TAVM_KIND_CID, "0123456789ABCDEF0123456789ABCDEF012345678", "", 0},
    {"same magnet hash", TAVM_KIND_MAGNET, "magnet:?xt=urn:btih:HASH1&dn=x", "", TAVM_ERR_SAME_SOURCE},
    {"magnet without hash", TAVM_KIND_MAGNET, "magnet:?dn=x", "", 0},
    {"blocked suffix in capitals", TAVM_KIND_URL, "http://h/y", "y.EXE", TAVM_ERR_SUFFIX},
    {"name without suffix", TAVM_KIND_URL, "http://h/z", "z", 0},
    {"kind 5", 5, "http://h/k", "", TAVM_ERR_ARGUMENT},
    {"content id without its text", TAVM_KIND_CID, "", "", TAVM_ERR_ARGUMENT},
};

class ManagerCreate : public ManagerTest, public ::testing::WithParamInterface<CreateCase> {};
TEST_P(ManagerCreate, ChecksAndDuplicates) {
  tavm_set_config_param config;
  m_manager->setConfig(config, {"exe"});
  Url("http://h/x.zip");
  ASSERT_EQ(Create(Record(TAVM_KIND_ED2K, "ed2k://|file|e.bin|10|AAAA|/")), 0);
  ASSERT_EQ(Create(Record(TAVM_KIND_ED2K, "ed2k://|file|d.bin|")), 0);
  ASSERT_EQ(Create(Record(TAVM_KIND_CID, "0123456789ABCDEF0123456789ABCDEF01234567")), 0);
  ASSERT_EQ(Create(Record(TAVM_KIND_MAGNET, "magnet:?xt=urn:btih:HASH1")), 0);
  const int before = m_manager->getTaskCount();
  EXPECT_EQ(Create(Record(GetParam().kind, GetParam().url, GetParam().name)), GetParam().rc) << GetParam().what;
  EXPECT_EQ(m_manager->getTaskCount(), before + (GetParam().rc == 0 ? 1 : 0));
}
INSTANTIATE_TEST_SUITE_P(All, ManagerCreate, ::testing::ValuesIn(kCreates));

TEST_F(ManagerTest, DisabledKindIsRefused) {
  tavm_set_config_param config;
  config.type_enabled[TAVM_KIND_URL] = 0;
  m_manager->setConfig(config, {});
  EXPECT_EQ(Create(Record(TAVM_KIND_URL, "http://h/a")), TAVM_ERR_KIND);
  EXPECT_EQ(Create(Record(TAVM_KIND_ED2K, "ed2k://|file|a|1|H|/")), 0);
}

TEST_F(ManagerTest, NewTasksRunUpToTheMaximumAndMagnetsAlways) {
  m_manager->setMaxRunning(2);
  const uint64_t a = Url("http://h/a"), b = Url("http://h/b"), c = Url("http://h/c");
  EXPECT_EQ(State(a), TAVM_STATE_RUNNING);
  EXPECT_EQ(State(b), TAVM_STATE_RUNNING);
  EXPECT_EQ(State(c), TAVM_STATE_QUEUED);
  uint64_t mag = 0;
  ASSERT_EQ(Create(Record(TAVM_KIND_MAGNET, "magnet:?xt=urn:btih:M1"), &mag), 0);
  EXPECT_EQ(State(mag), TAVM_STATE_RUNNING);
  EXPECT_EQ(m_manager->getRunningTaskCount(), 3);
  // A paused task started while the maximum is reached is queued.
  m_manager->stopTask(a);
  EXPECT_EQ(State(a), TAVM_STATE_PAUSED);
  m_manager->autoStartOrStop();
  EXPECT_EQ(State(c), TAVM_STATE_QUEUED);  // the magnet holds a slot
  m_manager->startTask(a);
  EXPECT_EQ(State(a), TAVM_STATE_QUEUED);
}

TEST_F(ManagerTest, PrioritiesOrderTheLimitBothWays) {
  m_manager->setMaxRunning(4);
  std::vector<uint64_t> ids;
  for (int i = 0; i < 4; ++i) ids.push_back(Url("http://h/p" + std::to_string(i)));
  const int32_t prio[4] = {5, 1, 5, 3};
  for (int i = 0; i < 4; ++i) m_manager->setPriority(ids[i], prio[i]);
  // Lowering the maximum queues the highest values first, ties by ascending id.
  m_manager->setMaxRunning(2);
  m_manager->autoStartOrStop();
  EXPECT_EQ(State(ids[0]), TAVM_STATE_QUEUED);
  EXPECT_EQ(State(ids[2]), TAVM_STATE_QUEUED);
  EXPECT_EQ(State(ids[1]), TAVM_STATE_RUNNING);
  EXPECT_EQ(State(ids[3]), TAVM_STATE_RUNNING);
  // Raising it starts the lowest values first: id 0 (5) before id 2 (5) by id.
  m_manager->setMaxRunning(3);
  m_manager->autoStartOrStop();
  EXPECT_EQ(State(ids[0]), TAVM_STATE_RUNNING);
  EXPECT_EQ(State(ids[2]), TAVM_STATE_QUEUED);
}

// The running-limit pass walks the list once whatever its length: among many finished
// or queued tasks one create, one pause or one change of the maximum costs a few walks
// (the pass's count and one recount per task it really starts), not one per task. And
// the call writes the store once, however many tasks it saved: each commit waits for
// the disk.
enum class ListOp { kCreate, kPause, kRaiseMaximum, kLowerMaximum };
struct WalkCase {
  const char* what;
  ListOp op;
  int32_t others_state;  // the state of the many other tasks
  uint64_t max_walks;
  int32_t running_after;
  uint64_t commits;
};
const WalkCase kWalks[] = {
    {"create among finished tasks", ListOp::kCreate, TAVM_STATE_COMPLETED, 1, 1, 1},
    {"pause among finished tasks", ListOp::kPause, TAVM_STATE_COMPLETED, 1, 0, 1},
    {"create among queued tasks", ListOp::kCreate, TAVM_STATE_QUEUED, 1, 1, 1},
    {"pause among queued tasks", ListOp::kPause, TAVM_STATE_QUEUED, 2, 1, 1},
    {"raise the maximum over queued tasks", ListOp::kRaiseMaximum, TAVM_STATE_QUEUED, 4, 4, 1},
    {"lower the maximum among queued tasks", ListOp::kLowerMaximum, TAVM_STATE_QUEUED, 1, 0, 1},
};
class ManagerLongList : public ManagerTest, public ::testing::WithParamInterface<WalkCase> {};
TEST_P(ManagerLongList, RunningLimitPassWalksTheListOnce) {
  const WalkCase& c = GetParam();
  constexpr int kOthers = 300;
  m_manager->setMaxRunning(1);
  const uint64_t first = Url("http://h/first");
  ASSERT_EQ(State(first), TAVM_STATE_RUNNING);
  for (int i = 0; i < kOthers; ++i) {
    const uint64_t id = Url("http://h/other" + std::to_string(i));
    Task(id)->m_state = c.others_state;
  }
  const uint64_t before = m_manager->stateWalks();
  const uint64_t commits_before = m_manager->store()->commits();
  switch (c.op) {
    case ListOp::kCreate: Url("http://h/new"); break;
    case ListOp::kPause: {
      // As the API pauses: the stop and the pass in one scope.
      tavmTaskManager::StoreBatch batch(*m_manager);
      m_manager->stopTask(first);
      m_manager->autoStartOrStop();
      break;
    }
    case ListOp::kRaiseMaximum:
      m_manager->setMaxRunning(4);
      m_manager->autoStartOrStop();
      break;
    case ListOp::kLowerMaximum:
      m_manager->setMaxRunning(0);
      m_manager->autoStartOrStop();
      break;
  }
  const uint64_t walks = m_manager->stateWalks() - before;
  EXPECT_LE(walks, c.max_walks) << c.what;
  EXPECT_EQ(m_manager->store()->commits() - commits_before, c.commits) << c.what;
  // The count the pass carried is the true one.
  EXPECT_EQ(m_manager->getRunningTaskCount(), c.running_after) << c.what;
}
INSTANTIATE_TEST_SUITE_P(All, ManagerLongList, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                           std::string name = info.param.what;
                           for (char& ch : name)
                             if (ch == ' ')
                               ch = '_';
                           return name;
                         });

struct EngineCase {
  int32_t status;
  int32_t state;
  int32_t event;   // reported on the change, -1 none
  bool released;   // the engine task is gone afterwards
};
const EngineCase kEngine[] = {
    {1, TAVM_STATE_RUNNING, -1, false},
    {2, TAVM_STATE_COMPLETED, TAVM_EVENT_COMPLETED, true},
    {3, TAVM_STATE_FAILED, TAVM_EVENT_FAILED, true},
    {4, TAVM_STATE_PAUSED, TAVM_EVENT_PAUSED, true},
    {0, TAVM_STATE_QUEUED, TAVM_EVENT_OTHER, true},
};
class ManagerEngineStates : public ManagerTest, public ::testing::WithParamInterface<EngineCase> {};
TEST_P(ManagerEngineStates, TickTakesTheEngineStatus) {
  const uint64_t id = Url("http://h/s.bin", "s.bin");
  ASSERT_EQ(State(id), TAVM_STATE_RUNNING);
  Events().clear();
  E().SetStatus(id, GetParam().status, 100, GetParam().status == 2 ? 100 : 40);
  m_manager->update();
  EXPECT_EQ(State(id), GetParam().state);
  if (GetParam().event >= 0) {
    EXPECT_EQ(EventCount(id, GetParam().event), 1);
  } else {
    EXPECT_TRUE(Events().empty());
  }
  EXPECT_EQ(E().LiveCount(), GetParam().released ? 0 : 1);
  EXPECT_EQ(Task(id)->m_fileSize, 100u);
  if (GetParam().state == TAVM_STATE_COMPLETED) {
    EXPECT_NE(Task(id)->m_finishTime, 0);
  }
}
// A reader of a running task sees what the engine says now, without waiting for the
// tick, and the change is reported as the tick would report it, once.
TEST_P(ManagerEngineStates, ReadingARunningTaskTakesTheEngineStatus) {
  const uint64_t id = Url("http://h/s.bin", "s.bin");
  ASSERT_EQ(State(id), TAVM_STATE_RUNNING);
  Events().clear();
  E().SetStatus(id, GetParam().status, 100, GetParam().status == 2 ? 100 : 40);
  tavm_task_info* info = m_manager->getTaskInfo(id);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->state, GetParam().state);
  EXPECT_EQ(info->download_size, GetParam().status == 2 ? 100u : 40u);
  tavm_task_info_free(info);
  m_manager->update();
  EXPECT_EQ(State(id), GetParam().state);
  if (GetParam().event >= 0) {
    EXPECT_EQ(EventCount(id, GetParam().event), 1);
  } else {
    EXPECT_TRUE(Events().empty());
  }
  EXPECT_EQ(E().LiveCount(), GetParam().released ? 0 : 1);
}
// Readers on other threads take a followed task's copy. The engine's word reaches it
// through the refresh the first read asks for (asked once until it ran), and a change
// is in the copy before its event is told: a client that reads the task on hearing of
// it never reads the state from before.
tavmTaskManager* g_copyManager = nullptr;
std::vector<int32_t> g_copyStatesAtEvents;
int32_t ReadCopyAtEvent(uint64_t id, int32_t event, tavm_task_info* info) {
  tavm_test::RecordEvent(id, event, info);
  tavm_task_info* copy = nullptr;
  g_copyManager->readCopy(id, &copy);
  g_copyStatesAtEvents.push_back(copy != nullptr ? copy->state : -1);
  tavm_task_info_free(copy);
  return 0;
}
int32_t CopyState(tavmTaskManager& manager, uint64_t id, tavmTaskManager::CopyRead* read = nullptr) {
  tavm_task_info* copy = nullptr;
  const tavmTaskManager::CopyRead r = manager.readCopy(id, &copy);
  if (read != nullptr)
    *read = r;
  const int32_t state = copy != nullptr ? copy->state : -1;
  tavm_task_info_free(copy);
  return state;
}
TEST_P(ManagerEngineStates, AFollowedTasksCopyTakesTheEnginesWordBeforeItIsTold) {
  const uint64_t id = Url("http://h/s.bin", "s.bin");
  tavmTaskManager::CopyRead read{};
  EXPECT_EQ(CopyState(*m_manager, id, &read), -1);
  EXPECT_EQ(read, tavmTaskManager::CopyRead::kNotFollowed);
  tavm_task_info* info = m_manager->getTaskInfo(id);
  ASSERT_NE(info, nullptr);
  m_manager->followTask(*info);
  tavm_task_info_free(info);
  g_copyManager = m_manager.get();
  g_copyStatesAtEvents.clear();
  m_manager->setCallback(&ReadCopyAtEvent);
  Events().clear();
  E().SetStatus(id, GetParam().status, 100, GetParam().status == 2 ? 100 : 40);
  // The copy as the last refresh made it; the first read asks for the engine's word.
  EXPECT_EQ(CopyState(*m_manager, id, &read), TAVM_STATE_RUNNING);
  EXPECT_EQ(read, tavmTaskManager::CopyRead::kTakenRefresh);
  EXPECT_EQ(CopyState(*m_manager, id, &read), TAVM_STATE_RUNNING);
  EXPECT_EQ(read, tavmTaskManager::CopyRead::kTaken) << "asked again before the refresh ran";
  m_manager->refreshFollowed(id);
  EXPECT_EQ(CopyState(*m_manager, id), GetParam().state);
  tavm_task_info* copy = nullptr;
  m_manager->readCopy(id, &copy);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->download_size, GetParam().status == 2 ? 100u : 40u);
  ASSERT_EQ(copy->sub_task_count, 1);
  EXPECT_EQ(tavm_text(copy->sub_tasks[0].file_name), "s.bin");
  EXPECT_EQ(tavm_text(copy->create_param->url), "http://h/s.bin");
  tavm_task_info_free(copy);
  if (GetParam().event >= 0) {
    EXPECT_EQ(EventCount(id, GetParam().event), 1);
    EXPECT_EQ(g_copyStatesAtEvents, std::vector<int32_t>{GetParam().state});
  } else {
    EXPECT_TRUE(Events().empty());
  }
  g_copyManager = nullptr;
}
INSTANTIATE_TEST_SUITE_P(All, ManagerEngineStates, ::testing::ValuesIn(kEngine));

// A followed task that is gone reads as not followed after the next refresh (its
// reader then asks the thread and hears "no task"); so does one nobody read for
// kFollowMs, while one read within that time is kept.
uint64_t g_followNowMs = 1000;
TEST_F(ManagerTest, GoneAndUnreadTasksAreNoLongerFollowed) {
  m_manager->setClockForTest([] { return g_followNowMs; });
  const uint64_t gone = Url("http://h/gone", "gone.bin"), read = Url("http://h/read", "read.bin"),
                 unread = Url("http://h/unread", "unread.bin");
  for (uint64_t id : {gone, read, unread}) {
    tavm_task_info* info = m_manager->getTaskInfo(id);
    ASSERT_NE(info, nullptr);
    m_manager->followTask(*info);
    tavm_task_info_free(info);
  }
  EXPECT_EQ(m_manager->destroyTask(gone), TAVM_OK);
  m_manager->refreshCopies();
  tavmTaskManager::CopyRead how{};
  EXPECT_EQ(CopyState(*m_manager, gone, &how), -1);
  EXPECT_EQ(how, tavmTaskManager::CopyRead::kNotFollowed);
  g_followNowMs += tavmTaskManager::kFollowMs;
  EXPECT_EQ(CopyState(*m_manager, read), TAVM_STATE_RUNNING);
  g_followNowMs += 1;
  m_manager->refreshCopies();
  EXPECT_EQ(CopyState(*m_manager, read), TAVM_STATE_RUNNING);
  EXPECT_EQ(CopyState(*m_manager, unread, &how), -1);
  EXPECT_EQ(how, tavmTaskManager::CopyRead::kNotFollowed);
  EXPECT_EQ(m_manager->followedCount(), 1u);
}

// A finished task's copy reads as finished; the read asks for the look at its file the
// thread's read makes, and the next read sees a file deleted by hand.
TEST_F(ManagerTest, AFinishedTasksCopyAsksForTheLookAtItsFile) {
  const uint64_t id = Url("http://h/f", "f.bin");
  const std::string file = m_dl + "/f.bin";
  fsys_write_file(file, "whole");
  E().SetStatus(id, 2, 5, 5);
  m_manager->update();
  ASSERT_EQ(State(id), TAVM_STATE_COMPLETED);
  tavm_task_info* info = m_manager->getTaskInfo(id);
  ASSERT_NE(info, nullptr);
  m_manager->followTask(*info);
  tavm_task_info_free(info);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  tavmTaskManager::CopyRead how{};
  EXPECT_EQ(CopyState(*m_manager, id, &how), TAVM_STATE_COMPLETED);
  EXPECT_EQ(how, tavmTaskManager::CopyRead::kTakenRefresh);
  m_manager->refreshFollowed(id);
  EXPECT_EQ(CopyState(*m_manager, id), TAVM_STATE_FILE_MISSING);
}

TEST_F(ManagerTest, CompletionStartsTheNextQueuedTask) {
  m_manager->setMaxRunning(1);
  const uint64_t a = Url("http://h/a"), b = Url("http://h/b");
  ASSERT_EQ(State(b), TAVM_STATE_QUEUED);
  E().SetStatus(a, 2, 10, 10);
  m_manager->update();
  EXPECT_EQ(State(a), TAVM_STATE_COMPLETED);
  EXPECT_EQ(State(b), TAVM_STATE_RUNNING);
}

// The engine's word that one of its tasks ended is asked about at once, for the task
// it belongs to only; a word for no task (or told twice) changes nothing.
TEST_F(ManagerTest, AnEngineTasksEndIsAskedAtOnceForItsOwnTaskOnly) {
  const uint64_t a = Url("http://h/a"), b = Url("http://h/b");
  ASSERT_EQ(State(a), TAVM_STATE_RUNNING);
  ASSERT_EQ(State(b), TAVM_STATE_RUNNING);
  const uint64_t engine_a = Task(a)->m_files.at(0).engine_task_id;
  ASSERT_NE(engine_a, 0u);
  E().SetStatus(a, 2, 10, 10);
  E().SetStatus(b, 2, 10, 10);
  m_manager->engineTaskEnded(0);
  m_manager->engineTaskEnded(engine_a + 1000);
  EXPECT_EQ(State(a), TAVM_STATE_RUNNING);
  m_manager->engineTaskEnded(engine_a);
  EXPECT_EQ(State(a), TAVM_STATE_COMPLETED);
  EXPECT_EQ(EventCount(a, TAVM_EVENT_COMPLETED), 1);
  // b's engine task ended too, but no word came: the tick finds it.
  EXPECT_EQ(State(b), TAVM_STATE_RUNNING);
  m_manager->engineTaskEnded(engine_a);
  EXPECT_EQ(EventCount(a, TAVM_EVENT_COMPLETED), 1);
  m_manager->update();
  EXPECT_EQ(State(b), TAVM_STATE_COMPLETED);
}

TEST_F(ManagerTest, EngineCreateOrStartFailureFailsTheTask) {
  {
    auto lock = E().Lock();
    E().startResult = 9112;
  }
  const uint64_t a = Url("http://h/a");
  EXPECT_EQ(State(a), TAVM_STATE_FAILED);
  EXPECT_EQ(Task(a)->m_files[0].errno_code, kTavmEngineStartFailed);
  EXPECT_EQ(E().LiveCount(), 0);
  {
    auto lock = E().Lock();
    E().startResult = ZV_API_SUCCESS;
    E().createResult = 9112;
  }
  const uint64_t b = Url("http://h/b");
  EXPECT_EQ(State(b), TAVM_STATE_FAILED);
  EXPECT_EQ(Task(b)->m_files[0].failed_code, 9112);
}

TEST_F(ManagerTest, BlockedSuffixFromTheEngineFailsTheRunningTask) {
  const uint64_t id = Url("http://h/download");
  tavm_set_config_param config;
  m_manager->setConfig(config, {"exe"});
  E().SetQuick(id, 2, "setup.exe", "application/octet-stream");
  m_manager->update();
  EXPECT_EQ(State(id), TAVM_STATE_FAILED);
  EXPECT_EQ(Task(id)->m_files[0].failed_code, TAVM_ERR_SUFFIX);
  EXPECT_EQ(E().LiveCount(), 0);
}

TEST_F(ManagerTest, StopRubbishRecoverDelete) {
  const uint64_t a = Url("http://h/a", "a.bin");
  E().SetStatus(a, 2, 5, 5);
  m_manager->update();
  ASSERT_EQ(State(a), TAVM_STATE_COMPLETED);
  const uint64_t b = Url("http://h/b", "b.bin");
  // Trash pauses a running task and keeps a completed one as it is.
  EXPECT_EQ(m_manager->rubbishTask(a), 0);
  EXPECT_EQ(State(a), TAVM_STATE_COMPLETED);
  EXPECT_EQ(m_manager->rubbishTask(b), 0);
  EXPECT_EQ(State(b), TAVM_STATE_PAUSED);
  EXPECT_EQ(Task(b)->m_inRubbish, 1);
  EXPECT_EQ(m_manager->recoverTask(b), 0);
  EXPECT_EQ(Task(b)->m_inRubbish, 0);
  // Stopping a completed task changes nothing and says so.
  EXPECT_EQ(m_manager->stopTask(a), TAVM_ERR_COMPLETED);
  EXPECT_EQ(State(a), TAVM_STATE_COMPLETED);
  for (auto op : {&tavmTaskManager::stopTask, &tavmTaskManager::rubbishTask, &tavmTaskManager::recoverTask,
                  &tavmTaskManager::deleteTask, &tavmTaskManager::destroyTask})
    EXPECT_EQ((m_manager.get()->*op)(999), TAVM_ERR_NO_TASK);
  EXPECT_EQ(m_manager->deleteTask(b), 0);
  EXPECT_EQ(m_manager->getTaskCount(), 1);
  Restart();
  EXPECT_EQ(m_manager->getTaskCount(), 1);
  EXPECT_EQ(E().LiveCount(), 0);
}

TEST_F(ManagerTest, StartSettlesStoredStates) {
  m_settings.max_running = 5;
  Restart();
  const uint64_t run = Url("http://h/run", "run.bin");
  const uint64_t done = Url("http://h/done", "done.bin");
  const uint64_t gone = Url("http://h/gone", "gone.bin");
  m_manager->setMaxRunning(3);
  const uint64_t queued = Url("http://h/queued", "q.bin");  // fourth: queued
  fsys_write_file(m_dl + "/done.bin", "x");
  E().SetStatus(done, 2, 1, 1);
  E().SetStatus(gone, 2, 1, 1);
  m_manager->update();
  ASSERT_EQ(State(queued), TAVM_STATE_RUNNING);  // took a freed slot
  ASSERT_EQ(State(run), TAVM_STATE_RUNNING);
  m_manager->setPriority(run, 7);
  // Store every state as it is now and settle it in a new process.
  for (const auto& [id, t] : m_manager->tasks()) m_manager->SaveTaskToDB(t);
  Stop();
  m_settings.restart_running = false;
  Start();
  EXPECT_EQ(State(run), TAVM_STATE_PAUSED);
  EXPECT_EQ(State(queued), TAVM_STATE_PAUSED);
  EXPECT_EQ(State(done), TAVM_STATE_COMPLETED);
  EXPECT_EQ(State(gone), TAVM_STATE_FILE_MISSING);
  EXPECT_EQ(Task(run)->m_priority, 0);  // priorities are not kept
  EXPECT_EQ(E().LiveCount(), 0);
  // With the restart flag the paused-at-stop running tasks start again.
  for (const auto& [id, t] : m_manager->tasks())
    if (id == run) {
      t->m_state = TAVM_STATE_RUNNING;
      m_manager->SaveTaskToDB(t);
    }
  Stop();
  m_settings.restart_running = true;
  Start();
  // Settling writes nothing: the row of the other task still says running too.
  EXPECT_EQ(State(run), TAVM_STATE_RUNNING);
  EXPECT_EQ(State(queued), TAVM_STATE_RUNNING);
  EXPECT_EQ(State(done), TAVM_STATE_COMPLETED);
  EXPECT_EQ(E().LiveCount(), 2);
}

TEST_F(ManagerTest, LoadedTasksAreRewrittenWithinTheQuota) {
  for (int i = 0; i < 25; ++i) Url("http://h/q" + std::to_string(i));
  Restart();
  int stored = 0;
  auto count = [&] {
    stored = 0;
    for (const auto& [id, t] : m_manager->tasks()) stored += t->m_stored ? 1 : 0;
    return stored;
  };
  EXPECT_EQ(count(), 0);
  m_manager->update();  // quota 10
  EXPECT_EQ(count(), 10);
  m_manager->update();  // quota 20
  EXPECT_EQ(count(), 25);
}

TEST_F(ManagerTest, EngineNameIsTakenReportedAndMadeUniqueAmongTasks) {
  const uint64_t a = Url("http://one/download");
  const uint64_t b = Url("http://two/download");
  E().SetQuick(a, 2, "file", "application/pdf");
  m_manager->update();
  EXPECT_EQ(FileName(a), "file.pdf");
  EXPECT_EQ(EventCount(a, TAVM_EVENT_FILE_NAME), 1);
  EXPECT_EQ(Task(a)->m_files[0].file_name_type, 6u);
  // The second server gives the same name: the second task steps around the first.
  E().SetQuick(b, 2, "file", "application/pdf; charset=x");
  m_manager->update();
  EXPECT_EQ(FileName(b), "file(1).pdf");
  EXPECT_EQ(EventCount(b, TAVM_EVENT_FILE_NAME), 1);
  auto lock = E().Lock();
  ASSERT_NE(E().Live(b), nullptr);
  ASSERT_EQ(E().Live(b)->setNames.size(), 1u);
  EXPECT_EQ(E().Live(b)->setNames[0], m_dl + "/file(1).pdf");
}

TEST_F(ManagerTest, GivenNameWithoutExtensionTakesTheEngineOne) {
  const uint64_t id = Url("http://h/x", "report");
  E().SetQuick(id, 2, "x.zip", "application/zip");
  m_manager->update();
  EXPECT_EQ(FileName(id), "report.zip");
  // Not known yet or failed: the name stays.
  const uint64_t other = Url("http://h/y", "notes");
  E().SetQuick(other, 1, "y.txt", "");
  m_manager->update();
  EXPECT_EQ(FileName(other), "notes");
}

TEST_F(ManagerTest, FolderInTheWayAtStartTakesAnotherName) {
  const uint64_t id = Url("http://h/a", "a.bin");
  m_manager->stopTask(id);
  ::mkdir((m_dl + "/a.bin").c_str(), 0700);
  Events().clear();
  m_manager->startTask(id);
  EXPECT_EQ(FileName(id), "a(1).bin");
  EXPECT_EQ(EventCount(id, TAVM_EVENT_FILE_NAME), 1);
  EXPECT_EQ(State(id), TAVM_STATE_RUNNING);
}

TEST_F(ManagerTest, CallbackRecordsAndInformationCopies) {
  const uint64_t id = Url("http://h/a", "a.bin");
  tavm_task_info* info = m_manager->getTaskInfo(id);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->task_id, id);
  ASSERT_EQ(info->sub_task_count, 1);
  EXPECT_EQ(tavm_text(info->sub_tasks[0].file_name), "a.bin");
  EXPECT_EQ(std::string(info->sub_tasks[0].play_url), "http://127.0.0.1:8080/play?" + m_dl + "/a.bin");
  tavm_task_info_free(info);
  EXPECT_EQ(m_manager->getTaskInfo(12345), nullptr);
  Url("http://h/b");
  EXPECT_EQ(m_manager->getTaskList(0), nullptr);
  tavm_task_list* list = m_manager->getTaskList(1);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(list->records[0].task_id, id);
  tavm_task_list_free(list);
  list = m_manager->getTaskList(100);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->count, 2);
  tavm_task_list_free(list);
}

// A finished file deleted by hand while the layer runs is seen when the task is read:
// its own read looks at once, a list at most once in kListFileCheckMs per task (a list
// of many tasks read every second does not look at every file every second). The
// file put back reads as completed again; each change is told as an event.
uint64_t g_managerNowMs = 1000;
TEST_F(ManagerTest, AFinishedFileDeletedWhileRunningIsSeenWhenTheTaskIsRead) {
  m_manager->setClockForTest([] { return g_managerNowMs; });
  const uint64_t id = Url("http://h/gone", "gone.bin");
  const std::string file = m_dl + "/gone.bin";
  fsys_write_file(file, "whole");
  Task(id)->m_state = TAVM_STATE_COMPLETED;
  auto listed = [&] {
    tavm_task_list* list = m_manager->getTaskListAfter(0, 10);
    int32_t state = -1;
    for (int32_t i = 0; list != nullptr && i < list->count; ++i)
      if (list->records[i].task_id == id) state = list->records[i].state;
    tavm_task_list_free(list);
    return state;
  };
  EXPECT_EQ(listed(), TAVM_STATE_COMPLETED);  // the list's first look
  Events().clear();
  ASSERT_EQ(::unlink(file.c_str()), 0);
  g_managerNowMs += tavmTaskManager::kListFileCheckMs - 1;
  EXPECT_EQ(listed(), TAVM_STATE_COMPLETED) << "a list looked again before its spacing";
  g_managerNowMs += 1;
  EXPECT_EQ(listed(), TAVM_STATE_FILE_MISSING);
  EXPECT_EQ(EventCount(id, TAVM_EVENT_OTHER), 1);
  fsys_write_file(file, "whole");
  tavm_task_info* info = m_manager->getTaskInfo(id);  // its own read: at once
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->state, TAVM_STATE_COMPLETED);
  tavm_task_info_free(info);
  EXPECT_EQ(EventCount(id, TAVM_EVENT_COMPLETED), 1);
  ASSERT_EQ(::unlink(file.c_str()), 0);
  info = m_manager->getTaskInfo(id);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->state, TAVM_STATE_FILE_MISSING);
  tavm_task_info_free(info);
  // Not fetched again by itself; a start fetches it again.
  EXPECT_EQ(m_manager->startTask(id), TAVM_OK);
  EXPECT_NE(State(id), TAVM_STATE_FILE_MISSING);
}

// A page holds the tasks after the given id, in id order, at most the count asked,
// also where ids have gaps (a removed task).
TEST_F(ManagerTest, APageHoldsTheTasksAfterAnIdAndNoMore) {
  std::vector<uint64_t> ids;
  for (int i = 0; i < 6; ++i) ids.push_back(Url("http://h/p" + std::to_string(i), "p" + std::to_string(i) + ".bin"));
  ASSERT_EQ(m_manager->deleteTask(ids[2]), TAVM_OK);
  const struct {
    uint64_t after;
    int32_t count;
    std::vector<uint64_t> want;
  } rows[] = {
      {0, 2, {ids[0], ids[1]}},
      {ids[1], 2, {ids[3], ids[4]}},  // over the gap
      {ids[2], 10, {ids[3], ids[4], ids[5]}},
      {ids[5], 10, {}},
      {ids[0], 0, {}},
      {ids[0], -1, {}},
  };
  for (const auto& r : rows) {
    tavm_task_list* list = m_manager->getTaskListAfter(r.after, r.count);
    std::vector<uint64_t> got;
    for (int32_t i = 0; list != nullptr && i < list->count; ++i) got.push_back(list->records[i].task_id);
    EXPECT_EQ(got, r.want) << "after " << r.after << ", count " << r.count;
    EXPECT_EQ(list == nullptr, r.want.empty());
    tavm_task_list_free(list);
  }
}

TEST_F(ManagerTest, UserInfoReachesTheEngine) {
  m_manager->setUserInfo(4242, 1, 3, 2, "session");
  auto lock = E().Lock();
  EXPECT_EQ(E().userId, "4242");
}

TEST_F(ManagerTest, FavourIsStoredAndResourceLimitApplied) {
  tavm_set_config_param config;
  config.allow_all_resources = 0;
  m_manager->setConfig(config, {});
  const uint64_t id = Url("http://h/a");
  EXPECT_EQ(m_manager->setFavour(id, 7), 0);
  EXPECT_EQ(m_manager->setFavour(999, 7), TAVM_ERR_NO_TASK);
  {
    auto lock = E().Lock();
    ASSERT_NE(E().Live(id), nullptr);
    EXPECT_EQ(E().Live(id)->allowResource, -9);
  }
  Restart();
  EXPECT_EQ(Task(id)->m_favour, 7);
}

}  // namespace

namespace {

using tavm_test::ManagerTest;

TEST_F(ManagerTest, MemberFlagsReachTheStatisticsOnceAndOnChange) {
  const uint64_t id = Url("http://h/a", "a.bin");
  m_manager->update();
  m_manager->update();
  std::vector<std::string> stats;
  uint64_t engine = 0;
  {
    auto lock = E().Lock();
    stats = E().stats;
    engine = E().Live(id)->id;
  }
  const std::string task = std::to_string(engine) + "/-1 ", file = std::to_string(engine) + "/0 ";
  EXPECT_EQ(stats, (std::vector<std::string>{task + "IsVip=0", task + "UseVipPlugin=1", file + "IsVip=0",
                                             file + "UseVipPlugin=1"}));
  m_manager->setUserInfo(9, 0, 3, 1, "s");
  m_manager->update();
  auto lock = E().Lock();
  ASSERT_EQ(E().stats.size(), 6u);
  EXPECT_EQ(E().stats[4], task + "IsVip=1");
  EXPECT_EQ(E().stats[5], file + "IsVip=1");
}

}  // namespace

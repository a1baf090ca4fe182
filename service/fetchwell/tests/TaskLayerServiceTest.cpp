// The service over the real task layer (with the task layer's fake engine below it),
// as a separate process: the bridge's records, keys and answers against the real
// task list, its store and its restart.
#include <gtest/gtest.h>

#include "fakes/ServiceHome.h"
#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"

using namespace fwipc;
using fakes::ServiceHome;

namespace {

class TaskLayerService : public ::testing::Test {
 protected:
  void Open(IpcClient* c) {
    ASSERT_EQ(home_.Open(c), 0);
    mkdir((home_.path() + "/dl").c_str(), 0700);
    IpcDict ctx{{DSKeyContextAppVersion, IpcValue("1.2.3")},
                {DSKeyContextConfigPath, IpcValue(home_.path() + "/cfg")},
                {DSKeyContextPeerId, IpcValue("0123456789AB005V")},
                {DSKeyContextDownloadPath, IpcValue(home_.path() + "/dl")}};
    mkdir((home_.path() + "/cfg").c_str(), 0700);
    ASSERT_EQ(Result(*c, kSelInitTAVM, {IpcValue(ctx)})[0], IpcValue(int32_t{0}));
  }
  IpcArray Result(IpcClient& c, const char* sel, IpcArray args) {
    IpcArray res;
    EXPECT_EQ(c.Call(sel, std::move(args), &res, 30000), 0) << sel;
    return res;
  }
  // Creates a URL task; (code, id).
  std::pair<int32_t, uint32_t> Create(IpcClient& c, const std::string& url) {
    IpcArray r = Result(c, kSelCreateTask,
                        {IpcValue(IpcDict{{DSKeyCreateTaskURL, IpcValue(url)},
                                          {DSKeyCreateTaskFilePath, IpcValue(home_.path() + "/dl")},
                                          {DSKeyCreateTaskSource, IpcValue(uint8_t{1})}})});
    int32_t code = 1;
    uint32_t id = 0;
    if (r.size() == 2) {
      r[0].GetI32(&code);
      int32_t low = 0;
      r[1].GetI32(&low);
      id = static_cast<uint32_t>(low);
    }
    return {code, id};
  }
  size_t TaskCount(IpcClient& c) {
    IpcArray r = Result(c, kSelGetAllTasksInfo, {});
    return r.size() == 1 && r[0].AsArray() != nullptr ? r[0].AsArray()->size() : 0;
  }

  ServiceHome home_{FW_HELPER_FETCHWELLD_TAVM};
};

TEST_F(TaskLayerService, CreateDuplicateInfoAndRemove) {
  IpcClient c;
  Open(&c);
  EXPECT_NE(*Result(c, kSelGetVersion, {})[0].AsString(), "XX.XX");
  auto [code, id] = Create(c, "http://127.0.0.1:9/a.bin");
  ASSERT_EQ(code, 0);
  ASSERT_NE(id, 0u);
  auto [dup, dup_id] = Create(c, "http://127.0.0.1:9/a.bin");
  EXPECT_EQ(dup, -6001);
  EXPECT_EQ(dup_id, id);
  IpcArray info = Result(c, kSelGetTaskInfo, {IpcValue(id)});
  ASSERT_NE(info[0].AsDict(), nullptr);
  EXPECT_EQ(*DictString(*info[0].AsDict(), DSKeyTaskInfoURL), "http://127.0.0.1:9/a.bin");
  EXPECT_EQ(TaskCount(c), 1u);
  EXPECT_TRUE(Result(c, kSelGetMultipleTaskInfo, {IpcValue(IpcArray{})})[0].is_null());
  EXPECT_EQ(Result(c, kSelResumeTasks, {IpcValue(IpcArray{})})[0], IpcValue(int32_t{-1}));
  EXPECT_EQ(Result(c, kSelPauseTasks, {IpcValue(IpcArray{IpcValue(id)})})[0], IpcValue(int32_t{0}));
  EXPECT_EQ(Result(c, kSelDestroyTasks, {IpcValue(IpcArray{IpcValue(id)}), IpcValue(true)})[0],
            IpcValue(int32_t{0}));
  EXPECT_TRUE(Result(c, kSelGetTaskInfo, {IpcValue(id)})[0].is_null());
}

// The task list outlives the service; after a restart a listed task's source is
// still known, so a second create answers its id.
TEST_F(TaskLayerService, TasksSurviveARestart) {
  uint32_t id = 0;
  pid_t first = 0;
  {
    IpcClient c;
    Open(&c);
    first = c.peer_pid();
    auto [code, made] = Create(c, "http://127.0.0.1:9/keep.bin");
    ASSERT_EQ(code, 0);
    id = made;
  }
  ASSERT_EQ(kill(first, SIGTERM), 0);
  ASSERT_TRUE(ServiceHome::WaitGone(first));
  IpcClient c;
  Open(&c);
  EXPECT_NE(c.peer_pid(), first);
  EXPECT_EQ(TaskCount(c), 1u);
  auto [dup, dup_id] = Create(c, "http://127.0.0.1:9/keep.bin");
  EXPECT_EQ(dup, -6001);
  EXPECT_EQ(dup_id, id);
}

}  // namespace

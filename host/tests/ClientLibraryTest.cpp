// Every method of the service through the client library, against the service
// program (over the tests' task layer) as a separate process with a home of its own.
#include <gtest/gtest.h>

#include <condition_variable>
#include <algorithm>
#include <functional>
#include <mutex>

#include "fakes/ServiceHome.h"
#include "host/client/FetchwellClient.h"
#include "service/fetchwell/DSKey.h"

using fakes::ServiceHome;
using namespace fwhost;

namespace {

class ClientLibrary : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx_ = DefaultClientContext();
    ASSERT_EQ(client_.Open(ctx_), 0);
  }
  uint32_t Create(const std::string& url) {
    int32_t code = 1;
    uint32_t id = 0;
    EXPECT_EQ(client_.CreateTask({{DSKeyCreateTaskURL, IpcValue(url)}}, &code, &id), 0);
    EXPECT_EQ(code, 0) << url;
    return id;
  }
  ServiceHome home_{FW_FETCHWELLD_FAKE};
  ClientContext ctx_;
  FetchwellClient client_;
};

TEST_F(ClientLibrary, ThePeerIdIsKeptInTheConfigurationFolder) {
  ASSERT_EQ(ctx_.peer_id.size(), 16u);
  EXPECT_EQ(ctx_.peer_id.substr(12), "005V");
  EXPECT_EQ(LoadOrMakePeerId(ctx_.config_dir), ctx_.peer_id);
}

// Each method with the answer the service gives over the tests' task layer.
TEST_F(ClientLibrary, EveryMethod) {
  uint32_t a = Create("http://h/a");
  uint32_t b = Create("http://h/done/b");
  ASSERT_EQ(a, 1u);
  struct Row {
    const char* name;
    std::function<int(int32_t*)> call;  // the transport result; *code the service's
    int32_t code;
  };
  IpcValue v;
  auto value_is = [&](bool want_null) { return want_null ? v.is_null() : !v.is_null(); };
  std::string text;
  uint64_t u64 = 0;
  uint32_t u32 = 0;
  FetchwellClient& c = client_;
  const Row rows[] = {
      {"getVersion", [&](int32_t* code) { int rc = c.GetVersion(&text); *code = text == "1.0.0" ? 0 : 1;
         return rc; }, 0},
      {"setMaxSpeed", [&](int32_t* code) { return c.SetMaxSpeed(100, -1, code); }, 0},
      {"setMaxTasks", [&](int32_t* code) { return c.SetMaxTasks(2, code); }, 0},
      {"setUserInfo", [&](int32_t* code) {
         IpcDict u{{DSKeyUserInfoUserId, IpcValue(uint64_t{7})}, {DSKeyUserInfoSessionId, IpcValue("s")}};
         return c.SetUserInfo(&u, code); }, 0},
      {"setUserInfo_null", [&](int32_t* code) { return c.SetUserInfo(nullptr, code); }, 0},
      {"resumeTasks_empty", [&](int32_t* code) { return c.ResumeTasks({}, code); }, -1},
      {"resumeTasks", [&](int32_t* code) { return c.ResumeTasks({a, b}, code); }, 0},
      {"pauseTasks", [&](int32_t* code) { return c.PauseTasks({a}, code); }, 0},
      {"trashTasks", [&](int32_t* code) { return c.TrashTasks({a}, code); }, 0},
      {"recoverTasks", [&](int32_t* code) { return c.RecoverTasks({a}, code); }, 0},
      {"updateTask", [&](int32_t* code) { return c.UpdateTask(a, 1, code); }, 0},
      {"renameTask", [&](int32_t* code) { return c.RenameTask(b, "new.bin", code); }, 0},
      {"createTask_duplicate", [&](int32_t* code) {
         int rc = c.CreateTask({{DSKeyCreateTaskURL, IpcValue("http://h/a")}}, code, &u32);
         if (u32 != a) *code = 1;  // the existing task's id comes with the refusal
         return rc; }, -6001},
      {"createGroupTask", [&](int32_t* code) {
         IpcDict m{{DSKeyCreateTaskURL, IpcValue("http://h/g1")}, {DSKeyCreateTaskFileName, IpcValue("g1")}};
         return c.CreateGroupTask({{DSKeyCreateGroupTaskName, IpcValue("g")}, {DSKeyCreateGroupTaskPath, IpcValue("/tmp")},
                                   {DSKeyCreateGroupTasks, IpcValue(IpcArray{IpcValue(m)})}}, code, &u32); }, 0},
      {"getGroupTaskInfo", [&](int32_t* code) { int rc = c.GetGroupTaskInfo(u32, &v); *code = value_is(false) ? 0 : 1; return rc; }, 0},
      {"combineGroupTask", [&](int32_t* code) {
         int rc = c.CombineGroupTask({{DSKeyCreateGroupTaskName, IpcValue("c")}, {DSKeyCreateGroupTaskPath, IpcValue("/tmp")},
                                      {DSKeyCreateGroupTaskIds, IpcValue(IpcArray{IpcValue(a)})}}, code, &u64);
         if (u64 != 0x100000001ull) *code = 1;  // the whole 64-bit id
         return rc; }, 0},
      {"combineGroupTask_empty", [&](int32_t* code) {
         return c.CombineGroupTask({{DSKeyCreateGroupTaskName, IpcValue("c")}, {DSKeyCreateGroupTaskPath, IpcValue("/tmp")},
                                    {DSKeyCreateGroupTaskIds, IpcValue(IpcArray{})}}, code, &u64); }, -1},
      {"changeGroupTaskSelection_zero", [&](int32_t* code) { return c.ChangeGroupTaskSelection(0, {1}, code); }, -1},
      {"changeGroupTaskSelection", [&](int32_t* code) { return c.ChangeGroupTaskSelection(3, {1}, code); }, 0},
      {"shouldTryVipAccelerate", [&](int32_t* code) { return c.ShouldTryVipAccelerate(a, code); }, 1},
      {"shouldTryVipAccelerate_low_byte", [&](int32_t* code) { return c.ShouldTryVipAccelerate(7, code); }, 0},
      {"vipTryAccelerate", [&](int32_t* code) { return c.VipTryAccelerate(a, code); }, 1},
      {"vipRestartTryAccelerate", [&](int32_t* code) { return c.VipRestartTryAccelerate(a, code); }, 1},
      {"vipStopTryAccelerate", [&](int32_t* code) { return c.VipStopTryAccelerate(a, code); }, 1},
      {"vipStartAccelerate", [&](int32_t* code) { return c.VipStartAccelerate(a, code); }, 1},
      {"vipStopAccelerate", [&](int32_t* code) { return c.VipStopAccelerate(a, code); }, 1},
      {"getFileSize", [&](int32_t* code) { int rc = c.GetFileSize("http://h/s", &u64); *code = static_cast<int32_t>(u64); return rc; }, 10000},
      {"getAllTasksInfo", [&](int32_t* code) { int rc = c.GetAllTasksInfo(&v); *code = v.AsArray() ? static_cast<int32_t>(v.AsArray()->size()) : -1; return rc; }, 4},
      {"getTaskInfo", [&](int32_t* code) { int rc = c.GetTaskInfo(a, &v); *code = value_is(false) ? 0 : 1; return rc; }, 0},
      {"getTaskInfo_missing", [&](int32_t* code) { int rc = c.GetTaskInfo(99, &v); *code = value_is(true) ? 0 : 1; return rc; }, 0},
      {"getMultipleTaskInfo_empty", [&](int32_t* code) { int rc = c.GetMultipleTaskInfo({}, &v); *code = value_is(true) ? 0 : 1; return rc; }, 0},
      {"getMultipleTaskInfo", [&](int32_t* code) { int rc = c.GetMultipleTaskInfo({a, 99}, &v); *code = v.AsArray() ? static_cast<int32_t>(v.AsArray()->size()) : -1; return rc; }, 1},
      {"getSubTaskPlayURLs", [&](int32_t* code) { int rc = c.GetSubTaskPlayURLs(a, {0, 1}, &v); *code = v.AsArray() ? static_cast<int32_t>(v.AsArray()->size()) : -1; return rc; }, 2},
      {"getTorrentInfo_missing", [&](int32_t* code) { int rc = c.GetTorrentInfo(home_.path() + "/x.torrent", &v); *code = value_is(true) ? 0 : 1; return rc; }, 0},
      {"getAllBTSubFileInfo", [&](int32_t* code) { int rc = c.GetAllBTSubFileInfo(a, &v); *code = v.AsArray() ? static_cast<int32_t>(v.AsArray()->size()) : -1; return rc; }, 1},
      {"changeBTTaskSelection_zero", [&](int32_t* code) { return c.ChangeBTTaskSelection(0, {1}, code); }, -1},
      {"changeBTTaskSelection", [&](int32_t* code) { return c.ChangeBTTaskSelection(a, {0}, code); }, 0},
      {"destroyTasks", [&](int32_t* code) { return c.DestroyTasks({a}, true, code); }, 0},
      {"destroyTasks_gone", [&](int32_t* code) { return c.DestroyTasks({a}, false, code); }, -3},
  };
  for (const Row& r : rows) {
    int32_t code = 12345;
    EXPECT_EQ(r.call(&code), 0) << r.name;
    EXPECT_EQ(code, r.code) << r.name;
  }
  fsys_write_file(home_.path() + "/t.torrent", "d4:infod4:name1:aee");
  ASSERT_EQ(c.GetTorrentInfo(home_.path() + "/t.torrent", &v), 0);
  ASSERT_NE(v.AsDict(), nullptr);
  EXPECT_EQ(client_.UninitTAVM(), 0);
  int32_t code = 0;
  ASSERT_EQ(client_.SetMaxTasks(2, &code), 0);
  EXPECT_EQ(code, -1);  // answers as uninitialised from now on
}

TEST_F(ClientLibrary, ASecondClientSeesTheFirstOnesEventsAndBothGetOneUrlsSize) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> names;
  FetchwellClient second;
  ASSERT_EQ(second.Open(ctx_, [&](const std::string& name, const IpcArray&) {
    std::lock_guard<std::mutex> lock(mu);
    names.push_back(name);
    cv.notify_all();
  }), 0);
  Create("http://h/done/e.bin");
  {
    std::unique_lock<std::mutex> lock(mu);
    // Created (paused), a file-name change, completed.
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return names.size() >= 3; }));
    EXPECT_NE(std::find(names.begin(), names.end(), "onFileNameChange:"), names.end());
  }
  uint64_t s1 = 0, s2 = 0;
  std::thread t([&] { EXPECT_EQ(client_.GetFileSize("http://h/both", &s1), 0); });
  EXPECT_EQ(second.GetFileSize("http://h/both", &s2), 0);
  t.join();
  EXPECT_EQ(s1, 13000u);
  EXPECT_EQ(s2, 13000u);
}

}  // namespace

// The task layer over the real engine: a URL the origin answers with 404 ends the
// task failed with the engine's code as soon as the hubs have named no other source,
// also when they cannot be reached, rather than after the engine's no-source
// time-out of a minute or more.
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "net_test_util.h"
#include "real_engine/real_engine_fixture.h"

namespace {

using namespace tavm_real_engine;

constexpr int32_t kNotFoundCode = 111136;  // the engine: no source left that can deliver

enum class Hubs {
  kOurs,      // our hubs answer: the index knows no record
  kRefusing,  // every hub address refuses the connection
  kBuiltIn,   // the settings baseline alone: the built-in hub hosts, which do not resolve
};

struct MissingCase {
  const char* name;
  Hubs hubs;
};

class TavmMissingFile : public TavmRealEngine, public ::testing::WithParamInterface<MissingCase> {};

TEST_P(TavmMissingFile, FailsWithTheEnginesCode) {
  net_test::RefusingPort refusing;
  if (GetParam().hubs == Hubs::kRefusing) {
    ASSERT_TRUE(SetHubPort(refusing.port()));
  }
  if (GetParam().hubs == Hubs::kBuiltIn) {
    ASSERT_TRUE(WriteEngineSettings(SettingsFile(), Json::Value(Json::objectValue)));
  }
  StartNginx();
  Init();
  const uint64_t id = Create(m_nginx.Url("/files/none.bin"), "none.bin");
  ASSERT_NE(id, 0u);
  // The bound lies well below the no-source time-out, which must not be what ends it.
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_FAILED)) << "state " << Info(id).state;
  const Snapshot failed = Info(id);
  EXPECT_EQ(failed.state, TAVM_STATE_FAILED);
  EXPECT_EQ(failed.errno_code, kNotFoundCode);
  EXPECT_FALSE(m_events.Saw(id, TAVM_EVENT_COMPLETED));
}

INSTANTIATE_TEST_SUITE_P(All, TavmMissingFile,
                         ::testing::Values(MissingCase{"HubsAnswer", Hubs::kOurs},
                                           MissingCase{"HubsRefuse", Hubs::kRefusing},
                                           MissingCase{"BuiltInHubs", Hubs::kBuiltIn}),
                         [](const auto& info) { return std::string(info.param.name); });

// The creator's start reaches the task layer in a call of its own, after the create
// has started the task; on a loaded machine the task can fail first. That start must
// not run the failed download a second time; a start after it (the user's resume) does.
TEST_F(TavmRealEngine, TheCreatorsLateStartLeavesAFailedTaskFailed) {
  StartNginx();
  Init();
  const uint64_t id = Create(m_nginx.Url("/files/none.bin"), "none.bin");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(m_events.Wait(id, TAVM_EVENT_FAILED)) << "state " << Info(id).state;
  // nginx logs a request once it has ended, which may come after the engine read the answer.
  auto asked = [&](size_t atLeast) {
    size_t n = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    do {
      n = 0;
      for (const std::string& line : m_nginx.AccessLines())
        n += line.find("GET /files/none.bin") == 0 ? 1 : 0;
      if (n >= atLeast)
        break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return n;
  };
  EXPECT_EQ(asked(1), 1u) << m_nginx.AccessLog();

  // The start as the creator sends it: the task is looked at again on the task layer's
  // thread before the call answers, so a run it started would show at once.
  ASSERT_EQ(tavm_start_task(id), 0);
  EXPECT_EQ(Info(id).state, TAVM_STATE_FAILED);

  // The user's resume runs the task again, to the same end.
  ASSERT_EQ(tavm_start_task(id), 0);
  ASSERT_TRUE(m_events.WaitCount(id, TAVM_EVENT_FAILED, 2)) << "state " << Info(id).state;
  EXPECT_EQ(Info(id).errno_code, kNotFoundCode);
  EXPECT_GE(asked(2), 2u) << m_nginx.AccessLog();
}

}  // namespace

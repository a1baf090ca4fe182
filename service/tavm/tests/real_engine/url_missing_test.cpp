// The task layer over the real engine: a URL the origin answers with 404 ends the
// task failed with the engine's code as soon as the hubs have named no other source,
// also when they cannot be reached, rather than after the engine's no-source
// time-out of a minute or more.
#include <filesystem>
#include <string>

#include "net_test_util.h"
#include "real_engine/real_engine_fixture.h"

namespace {

using namespace tavm_real_engine;

constexpr int32_t kNotFoundCode = 111136;  // the engine: no source left that can deliver

enum class Hubs {
  kOurs,      // our hubs answer: the index knows no record
  kRefusing,  // every hub address refuses the connection
  kBuiltIn,   // no settings file: the built-in hub hosts, which do not resolve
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
  if (GetParam().hubs == Hubs::kBuiltIn)
    std::filesystem::remove(SettingsFile());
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

}  // namespace

#include <gtest/gtest.h>

#include <type_traits>

#include "engine/res_query/transport/HubHttpConnection.h"
#include "engine/res_query/IQueryHubEvent.h"
#include "engine/res_query/ProtocolFlowCtrlQuery.h"
#include "engine/res_query/SettingQueryBridge.h"

// The bridge is the settings manager's command and the flow-control query's listener.
TEST(ResQueryHeaders, BridgeImplementsBothSides) {
  EXPECT_TRUE((std::is_base_of_v<ISettingQuery, SettingQueryBridge>));
  EXPECT_TRUE((std::is_base_of_v<IQueryHubEvent, SettingQueryBridge>));
  EXPECT_TRUE((std::is_abstract_v<HubHttpConnectionEvent>));
  EXPECT_EQ(PROTOCOL_QUERY_FLOW_CTRL, ISettingQuery::kFlowCtrlProtocolType);
}

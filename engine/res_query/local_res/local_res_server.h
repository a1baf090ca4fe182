// The route record the local-resource hub's commands hand their base: the
// "cidstore_host" / "cidstore_port" settings, version 68, never the access client
// (the commands choose their transport themselves through LocalResTarget).
#pragma once

#include "engine/res_query/query_cmds/HubCmdRoute.h"
#include "engine/res_query/query_cmds/hub_builtin_hosts.h"

inline HubCmdServer local_res_hub_server() {
  return HubCmdServer{"cidstore_host", "cidstore_port", kLocalResHubHost, nullptr, false, 68, HUB_CMD_OP_QUERY};
}

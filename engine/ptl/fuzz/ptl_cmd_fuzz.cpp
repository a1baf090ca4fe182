// Fuzz target of the control-command dispatcher and every reader behind it: the input
// is a received control datagram. Its first byte picks the source it seems to come
// from (the NAT server address the clients sent to, the current super node, or
// elsewhere), so that the answers pass the source checks and reach the super node,
// NAT server and NAT check handlers. Each reader also reads the datagram on its own.
// Every input must end in a known code, read nothing outside the datagram (a copy of
// exactly its size), and leave the clients in states they know.
#include <json/json.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/ptl/nat_check/PtlNewNatCheck.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdExtractor.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdHandler.h"
#include "engine/ptl/ptl_cmd/PtlNewCmdRuntime.h"
#include "engine/ptl/ptl_cmd/PtlNewNatServer.h"
#include "engine/ptl/ptl_cmd/PtlNewSuperNode.h"
#include "runtime/fuzz/fuzz_check.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/threads/zvTimer.h"

using namespace ptl;

namespace {

constexpr uint16_t kNatPort = 7100;
uint64_t g_now = 1000000;
uint64_t Clock(void*) { return g_now; }

struct Stack {
  zvTimer wheel{&Clock, nullptr};
  Stack() {
    Setting* s = Setting::CreateInstance();
    Json::Value content;
    content["server"]["nat_host"] = "127.0.4.10";
    content["server"]["nat_port"] = kNatPort;
    content["server"]["nat_check_host"] = "127.0.4.1";
    content["P2P"]["allow_loopback_peers"] = true;
    s->SetContent(content);
    PtlNewCmd_set_timer(&wheel, &Clock, nullptr);
    PtlNewNatServer_init(nullptr);
    PtlNewSuperNode_init(nullptr);
    PtlNewNatCheck_init(nullptr);
  }
};

bool Known(int32_t rc) {
  return rc == 0 || rc == -1 || rc == 111039 || rc == kPtlErrPeerSnRespShort || rc == kPtlErrUnknownCmd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Stack stack;
  if (size < 1)
    return 0;
  const uint8_t pick = data[0];
  std::vector<char> datagram(data + 1, data + size);
  datagram.shrink_to_fit();
  const char* bytes = datagram.empty() ? nullptr : datagram.data();
  const uint32_t length = static_cast<uint32_t>(datagram.size());

  // The readers on their own.
  GET_MYSN_RESP_CMD mysn;
  fuzz_check(Known(PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(bytes, length, &mysn)));
  fuzz_check(mysn.entries.size() <= mysn.count && mysn.entries.size() <= length / kPtlSnEntrySize);
  PING_SN_RESP_CMD ping_sn;
  fuzz_check(Known(PtlNewSuperNodeCmdExtractor_extract_ping_sn_resp_cmd(bytes, length, &ping_sn)));
  SN2NN_LOGOUT_CMD logout;
  fuzz_check(Known(PtlNewSuperNodeCmdExtractor_extract_sn2nn_logout_cmd(bytes, length, &logout)));
  PING_RESP_CMD ping;
  fuzz_check(PtlNewPingServerCmdExtractor_extract_ping_resp_cmd(bytes, length, &ping) == 0);
  GET_PEERSN_RESP_CMD peersn;
  fuzz_check(Known(PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(bytes, length, &peersn)));

  // Through the dispatcher, from the source the first byte picks.
  uint32_t ip = wyr_inet_addr("10.20.30.40");
  uint16_t port = 4000;
  switch (pick % 3) {
    case 0:
      ip = wyr_inet_addr("127.0.4.10");
      port = kNatPort;
      break;
    case 1:
      if (PtlNewSuperNode_get_mysn_ip() != 0) {
        ip = PtlNewSuperNode_get_mysn_ip();
        port = PtlNewSuperNode_get_mysn_port();
      }
      break;
    default:
      break;
  }
  if (bytes != nullptr)
    fuzz_check(Known(PtlNewCmdHandler_dispatch(bytes, length, ip, port)));
  const PtlSuperNodeView view = PtlNewSuperNode_view();
  fuzz_check(view.state == 0 || view.state == 1);
  fuzz_check(view.state == 0 || view.current_index < view.list_count);
  // Now and then the clock moves: the timers resend, give up and start over.
  if (pick & 0x80) {
    g_now += 45000;
    stack.wheel.PollTimer();
  }
  return 0;
}

#include "engine/res_query/transport/hub_transport_factory.h"

#include "engine/res_query/HubTypes.h"
#include "engine/res_query/transport/HubClientAntiHijack.h"
#include "engine/res_query/transport/HubClientDPHUB.h"
#include "engine/res_query/transport/HubClientHttpAes.h"
#include "engine/res_query/transport/HubClientHttpHijackAes.h"
#include "engine/res_query/transport/HubClientSHUB.h"
#include "engine/res_query/transport/HubClientZVUAGC.h"
#include "engine/res_query/tracker/HubClientBtHttpTracker.h"
#include "engine/res_query/tracker/HubClientBtUdpTracker.h"

IHubClient* hub_make_transport(int32_t type, const std::string& host, uint16_t port, uint64_t identifier) {
  switch (type) {
    case HUB_TYPE_SHUB:
      return new HubClientSHUB(host, port, identifier);
    case HUB_TYPE_DPHUB:
      return new HubClientDPHUB(host, port, identifier);
    case HUB_TYPE_HTTP_AES:
      return new HubClientHttpAes(host, port, identifier);
    case HUB_TYPE_ANTI_HIJACK:
      return new HubClientAntiHijack(host, port, identifier);
    case HUB_TYPE_HTTP_HIJACK_AES:
      return new HubClientHttpHijackAes(host, port, identifier);
    case HUB_TYPE_ZVUAGC:
      return new HubClientZVUAGC(host, port, identifier);
    case HUB_TYPE_BT_HTTP_TRACKER:
      return new HubClientBtHttpTracker(host, port, identifier);
    case HUB_TYPE_BT_UDP_TRACKER:
      return new HubClientBtUdpTracker(host, port, identifier);
    default:
      return nullptr;
  }
}

#include "engine/ptl/layer/PtlNewStaticInfo.h"

#include <string>

#include "stat/P2pStatInfo.h"

namespace ptl {

namespace {

bool EndsWithForOnce(const std::string& key) {
  static const std::string kSuffix = "ForOnce";
  return key.size() >= kSuffix.size() && key.compare(key.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0;
}

// One figure of the connection: "ForOnce" keys are marked, the rest add 1.
void Count(const P2P_CONNECT_STATIC_INFO& info, const std::string& key) {
  P2pStat().AddP2pStatInfo(info.connection_id, key, 1, EndsWithForOnce(key) ? 1 : 0);
}
// The same key also filed by super-node allocation strategy (once).
void CountWithAllocation(const P2P_CONNECT_STATIC_INFO& info, const std::string& key) {
  Count(info, key);
  P2pStat().AddP2pStatInfoForSnAllocStrategy(info.connection_id, key, 1, 1);
}

bool UpnpUdp(const P2P_CONNECT_STATIC_INFO& info) { return info.upnp.udpPort != 0; }
bool UpnpTcpBroker(const P2P_CONNECT_STATIC_INFO& info) { return info.upnp.tcpBrokerPort != 0; }

void CountSn(const P2P_CONNECT_STATIC_INFO& info, const char* suffix) {
  const char* word = nullptr;
  switch (info.strategy) {
    case kStrategyUdpBroker:
      word = "UdpBroker";
      break;
    case kStrategyUdpPunchHole:
      word = "PunchHole";
      break;
    case kStrategyTcpBroker:
      word = "TcpBroker";
      break;
    default:
      return;
  }
  Count(info, std::string(word) + suffix);
}

}  // namespace

void PtlNewStaticInfo_set_connection_num(P2P_CONNECT_STATIC_INFO info) {
  P2pStat().SetConnectStrategyForResInfo(info.connection_id, static_cast<int32_t>(info.strategy));
  switch (info.strategy) {
    case kStrategyInvalid:
      Count(info, "InvalidConnStrategyNum");
      break;
    case kStrategyTcpDirectly:
      Count(info, "TcpDirectPeerResNum");
      Count(info, "TcpDirectPeerResNumForOnce");
      break;
    case kStrategyUdpDirectly:
      Count(info, "UdtDirectNum");
      Count(info, "UdtDirectNumForOnce");
      break;
    case kStrategyUdpBroker:
      if (UpnpUdp(info))
        Count(info, "UpnpOkForUdpBrokerNum");
      Count(info, "UdpBrokerNum");
      CountWithAllocation(info, "UdpBrokerNumForOnce");
      break;
    case kStrategyTcpBroker:
      if (UpnpTcpBroker(info))
        Count(info, "UpnpOkForTcpBrokerNum");
      Count(info, "TcpBrokerNum");
      Count(info, "TcpBrokerNumForOnce");
      break;
    case kStrategyUdpPunchHole:
      Count(info, "PunchHoleNum");
      CountWithAllocation(info, "PunchHoleNumForOnce");
      if (info.ob_version != 0)
        Count(info, "PunchHoleObProtoNumForOnce");
      break;
    default:
      break;
  }
  PtlNewStaticInfo_set_reconnect_num(info);
}

void PtlNewStaticInfo_set_reconnect_num(P2P_CONNECT_STATIC_INFO info) {
  switch (info.previous_strategy) {
    case kStrategyTcpDirectly:
      Count(info, "RetryTcpDirectlyToTcpBrokerNumForOnce");
      break;
    case kStrategyUdpDirectly:
      Count(info, "RetryUdpDirectlyToTcpDirectlyNumForOnce");
      break;
    case kStrategyUdpBroker:
      Count(info, "RetryUdpBrokerToTcpBrokerNumForOnce");
      break;
    default:
      break;
  }
}

void PtlNewStaticInfo_set_connection_error_num(P2P_CONNECT_STATIC_INFO info) {
  const bool ok = info.connected == 1;
  const uint32_t code = info.result;
  switch (info.strategy) {
    case kStrategyTcpDirectly:
      if (ok) {
        if (info.same_nat)
          Count(info, "TcpDirectSuccessConnectNumForSameNat");
        Count(info, "TcpDirectSuccessConnectNum");
        Count(info, "TcpDirectSuccessConnectNumForOnce");
      } else {
        Count(info, code == 160 ? "TcpDirectTimeoutNum" : "TcpDirectFailedConnectNum");
      }
      break;
    case kStrategyUdpDirectly:
      if (ok) {
        Count(info, "UdtDirectSuccessConnectNum");
        Count(info, "UdtDirectSuccessConnectNumForOnce");
      } else {
        Count(info, code == 120 ? "UdtDirectTimeoutNum" : "UdtDirectFailedConnectNum");
      }
      break;
    case kStrategyUdpBroker:
      if (ok) {
        if (UpnpUdp(info))
          Count(info, "UpnpOkForUdpBrokerSuccessConnectNum");
        Count(info, "UdpBrokerSuccessConnectNum");
        CountWithAllocation(info, "UdpBrokerSuccessConnectNumForOnce");
      } else {
        const std::string pre = UpnpUdp(info) ? "UpnpOkForUdpBroker" : "UdpBroker";
        if (code == 112500)
          Count(info, pre + "OfflineNum");
        else if (code == 141)
          Count(info, pre + "UdtConnectTimeoutNum");
        else if (code == 140)
          Count(info, pre + "ReqCmdTimoutNum");
      }
      break;
    case kStrategyTcpBroker:
      if (ok) {
        if (UpnpTcpBroker(info))
          Count(info, "UpnpOkForTcpBrokerSuccessConnectNum");
        Count(info, "TcpBrokerSuccessConnectNum");
        Count(info, "TcpBrokerSuccessConnectNumForOnce");
      } else {
        const std::string pre = UpnpTcpBroker(info) ? "UpnpOkForTcpBroker" : "TcpBroker";
        if (code == 112500)
          Count(info, pre + "OfflineNum");
        else if (code == 130)
          Count(info, pre + "ReqCmdTimeoutNum");
      }
      break;
    case kStrategyUdpPunchHole:
      if (ok) {
        Count(info, "PunchHoleSuccessConnectNum");
        CountWithAllocation(info, "PunchHoleSuccessConnectNumForOnce");
        if (info.ob_version != 0)
          Count(info, "PunchHoleSuccessConnectObProtoNumForOnce");
      } else if (code == 150) {
        Count(info, "PunchHoleIcallsomeoneTimeoutNum");
      } else if (code == 151) {
        Count(info, "PunchHoleUdtConnectTimeoutNum");
      } else if (code == 152) {
        Count(info, "PunchHoleCreateDeviceFailedNum");
      } else if (code == 112500) {
        Count(info, "PunchHoleOfflineNum");
      }
      break;
    default:
      break;
  }
  PtlNewStaticInfo_set_reconnect_error_num(info);
}

void PtlNewStaticInfo_set_reconnect_error_num(P2P_CONNECT_STATIC_INFO info) {
  if (info.connected != 1)
    return;
  switch (info.previous_strategy) {
    case kStrategyTcpDirectly:
      Count(info, "RetryTcpDirectlyToTcpBrokerSuccessNumForOnce");
      break;
    case kStrategyUdpDirectly:
      Count(info, "RetryUdpDirectlyToTcpDirectlySuccessNumForOnce");
      break;
    case kStrategyUdpBroker:
      Count(info, "RetryUdpBrokerToTcpBrokerSuccessNumForOnce");
      break;
    default:
      break;
  }
}

void PtlNewStaticInfo_set_has_recv_num(P2P_CONNECT_STATIC_INFO info) {
  switch (info.strategy) {
    case kStrategyTcpDirectly:
      Count(info, "TcpDirectHasRecvNum");
      break;
    case kStrategyUdpDirectly:
      Count(info, "UdtDirectHasRecvNum");
      break;
    case kStrategyUdpBroker:
      Count(info, UpnpUdp(info) ? "UpnpOkForUdpBrokerHasRecvNum" : "UdpBrokerHasRecvNum");
      break;
    case kStrategyTcpBroker:
      Count(info, UpnpTcpBroker(info) ? "UpnpOkForTcpBrokerHasRecvNum" : "TcpBrokerHasRecvNum");
      break;
    case kStrategyUdpPunchHole:
      Count(info, "PunchHoleHasRecvNum");
      break;
    default:
      break;
  }
}

void PtlNewStaticInfo_set_getpeersn_num(P2P_CONNECT_STATIC_INFO info) { CountSn(info, "GetPeerSnTotalNum"); }
void PtlNewStaticInfo_set_getpeersn_succ_num(P2P_CONNECT_STATIC_INFO info) { CountSn(info, "GetPeerSnSuccessNum"); }
void PtlNewStaticInfo_set_getpeersn_in_cache_num(P2P_CONNECT_STATIC_INFO info) {
  CountSn(info, "GetPeerSnInCacheNum");
}
void PtlNewStaticInfo_set_getpeersn_timeout_num(P2P_CONNECT_STATIC_INFO info) {
  CountSn(info, "GetPeerSnTimeoutNum");
}
void PtlNewStaticInfo_set_getpeersn_cancel_num(P2P_CONNECT_STATIC_INFO info) {
  CountSn(info, "GetPeerSnCancelNum");
}
void PtlNewStaticInfo_set_getpeersn_failed_num(P2P_CONNECT_STATIC_INFO info) {
  CountSn(info, "GetPeerSnRespFailNum");
}

}  // namespace ptl

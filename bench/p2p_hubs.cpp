// The hubs of bench/p2p_download_bench.sh, in one process:
//   p2p_hubs FILE UPLOADER_CONFIG_DIR DOWNLOADER_CONFIG_DIR
// writes both engines' settings (every hub at this process's index hub, which names
// FILE's content ids for any URL, and at its peer hub; P2P ports of their own; the
// uploader serving its finished files, the downloader dialling reliable UDP directly)
// and their peer ids, prints "ready", and then answers the peer hub's queries by the
// last line read from its input: "none" (no peer, the start), "tcp" (the uploader
// over direct TCP) or "udt" (over direct reliable UDP). Ends when its input closes,
// printing how many peer queries it answered with the uploader.
#include <json/json.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "FakeHub.h"
#include "content_ids.h"
#include "engine_settings.h"
#include "fake_peer_hub.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s FILE UPLOADER_CONFIG_DIR DOWNLOADER_CONFIG_DIR\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string content = ss.str();
  const fake_hub::ContentIds ids = fake_hub::IdsOf(content);
  const std::string dirs[2] = {argv[2], argv[3]};
  const std::string peerIds[2] = {"A0000000000A005V", "B0000000000B005V"};

  fake_hub::FakeHub index;
  index.SetExtendedRequests(true);
  index.SetPacketHandler(2021, [&](const fake_hub::Request& r) {
    return fake_hub::FakeHub::ExtendedReply(63, r, 2022, 1, fake_hub::IndexBody(ids, content.size()));
  });
  uint16_t tcpPort = 0, udpPort = 0;
  std::mutex lock;
  std::string mode = "none";
  std::atomic<int> named{0};
  fake_hub::FakeHub peers;
  peers.SetPacketHandler(59, [&](const fake_hub::Request& r) {
    fake_hub::PeerQueryAnswer a;
    a.cid = ids.cid;
    a.gcid = ids.gcid;
    a.fileSize = content.size();
    a.reportTime = 100;
    std::lock_guard<std::mutex> lk(lock);
    if (mode != "none") {
      fake_hub::PeerRecord p;
      p.peerId = peerIds[0];
      p.tcpPort = tcpPort;
      p.udpPort = udpPort;
      p.capability = mode == "udt" ? 0x40u : 0u;
      a.peers.push_back(p);
      a.totalPeers = 1;
      ++named;
    }
    return fake_hub::PeerQueryReply(r, 0, fake_hub::PeerQueryBody(a));
  });
  for (int i = 0; i < 2; ++i) {
    Json::Value s;
    for (const char* key :
         {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info", "query_hub"}) {
      s["server"][std::string(key) + "_host"] = "127.0.0.1";
      s["server"][std::string(key) + "_port"] = index.port();
    }
    s["server"]["phub_host"] = "127.0.0.1";
    s["server"]["phub_port"] = peers.port();
    const uint16_t tcp = EngineTestFreePort(SOCK_STREAM), udp = EngineTestFreePort(SOCK_DGRAM);
    s["P2P"]["tcp_direct_port"] = tcp;
    s["P2P"]["udp_port"] = udp;
    s["P2P"]["tcp_broker_port"] = EngineTestFreePort(SOCK_STREAM);
    s["P2P"]["allow_loopback_peers"] = true;
    if (i == 0) {
      s["upload"]["pure_upload_switch"] = true;
      tcpPort = tcp;
      udpPort = udp;
    } else {
      s["P2P"]["self_nat_is_support_udt_directly"] = true;
    }
    if (!WriteEngineSettings(dirs[i] + "/setting.cfg", s))
      return 1;
    std::ofstream(dirs[i] + "/peerid") << peerIds[i] << "\n";
  }
  printf("ready\n");
  fflush(stdout);
  for (std::string line; std::getline(std::cin, line);) {
    std::lock_guard<std::mutex> lk(lock);
    mode = line;
  }
  printf("peer queries answered with the uploader: %d\n", named.load());
  return 0;
}

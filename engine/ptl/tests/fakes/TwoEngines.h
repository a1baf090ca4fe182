// TwoEngines: two download services on one machine, as two users would run them,
// and the hubs that introduce them to each other. Each engine has a home of its own
// (its environment handed only to the command lines the test runs in it, which start
// its service), a download folder, a peer id and its own engine settings: the
// test settings baseline, every hub at the fakes, its three P2P ports. The index hub
// names the file the test gives (CID, GCID, BCID, size) for any URL; the peer hub
// answers the peer records the test gives, such as another engine's (its peer id,
// 127.0.0.1, its ports).
//
// Header only; for the service's tests, which run the real programs (FW_FETCHWELLD,
// FW_FETCHWELL_CLI). Test thread.
#pragma once

#include <json/json.h>

#include <signal.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FakeHub.h"
#include "cli_runner.h"
#include "content_ids.h"
#include "engine_settings.h"
#include "fake_peer_hub.h"
#include "fsys_temp_dir.h"
#include "service/fetchwell/tests/fakes/ServiceHome.h"

namespace two_engines {

// One engine: its home, peer id and P2P ports.
struct Engine {
  Engine(const std::string& service, std::string id) : home(service, false), peerId(std::move(id)) {}
  fakes::ServiceHome home;
  std::string peerId;
  uint16_t tcpPort = 0;     // "P2P"/"tcp_direct_port": its passive direct TCP listener
  uint16_t udpPort = 0;     // "P2P"/"udp_port": its reliable-UDP socket
  uint16_t brokerPort = 0;  // "P2P"/"tcp_broker_port"
  std::string Dir() const { return home.path() + "/out"; }
};

class TwoEngines {
 public:
  static constexpr uint16_t kIndexQuery = 2021, kIndexReply = 2022;
  static constexpr uint16_t kPeerQuery = 59;

  explicit TwoEngines(const std::string& service) {
    index_hub_.SetExtendedRequests(true);
    index_hub_.SetPacketHandler(kIndexQuery, [this](const fake_hub::Request& r) {
      std::lock_guard<std::mutex> lk(lock_);
      if (!file_)
        return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 0);  // no record
      return fake_hub::FakeHub::ExtendedReply(63, r, kIndexReply, 1, fake_hub::IndexBody(*file_, size_));
    });
    peer_hub_.SetPacketHandler(kPeerQuery, [this](const fake_hub::Request& r) {
      std::lock_guard<std::mutex> lk(lock_);
      return fake_hub::PeerQueryReply(r, 0, fake_hub::PeerQueryBody(peers_));
    });
    engines_[0] = std::make_unique<Engine>(service, "A0000000000A005V");
    engines_[1] = std::make_unique<Engine>(service, "B0000000000B005V");
  }

  Engine& engine(int i) { return *engines_[static_cast<size_t>(i)]; }
  fake_hub::FakeHub& index_hub() { return index_hub_; }
  fake_hub::FakeHub& peer_hub() { return peer_hub_; }

  // From now on the index hub names content for every URL, and the peer hub's
  // answers name it too.
  void NameFile(const std::string& content) {
    std::lock_guard<std::mutex> lk(lock_);
    file_ = fake_hub::IdsOf(content);
    size_ = content.size();
    peers_.cid = file_->cid;
    peers_.gcid = file_->gcid;
    peers_.fileSize = size_;
  }
  fake_hub::ContentIds Ids() {
    std::lock_guard<std::mutex> lk(lock_);
    return file_ ? *file_ : fake_hub::ContentIds{};
  }
  // The peers the peer hub answers from now on.
  void SetPeers(const std::vector<fake_hub::PeerRecord>& peers) {
    std::lock_guard<std::mutex> lk(lock_);
    peers_.peers = peers;
    peers_.totalPeers = static_cast<uint32_t>(peers.size());
    peers_.reportTime = 100;
  }
  // An engine as the peer hub lists it: over direct TCP unless the capability word
  // says otherwise (bit 6: it takes reliable UDP).
  fake_hub::PeerRecord RecordOf(int i, uint32_t capability = 0) {
    Engine& e = engine(i);
    fake_hub::PeerRecord p;
    p.peerId = e.peerId;
    p.tcpPort = e.tcpPort;
    p.udpPort = e.udpPort;
    p.capability = capability;
    return p;
  }
  // A peer of the test's own (a scripted peer on 127.0.0.1:port).
  static fake_hub::PeerRecord PeerAt(const std::string& id, uint16_t tcpPort, uint32_t capability = 0) {
    fake_hub::PeerRecord p;
    p.peerId = id;
    p.tcpPort = tcpPort;
    p.capability = capability;
    return p;
  }

  // Writes the engine's peer id and settings (before its service starts): every hub
  // at the fakes, fresh P2P ports, the extra keys over them.
  bool Configure(int i, const Json::Value& extra = Json::Value(Json::objectValue)) {
    Engine& e = engine(i);
    e.tcpPort = EngineTestFreePort(SOCK_STREAM);
    e.udpPort = EngineTestFreePort(SOCK_DGRAM);
    e.brokerPort = EngineTestFreePort(SOCK_STREAM);
    if (e.tcpPort == 0 || e.udpPort == 0 || e.brokerPort == 0)
      return false;
    Json::Value s;
    for (const char* key :
         {"query_res_info", "query_bcid", "query_server_res", "report_insert_res", "vote_url_info", "query_hub"}) {
      s["server"][std::string(key) + "_host"] = "127.0.0.1";
      s["server"][std::string(key) + "_port"] = index_hub_.port();
    }
    s["server"]["phub_host"] = "127.0.0.1";
    s["server"]["phub_port"] = peer_hub_.port();
    s["P2P"]["tcp_direct_port"] = e.tcpPort;
    s["P2P"]["udp_port"] = e.udpPort;
    s["P2P"]["tcp_broker_port"] = e.brokerPort;
    s["P2P"]["allow_loopback_peers"] = true;
    for (const std::string& section : extra.getMemberNames())
      for (const std::string& key : extra[section].getMemberNames())
        s[section][key] = extra[section][key];
    if (!e.home.WriteEngineSettings(s))
      return false;
    fsys_write_file(e.home.config_dir() + "/peerid", e.peerId + "\n");
    return true;
  }

  // The command line in the engine's home (starting its service when none runs); once
  // its output shows interrupt_after, instead runs (RunCli).
  CliRun Run(int i, const std::vector<std::string>& args, const std::string& interrupt_after = "",
             const std::function<void()>& instead = {}) {
    return RunCli(args, false, interrupt_after, instead, std::nullopt, "", engine(i).home.Environment());
  }
  // kill -9 of the engine's service; true once it is gone.
  bool Kill9(int i) {
    const pid_t pid = engine(i).home.ServicePid();
    return pid > 0 && kill(pid, SIGKILL) == 0 && fakes::ServiceHome::WaitGone(pid);
  }
  // "fetchwell get" of url into the engine's folder.
  CliRun Get(int i, const std::string& url) { return Run(i, {"get", "--dir", engine(i).Dir(), url}); }

 private:
  // What the hubs' handlers read comes first: members end in the reverse order, so the
  // engines stop, then the hubs' serving threads, and only then does this go.
  std::mutex lock_;
  std::optional<fake_hub::ContentIds> file_;
  uint64_t size_ = 0;
  fake_hub::PeerQueryAnswer peers_;
  fake_hub::FakeHub index_hub_;
  fake_hub::FakeHub peer_hub_;
  std::array<std::unique_ptr<Engine>, 2> engines_;
};

}  // namespace two_engines

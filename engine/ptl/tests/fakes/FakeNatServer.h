// FakeNatServer: the NAT server of the tests. GET_MYSN_CMD (id 1) is answered with a
// GET_MYSN_RESP_CMD (254) carrying the list the test set (its result byte and version
// too); GET_PEERSN_CMD (0) with GET_PEERSN_RESP_CMD (255) built from the tables of the
// super nodes the test registered (the first one with the asked-for peer logged in)
// or from a peer's entry set by hand, with the allocation strategy field. Silence per
// command, and an answer from another endpoint of the server, are switches.
#pragma once

#include <map>
#include <optional>

#include "FakeSuperNode.h"
#include "FakeUdpServer.h"

namespace fake_servers {

struct SnEntry {
  std::string peer_id;
  uint32_t ip = 0;  // network order
  uint16_t port = 0;
};

class FakeNatServer : public FakeUdpServer {
 public:
  // Listens at ip (network order) on port (0: a free one); a second endpoint on the
  // same address serves the answers "from elsewhere".
  FakeNatServer(udp_relay::UdpRelay& relay, uint32_t ip, uint16_t port = 0) : FakeUdpServer(relay) {
    m_ok = Listen(ip, port) && Listen(ip, 0);
  }
  bool ok() const { return m_ok; }

  void SetList(const std::vector<SnEntry>& list, uint8_t result = 1, uint32_t version = 67) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_list = list;
    m_list_result = result;
    m_list_version = version;
  }
  void AddSuperNode(const FakeSuperNode* sn) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_sns.push_back(sn);
  }
  // The answer for one peer: found with that super node, or not found (nullopt).
  void SetPeer(const std::string& peer, std::optional<SnEntry> sn, int32_t strategy = 2) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_peers[peer] = {sn, strategy};
  }
  void set_list_silent(bool v) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_list_silent = v;
  }
  void set_peer_silent(bool v) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_peer_silent = v;
  }
  // Answers from the second endpoint instead of the one asked.
  void set_answer_from_other(bool v) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_from_other = v;
  }
  void set_peer_version(uint32_t v) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_peer_version = v;
  }

  static std::string ListAnswer(const std::vector<SnEntry>& list, uint8_t result, uint32_t version) {
    fake_wire::Out o;
    o.U32(version).U8(254).U8(result).U16(0).U32(static_cast<uint32_t>(list.size()));
    for (const SnEntry& e : list)
      o.Id(e.peer_id).Ip(e.ip).U16(e.port);
    if (version >= 67)
      o.U32(0);
    return o.bytes();
  }
  static std::string PeerAnswer(const std::string& asked, const std::optional<SnEntry>& sn, int32_t strategy,
                                uint32_t version) {
    fake_wire::Out o;
    o.U32(version).U8(255).U8(sn ? 1 : 0).U32(sn ? 1 : 0);
    if (sn)
      o.Id(sn->peer_id).Ip(sn->ip).U16(sn->port);
    o.Id(asked).U32(0);
    if (version >= 67)
      o.U32(static_cast<uint32_t>(strategy));
    return o.bytes();
  }

 protected:
  void Handle(const Seen& s) override {
    fake_wire::In in(s.bytes);
    in.U32();
    const uint32_t id = in.U8();
    std::string answer;
    size_t from;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      from = m_from_other ? 1 - s.endpoint : s.endpoint;
      if (id == 1 && !m_list_silent) {
        answer = ListAnswer(m_list, m_list_result, m_list_version);
      } else if (id == 0 && !m_peer_silent) {
        const std::string asked = in.Id();
        std::optional<SnEntry> sn;
        int32_t strategy = 1;
        auto it = m_peers.find(asked);
        if (it != m_peers.end()) {
          sn = it->second.first;
          strategy = it->second.second;
        } else {
          for (const FakeSuperNode* node : m_sns) {
            const auto peers = node->peers();
            if (peers.count(asked) != 0) {
              sn = SnEntry{node->peer_id(), node->ip(), node->port()};
              break;
            }
          }
        }
        answer = PeerAnswer(asked, sn, strategy, m_peer_version);
      }
    }
    if (!answer.empty())
      SendFrom(from, s.src_ip, s.src_port, answer);
  }

 private:
  std::vector<SnEntry> m_list;
  uint8_t m_list_result = 1;
  uint32_t m_list_version = 67;
  uint32_t m_peer_version = 67;
  std::vector<const FakeSuperNode*> m_sns;
  std::map<std::string, std::pair<std::optional<SnEntry>, int32_t>> m_peers;
  bool m_list_silent = false;
  bool m_peer_silent = false;
  bool m_from_other = false;
  bool m_ok = false;
};

}  // namespace fake_servers

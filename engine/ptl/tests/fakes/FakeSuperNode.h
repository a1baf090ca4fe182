// FakeSuperNode: a super node of the tests. It answers PING_SN_CMD (id 2) with
// PING_SN_RESP_CMD (253) naming its peer id (or another one the test sets), keeps a
// table of the peers logged in by their pings (the source address seen and the ports
// and values the ping carries), takes NN2SN_LOGOUT_CMD (10) off the table, and logs a
// peer out itself (SN2NN_LOGOUT_CMD, 11) when the test asks. Brokering and punch
// requests are left to the modules that need them.
#pragma once

#include <map>

#include "FakeUdpServer.h"

namespace fake_servers {

class FakeSuperNode : public FakeUdpServer {
 public:
  struct Peer {
    uint32_t src_ip = 0;
    uint16_t src_port = 0;
    uint32_t nat_type = 0;
    uint16_t external_port = 0;
    uint16_t udp_port = 0;  // the ping's local UDP port
    uint16_t tcp_port = 0;  // the ping's direct TCP port
    uint32_t local_ip = 0;
    uint32_t upnp_ip = 0;
    uint16_t upnp_port = 0;
    uint16_t flags = 0;
    uint32_t pings = 0;
  };

  // Listens at ip (network order) on a free port, or the port given.
  FakeSuperNode(udp_relay::UdpRelay& relay, uint32_t ip, const std::string& peer_id, uint16_t port = 0)
      : FakeUdpServer(relay), m_peer_id(peer_id) {
    m_ok = Listen(ip, port);
  }
  bool ok() const { return m_ok; }
  const std::string& peer_id() const { return m_peer_id; }

  // The peer id the answers name (its own unless set).
  void set_answer_id(const std::string& id) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_answer_id = id;
  }
  std::map<std::string, Peer> peers() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_peers;
  }
  size_t logouts() const {
    std::lock_guard<std::mutex> lk(m_lock);
    return m_logouts;
  }
  // Sends SN2NN_LOGOUT_CMD naming id (its own unless given) to a logged-in peer.
  bool LogOut(const std::string& peer, const std::string& id = std::string()) {
    Peer p;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      auto it = m_peers.find(peer);
      if (it == m_peers.end())
        return false;
      p = it->second;
      m_peers.erase(it);
    }
    return SendFrom(0, p.src_ip, p.src_port, Logout(id.empty() ? m_peer_id : id));
  }
  static std::string Logout(const std::string& sn_id) {
    return fake_wire::Out().U32(59).U8(11).Id(sn_id).bytes();
  }
  static std::string PingAnswer(const std::string& sn_id) {
    return fake_wire::Out().U32(66).U8(253).Id(sn_id).U32(0).bytes();
  }

 protected:
  void Handle(const Seen& s) override {
    fake_wire::In in(s.bytes);
    in.U32();
    const uint32_t id = in.U8();
    if (id == 2) {
      Peer p;
      const std::string peer = in.Id();
      p.nat_type = in.U32();
      p.external_port = static_cast<uint16_t>(in.U16());
      in.Skip(10);
      p.udp_port = static_cast<uint16_t>(in.U16());
      in.U8();
      p.tcp_port = static_cast<uint16_t>(in.U16());
      p.local_ip = in.Ip();
      p.upnp_ip = in.Ip();
      p.upnp_port = static_cast<uint16_t>(in.U16());
      p.flags = static_cast<uint16_t>(in.U16());
      if (in.short_read())
        return;
      p.src_ip = s.src_ip;
      p.src_port = s.src_port;
      std::string answer_id;
      {
        std::lock_guard<std::mutex> lk(m_lock);
        p.pings = m_peers[peer].pings + 1;
        m_peers[peer] = p;
        answer_id = m_answer_id.empty() ? m_peer_id : m_answer_id;
      }
      SendFrom(0, s.src_ip, s.src_port, PingAnswer(answer_id));
    } else if (id == 10) {
      const std::string peer = in.Id();
      std::lock_guard<std::mutex> lk(m_lock);
      ++m_logouts;
      m_peers.erase(peer);
    }
  }

 private:
  std::string m_peer_id;
  std::string m_answer_id;
  std::map<std::string, Peer> m_peers;
  size_t m_logouts = 0;
  bool m_ok = false;
};

}  // namespace fake_servers

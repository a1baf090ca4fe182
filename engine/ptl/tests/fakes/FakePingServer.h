// FakePingServer: the ping server of the tests. It answers PING_CMD (id 12) with
// PING_RESP_CMD (15) and records every ping and LOGOUT_CMD (13) it gets; silence and
// an answer from a second endpoint are switches.
#pragma once

#include "FakeUdpServer.h"

namespace fake_servers {

class FakePingServer : public FakeUdpServer {
 public:
  // What one ping said.
  struct Ping {
    std::string peer_id;
    size_t length = 0;
    uint32_t local_ip = 0;
    uint16_t tcp_port = 0;
    uint32_t has_sn = 0;
    std::string sn_id;
    uint16_t udp_port = 0;  // slot 8
    uint16_t slot7 = 0;
  };

  FakePingServer(udp_relay::UdpRelay& relay, uint32_t ip, uint16_t port = 0) : FakeUdpServer(relay) {
    m_ok = Listen(ip, port) && Listen(ip, 0);
  }
  bool ok() const { return m_ok; }
  void set_answer_from_other(bool v) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_from_other = v;
  }

  static Ping Read(const std::string& bytes) {
    Ping p;
    fake_wire::In in(bytes);
    in.U32();
    in.U8();
    p.length = bytes.size();
    p.peer_id = in.Id();
    p.local_ip = in.Ip();
    in.Skip(4);
    p.tcp_port = static_cast<uint16_t>(in.U16());
    in.Skip(8);
    p.has_sn = in.U32();
    if (p.has_sn == 1)
      p.sn_id = in.Id();
    in.Skip(4 + 4 + 2 + 4 + 4 + 4 + 2 + 3);
    uint16_t slots[11] = {};
    for (uint16_t& slot : slots)
      slot = static_cast<uint16_t>(in.U16());
    p.slot7 = slots[7];
    p.udp_port = slots[8];
    return p;
  }
  std::vector<Ping> pings() const {
    std::vector<Ping> out;
    for (const Seen& s : seen(12))
      out.push_back(Read(s.bytes));
    return out;
  }

 protected:
  void Handle(const Seen& s) override {
    if (s.id() != 12)
      return;
    size_t from;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      from = m_from_other ? 1 - s.endpoint : s.endpoint;
    }
    SendFrom(from, s.src_ip, s.src_port, fake_wire::Out().U32(66).U8(15).U32(1).bytes());
  }

 private:
  bool m_from_other = false;
  bool m_ok = false;
};

}  // namespace fake_servers

// FakeNatCheckServer: the NAT check server of the tests, on four endpoints: the
// primary 127.0.4.1:p1, the alternate 127.0.4.2:p2, 127.0.4.1:p2, and 127.0.4.3:p3,
// an address no step sends to (step 22 opens the alternate address already, so
// answers "from another address" come from the third one). Our meanings of a binding
// request's flags: bit 2 adds the alternate address to the answer; bits 0 and 1
// together answer from the third address; bit 1 alone answers from 127.0.4.1:p2.
// Each step (21 to 25, told apart by the endpoint and the flags) answers or stays
// silent, and reports the source it saw as the mapped address unless the test gives
// another mapping.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <optional>

#include "FakeUdpServer.h"

namespace fake_servers {

class FakeNatCheckServer : public FakeUdpServer {
 public:
  enum Endpoint : size_t { kPrimary = 0, kAlternate = 1, kPrimaryOtherPort = 2, kThird = 3 };
  struct StepReply {
    bool answer = true;
    std::optional<std::pair<uint32_t, uint16_t>> mapped;  // network-order address, port
    uint8_t result = 0;
  };

  explicit FakeNatCheckServer(udp_relay::UdpRelay& relay) : FakeUdpServer(relay) {
    // The alternate port p2 serves on both 127.0.4.2 and 127.0.4.1: a port free on both
    // (another test's server may hold it on one of them) is found with plain sockets first.
    m_ok = Listen(fake_wire::Addr("127.0.4.1"), 0);
    const uint16_t p2 = PortFreeOnBoth(fake_wire::Addr("127.0.4.2"), fake_wire::Addr("127.0.4.1"));
    m_ok = m_ok && p2 != 0 && Listen(fake_wire::Addr("127.0.4.2"), p2) && Listen(fake_wire::Addr("127.0.4.1"), p2) &&
           Listen(fake_wire::Addr("127.0.4.3"), 0);
  }
  bool ok() const { return m_ok; }

  void SetStep(int step, const StepReply& reply) {
    std::lock_guard<std::mutex> lk(m_lock);
    m_steps[step] = reply;
  }
  // The steps the server saw, in order (a resend counts again).
  std::vector<int> steps() const {
    std::vector<int> out;
    for (const Seen& s : seen(19))
      out.push_back(StepOf(s));
    return out;
  }
  size_t count_step(int step) const {
    size_t n = 0;
    for (int s : steps())
      n += s == step ? 1 : 0;
    return n;
  }
  static uint32_t RequestId(const std::string& bytes) {
    fake_wire::In in(bytes);
    in.U32();
    in.U8();
    return in.U32();
  }
  static uint32_t Flags(const std::string& bytes) {
    fake_wire::In in(bytes);
    in.U32();
    in.U8();
    in.U32();
    const uint32_t n = in.U32();
    in.Skip(n + 6);
    return in.U32();
  }
  // The answer of the server to request id with these contents.
  std::string Answer(uint32_t request_id, uint8_t result, uint32_t mapped_ip, uint16_t mapped_port,
                     bool with_alternate) const {
    fake_wire::Out o;
    o.U32(55).U8(20).U8(result).Id("natcheckserver01").U32(request_id);
    o.U8(1u | (with_alternate ? 4u : 0u));
    o.Ip(mapped_ip).U16(mapped_port);
    if (with_alternate)
      o.Ip(ip(kAlternate)).U16(port(kAlternate));
    o.U16(0);
    return o.bytes();
  }

 protected:
  // A UDP port both addresses can bind now; 0 when none was found.
  static uint16_t PortFreeOnBoth(uint32_t a, uint32_t b) {
    for (int attempt = 0; attempt < 50; ++attempt) {
      const int fa = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      const int fb = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_addr.s_addr = a;
      socklen_t len = sizeof sa;
      uint16_t port = 0;
      if (fa >= 0 && fb >= 0 && ::bind(fa, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
          ::getsockname(fa, reinterpret_cast<sockaddr*>(&sa), &len) == 0) {
        sockaddr_in sb = sa;
        sb.sin_addr.s_addr = b;
        if (::bind(fb, reinterpret_cast<sockaddr*>(&sb), sizeof sb) == 0)
          port = ntohs(sa.sin_port);
      }
      if (fa >= 0)
        ::close(fa);
      if (fb >= 0)
        ::close(fb);
      if (port != 0)
        return port;
    }
    return 0;
  }
  static int StepOf(const Seen& s) {
    const uint32_t flags = Flags(s.bytes);
    switch (s.endpoint) {
      case kPrimary:
        return flags == 4 ? 21 : flags == 3 ? 23 : flags == 2 ? 24 : 0;
      case kAlternate:
        return flags == 0 ? 22 : 0;
      case kPrimaryOtherPort:
        return flags == 0 ? 25 : 0;
      default:
        return 0;
    }
  }
  void Handle(const Seen& s) override {
    if (s.id() != 19)
      return;
    const int step = StepOf(s);
    StepReply reply;
    {
      std::lock_guard<std::mutex> lk(m_lock);
      auto it = m_steps.find(step);
      if (it != m_steps.end())
        reply = it->second;
    }
    if (!reply.answer)
      return;
    const uint32_t flags = Flags(s.bytes);
    const size_t from = (flags & 3) == 3 ? kThird : (flags & 2) ? kPrimaryOtherPort : s.endpoint;
    const auto mapped = reply.mapped.value_or(std::make_pair(s.src_ip, s.src_port));
    SendFrom(from, s.src_ip, s.src_port,
             Answer(RequestId(s.bytes), reply.result, mapped.first, mapped.second, (flags & 4) != 0));
  }

 private:
  std::map<int, StepReply> m_steps;
  bool m_ok = false;
};

}  // namespace fake_servers

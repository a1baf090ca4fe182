// What the server clients of the peer-to-peer stack (NAT check, NAT server, super
// node, ping server) share of the runtime: the timing wheel and clock their timers run
// on, the engine resolver they call, and small helpers. The wheel is the calling
// thread's and the clock the monotonic one unless a test gives its own; the resolver
// is the engine's (zv_parse_dns, zv_dns_cancel, zv_dns_vote) unless a test gives one.
//
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/net/DnsNewParser.h"

class zvTimer;

namespace ptl {

using PtlCmdClock = uint64_t (*)(void* ctx);
// Null wheel and clock put the defaults back.
void PtlNewCmd_set_timer(zvTimer* wheel, PtlCmdClock clock, void* ctx);
zvTimer* PtlNewCmd_wheel();
uint64_t PtlNewCmd_now_ms();

struct PtlCmdResolver {
  int (*parse)(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id) = nullptr;
  int (*cancel)(uint64_t id) = nullptr;
  int (*vote)(const char* host, const WYR_IPADDR& address, bool good) = nullptr;
};
// Null puts the engine resolver back.
void PtlNewCmd_set_resolver(const PtlCmdResolver* resolver);
int PtlNewCmd_parse_dns(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id);
int PtlNewCmd_dns_cancel(uint64_t id);
int PtlNewCmd_dns_vote(const char* host, const WYR_IPADDR& address, bool good);

// A repeating timer on the wheel above that remembers whether it runs.
class PtlCmdTimer {
 public:
  using Callback = void (*)(void* user);
  PtlCmdTimer() = default;
  ~PtlCmdTimer() = default;  // the owner stops it while the wheel lives
  PtlCmdTimer(const PtlCmdTimer&) = delete;
  PtlCmdTimer& operator=(const PtlCmdTimer&) = delete;

  void Prepare(uint32_t interval_ms, Callback callback, void* user);
  // Starts it unless it runs.
  void Start();
  void Stop();
  bool running() const { return m_id != 0; }
  uint32_t interval_ms() const { return m_interval; }

 private:
  static void Fire(uint64_t id, void* self, void*);
  uint32_t m_interval = 0;
  Callback m_callback = nullptr;
  void* m_user = nullptr;
  uint64_t m_id = 0;
  zvTimer* m_wheel = nullptr;
};

// Settings read by the clients.
bool PtlNewCmd_http_dns_on();
std::string PtlNewCmd_setting_string(const char* section, const char* key, const char* def);
int32_t PtlNewCmd_setting_int(const char* section, const char* key, int32_t def);
// The wall clock in seconds, for the reachability reports of the unified access client.
long PtlNewCmd_wall_seconds();
// Dotted text of an address in network order.
std::string PtlNewCmd_ip_text(uint32_t ip);
// The address of a dotted IPv4 text in network order; false for anything else.
bool PtlNewCmd_parse_dotted(const std::string& text, uint32_t* ip);

// The NAT server port list: the NAT check draws from the first five.
constexpr uint16_t ptl_nat_server_port_list[7] = {8000, 4000, 3076, 4004, 5004, 53, 1755};
constexpr uint32_t kPtlNatCheckPortCount = 5;

// Built-in server names: under ".invalid", so an engine whose settings name none of
// its own sends nothing and looks nothing up.
inline constexpr const char kPtlNatCheckHostDefault[] = "natcheck.p2p.fetchwell.invalid";
inline constexpr const char kPtlNatHostDefault[] = "nat.p2p.fetchwell.invalid";
inline constexpr const char kPtlPingHostDefault[] = "ping.p2p.fetchwell.invalid";

}  // namespace ptl

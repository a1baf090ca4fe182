// HubClientBtUdpTracker (HubType 7): the BEP 15 exchange of one announce with one UDP
// tracker. It resolves the tracker's name (a dotted address is used as it is), opens
// and connects a UDP socket, sends a connect request, takes the connection id from
// the reply, sends the command's announce datagram with that id and a new
// transaction id, and hands the announce reply to the command unparsed. Every step
// waits at most 15 s on the download thread's wheel; one retry counter covers the
// whole exchange, so the third wait that passes fails the command with 115009. A
// datagram that does not answer the step (short, another transaction id, an error
// action, an action that does not fit) is dropped and the next one read at once,
// the step's timer running on. Transaction ids and keys come from OpenSSL's random
// bytes. One transport serves one announce (it is never reused). Download thread;
// network operations complete there.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/res_query/IHubClient.h"
#include "runtime/net/wyr_socket.h"

struct TAG_DNS_RESPONSE_DATA;

enum BtUdpTrackerState : int32_t {
  BT_UDP_IDLE = 0,
  BT_UDP_RESOLVING = 1,
  BT_UDP_ADDRESS_KNOWN = 2,
  BT_UDP_CONNECTING = 3,
  BT_UDP_CONNECTED = 4,
  BT_UDP_CONNECT_SENT = 5,
  BT_UDP_ID_RECEIVED = 6,
  BT_UDP_ANNOUNCE_SENT = 7,
  BT_UDP_DELIVERED = 8,
};

class HubClientBtUdpTracker : public IHubClient {
 public:
  static constexpr uint32_t kStepMs = 15000;
  static constexpr uint32_t kRecvBufferSize = 4096;
  static constexpr uint64_t kProtocolId = 0x41727101980ull;
  static constexpr int32_t kMaxRetries = 2;

  HubClientBtUdpTracker(const std::string& host, uint16_t port, uint64_t owner_value);
  ~HubClientBtUdpTracker() override;

  // No keys: 111057.
  int32_t SetParam(HubClientParamType, uint64_t) override;
  // 1 while a command is set; 115102 without a usable host or port; else 0, or the
  // code of the step that could not start (nothing is left running then).
  int32_t Start(IHubProtocol* command) override;
  // The step time-out: the step again, or 115009 after the last wait.
  int32_t Retry(int32_t, int32_t) override;
  void Stop() override;
  int32_t ParsePlainPackCommonField(const uint8_t**, uint64_t*, uint16_t, PlainPackCommonField*, uint32_t) override {
    return 0;
  }
  bool CanReuse() override { return false; }
  std::string GetCurStateDescription() override { return std::string(); }
  void SetReportId(uint32_t report_id) override { m_reportId = report_id; }
  bool AttemptFailed() const override { return m_retries > 0; }

  int32_t GetState() const { return m_state; }
  // The live transports' network operations still to come back (for tests).
  static int32_t LiveOperations();

  // One network operation in flight; it outlives the transport until its answer.
  struct Core;
  struct Op;

 private:
  bool IsHostName() const;
  int32_t Resolve();
  int32_t ConnectSocket();
  int32_t SendConnectRequest();
  int32_t SendAnnounce();
  int32_t Send(const std::vector<uint8_t>& datagram);
  int32_t PostRecv();
  void ArmStepTimer();
  void CancelStepTimer();
  void Reset(bool timed_out);
  // Ends the exchange with code: the command learns it, nothing stays running.
  void Fail(int32_t code);
  void Count(const char* name);

  static void OnDns(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data);
  static void OnNet(int32_t result, void* user, void* response);
  static void OnTimer(uint64_t id, void* user1, void* user2);
  void HandleDns(int32_t result, TAG_DNS_RESPONSE_DATA* data);
  void HandleConnect(int32_t result);
  void HandleSend(int32_t result);
  void HandleRecv(int32_t result, const uint8_t* data, uint32_t length);

  uint64_t m_ownerValue;
  uint32_t m_reportId = 0;
  int32_t m_state = BT_UDP_IDLE;
  IHubProtocol* m_command = nullptr;
  std::string m_host;
  uint16_t m_port;
  WYR_IPADDR m_addr;
  uint64_t m_dnsId = 0;
  uint64_t m_netId = 0;   // the pending connect or receive
  uint64_t m_sendId = 0;  // the pending send
  uint64_t m_lookupStartMs = 0;
  int m_sock = -1;
  uint8_t m_connectRequest[16] = {};  // after the connect reply, bytes 0-7 hold its id
  uint32_t m_transactionId = 0;
  uint64_t m_timerId = 0;
  int32_t m_retries = 0;
  Core* m_core;
};

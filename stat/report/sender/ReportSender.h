// ReportSender: turns the nodes of one report cycle into one packet (12-byte clear
// header, zlib-compressed and AES-128-encrypted body), sends it to the collector over
// a fresh TcpClient and waits for the four-byte reply. Runs on the instance's report
// thread; only the time-out is written from caller threads (atomic). At most one
// exchange runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stat/report/base/ZVStatBuffer.h"

struct ev_loop;

namespace zvstat {

class ReportNode;
class TcpClient;

// What a sender's exchange ended with.
enum SendResult : uint32_t {
  SEND_ACCEPTED = 0,  // the collector's reply status was 0
  SEND_REFUSED = 1,   // the collector replied with another status
  SEND_FAILED = 2,    // no reply: resolve, connect, send, receive, time-out or a short reply
};

class ISendCallbackHandler {
 public:
  virtual ~ISendCallbackHandler() = default;
  // Called on the report thread once per exchange that was started.
  virtual void on_send_callback(uint32_t result) = 0;
};

// What identifies the instance in every packet.
struct SenderIdentity {
  uint16_t product_id = 0;
  std::string product_version;
  uint16_t service_id = 0;
  std::string service_version;
  std::string peer_id;
  std::string guid;
  uint32_t user_id = 0;
  std::string ext_data;
};

class ReportSender {
 public:
  enum SenderState { STATE_IDLE = 0, STATE_SENDING = 1, STATE_FAILED = 2, STATE_RETRY = 3 };
  static constexpr int kListCount = 5;
  static constexpr uint16_t kVersion = 4;
  static constexpr uint16_t kPacketType = 1001;
  static constexpr uint32_t kFlagCompressed = 1;
  static constexpr uint32_t kFlagEncrypted = 2;

  ReportSender();
  ~ReportSender();
  ReportSender(const ReportSender&) = delete;
  ReportSender& operator=(const ReportSender&) = delete;

  void init(struct ev_loop* loop, const SenderIdentity& identity, const std::string& host, int32_t port);
  // Releases every node, abandons an exchange in progress and closes its connection.
  void uninit();
  void set_net_timeout(uint32_t seconds) { m_timeout.store(seconds, std::memory_order_relaxed); }
  // False for a node whose class type is above 4; else a reference is taken.
  bool add_report_node(ReportNode* node);
  // False, changing nothing, when no node was added; else starts the exchange.
  bool send(ISendCallbackHandler* handler);
  // Idle, failed (now retry) or retry: true; sending: false.
  bool check_can_send();
  SenderState state() const { return m_state; }

  // The packet of the nodes added so far, before and after its transformation
  // (for the exchange and for tests); false when it cannot be built.
  bool make_package(ZVStatBufferRef* packet);
  static bool process_send_buffer_by_flag(ZVStatBufferRef* packet);
  static bool compress_send_buffer(ZVStatBufferRef* packet);
  static bool crypt_send_buffer(ZVStatBufferRef* packet);
  // The count of nodes in the list of class type t.
  size_t list_size(int t) const { return m_lists[t].size(); }

 private:
  bool tcp_send();
  bool tcp_send_impl();
  static void on_connect(TcpClient* client, void* user, int result);
  static void on_sent(TcpClient* client, ZVStatBuffer* buffer, size_t done, void* user, int result);
  static void on_received(TcpClient* client, ZVStatBuffer* buffer, size_t done, void* user, int result);
  void finish(uint32_t result);
  void clear_tcp_node();
  void reset_tcp_client();
  void release_send_buffer() { m_send.reset(); }
  void release_recv_buffer() { m_recv.reset(); }
  void clear_tcp_client_and_buffer();

  std::vector<ReportNode*> m_lists[kListCount];
  std::unique_ptr<TcpClient> m_client;
  // A client whose exchange ended inside one of its own callbacks; deleted later.
  std::unique_ptr<TcpClient> m_finished_client;
  ZVStatBufferRef m_send;
  ZVStatBufferRef m_recv;
  SenderState m_state = STATE_IDLE;
  struct ev_loop* m_loop = nullptr;
  SenderIdentity m_identity;
  std::string m_host;
  int32_t m_port = 0;
  ISendCallbackHandler* m_handler = nullptr;
  std::atomic<uint32_t> m_timeout{30};
};

}  // namespace zvstat

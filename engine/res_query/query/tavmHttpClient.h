// tavmHttpClient: the query module's small HTTP/1.1 client. Sends one request and
// delivers one body of known length (at most 1 MiB) to its listener; the connection
// is retried three times, head errors are final. Query thread only: the connection's
// libev watchers belong to the query thread's loop.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/res_query/query/tavmTcpConnection.h"

struct ev_loop;
class tavmHttpClient;

// Codes of the client beyond the connection's (tavmTcpResult).
enum tavmHttpResult : int32_t {
  TAVM_HTTP_BAD_STATUS = -103,      // no "200 OK" in the head, or a head over the cap
  TAVM_HTTP_NO_LENGTH = -104,       // no "Content-Length: " in the head
  TAVM_HTTP_BAD_LENGTH = -105,      // Content-Length not digits, over 8 of them, or above 1 MiB
  TAVM_HTTP_BAD_HOST = 115102,      // a host unfit for a request head, or port 0
};

// The listener. The body belongs to the client and lives until its next request or
// its destruction. Called on the query thread; the client must not be destroyed
// inside the call.
class tavmHubClientHttpEvent {
 public:
  virtual void OnFailed(tavmHttpClient* client, int32_t code) = 0;
  virtual void OnRecvPackage(tavmHttpClient* client, const char* body, uint32_t length) = 0;

 protected:
  ~tavmHubClientHttpEvent() = default;
};

class tavmHttpClient {
 public:
  enum State { STATE_IDLE = 0, STATE_SENDING = 3, STATE_HEAD = 5, STATE_BODY = 6, STATE_FAILED = 7 };
  static constexpr uint32_t kHeadReadSize = 128;
  static constexpr uint32_t kMaxBody = 1048576;
  // The longest head read before giving up, as the hub connection caps it.
  static constexpr size_t kMaxHead = 262143;
  static constexpr int32_t kMaxRetries = 3;

  // The outcome of reading the head text received so far.
  struct HeadScan {
    int32_t code = 0;            // 0 complete, 1 more bytes needed, else a tavmHttpResult
    size_t searchFrom = 0;       // where the next search for the terminator starts
    size_t headLength = 0;       // bytes of the head, terminator included (code 0)
    uint32_t contentLength = 0;  // the announced body length (code 0)
  };
  // Reads the head text received so far, searching its terminator from search_from.
  // Pure: the client's receive step and the fuzz target call it.
  static HeadScan ScanHead(const std::string& text, size_t search_from);
  // True for a host the request head can carry (no CR, LF, NUL, space or '/') and a
  // port other than 0.
  static bool IsUsableHost(const std::string& host, uint16_t port);

  tavmHttpClient(uint16_t port, const std::string& host, tavmHubClientHttpEvent* listener, struct ev_loop* loop);
  ~tavmHttpClient();
  tavmHttpClient(const tavmHttpClient&) = delete;
  tavmHttpClient& operator=(const tavmHttpClient&) = delete;

  // Stores the request and sends it on a new connection. 0; 115102 for a host that
  // cannot be dialled; 111026 when no connection could be made. A failure that comes
  // later reaches the listener's OnFailed.
  int32_t reqSend(const std::string& request);

  // Called by the connection.
  void OnTcpConnectionError(tavmTcpConnection* connection, int32_t code);
  void OnTcpConnectionSend(tavmTcpConnection* connection, uint32_t sent);
  void OnTcpConnectionRecv(tavmTcpConnection* connection, uint32_t received);

  int32_t GetState() const { return m_state; }
  int32_t GetRetries() const { return m_retries; }

 private:
  int32_t Send();
  void Failed(int32_t code);
  void OnHeadBytes(uint32_t n);
  void OnBodyBytes(uint32_t n);

  uint16_t m_port;
  std::string m_host;
  std::string m_request;
  int32_t m_state = STATE_IDLE;
  tavmHubClientHttpEvent* m_listener;
  std::unique_ptr<tavmTcpConnection> m_connection;
  std::vector<char> m_recvBuffer;  // the 128-byte head buffer, then the body
  uint32_t m_contentLength = 0;
  std::string m_head;
  uint32_t m_received = 0;         // body bytes; while the head is read, the search offset
  int32_t m_retries = 0;
  struct ev_loop* m_loop;
};

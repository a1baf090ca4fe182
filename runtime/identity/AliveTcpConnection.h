// AliveTcpConnection: the network-alive ping's own plain HTTP connection, used when
// the engine registered no other (PingAlive::SetConnectionFactory).
//
// Each RequestSend runs one exchange on a short-lived worker thread: name
// resolution (blocking, on the worker), connect, send of the request, and reception
// until the end of the response head, each wait bounded by 5 s. The owner thread's
// timing wheel polls the outcome every 20 ms and hands it to the owner there, so the
// owner's callbacks always run on its own thread. Close never blocks: it withdraws
// the exchange (the worker notices within 100 ms, or after a name lookup it is in)
// and the object is gone at once; the worker keeps only its own shared state.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "runtime/identity/IAliveHttpConnection.h"

class zvTimer;

class AliveTcpConnection : public IAliveHttpConnection {
 public:
  static constexpr uint32_t kStepTimeoutMs = 5000;  // connect, and the head, each
  static constexpr uint32_t kPollMs = 20;

  // timer: the owner thread's wheel.
  AliveTcpConnection(IAliveHttpConnectionEvent* owner, zvTimer* timer);

  int32_t SetHost(const std::string& host, uint16_t port) override;
  void SetSubmitHeaderFlag() override {}
  // 0 when the exchange started; WYR_ERR_INVALID_ARG without a host or request,
  // WYR_ERR_ALREADY_EXISTS while one runs, WYR_ERR_NO_MEMORY when no thread starts.
  int32_t RequestSend(const char* data, uint32_t length) override;
  void Close(int32_t reason) override;

 private:
  struct Exchange;
  ~AliveTcpConnection() override;
  static void Run(std::shared_ptr<Exchange> exchange);
  static void OnPoll(uint64_t id, void* user1, void* user2);
  void StopPoll();

  IAliveHttpConnectionEvent* m_owner;
  zvTimer* m_timer;
  std::string m_host;
  uint16_t m_port = 80;
  std::shared_ptr<Exchange> m_exchange;  // the running exchange, shared with its worker
  uint64_t m_pollTimerId = 0;
};

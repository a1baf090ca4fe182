// GatedRelay: a TCP relay on loopback in front of a real server (nginx) that passes
// the server's bytes on to the client only up to a budget the test sets.
//
// A test that must stop a download part way uses it to hold the data: once the
// budget is spent every connection stays open but gets nothing more, so the task
// cannot finish before the test stops it, however slowly the machine runs. The
// client's bytes always go through. Each connection is relayed on a thread of its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace http_fakes {

class GatedRelay {
 public:
  // Relays to the server at 127.0.0.1:serverPort; budget is the number of the
  // server's bytes passed on in all (over every connection).
  GatedRelay(uint16_t serverPort, uint64_t budget);
  ~GatedRelay();
  GatedRelay(const GatedRelay&) = delete;
  GatedRelay& operator=(const GatedRelay&) = delete;

  // Lets the held connections go on until budget bytes in all were passed on.
  void SetBudget(uint64_t budget);
  void Open() { SetBudget(UINT64_MAX); }
  // Lets more bytes through when every byte of the budget went through (bytes that
  // reached a connection the client then dropped count too); true when it did.
  bool TopUp(uint64_t more);
  // The server's bytes passed on so far.
  uint64_t Passed() const;
  uint16_t port() const { return m_port; }
  std::string Url(const std::string& path) const;

 private:
  void Accept();
  void Relay(int client);

  uint16_t m_serverPort;
  int m_listen = -1;
  uint16_t m_port = 0;
  mutable std::mutex m_lock;
  uint64_t m_budget;
  uint64_t m_passed = 0;
  bool m_stop = false;
  std::set<int> m_open;  // sockets of the relayed connections
  std::vector<std::thread> m_workers;
  std::thread m_thread;
};

}  // namespace http_fakes

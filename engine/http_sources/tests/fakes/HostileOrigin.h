// HostileOrigin: an HTTP origin of our own on loopback, scripted per request, for the
// answers real servers give only when something is wrong: a wrong Content-Range, a
// short or over-long body, a reset, bad chunking, a mislabelled gzip body, a file that
// changes between requests, a huge or dripping head, redirect loops.
//
// It serves one connection at a time on its own thread, or, once SetConcurrent is
// called, every connection on a thread of its own as a real server does. For every request head it
// reads (recorded in order) it calls the next reply of the script, or the last one
// again when the script ran out; the reply writes what it likes to the socket and says
// whether the connection stays open for another request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace http_fakes {

class HostileOrigin {
 public:
  // What a reply does with the connection afterwards.
  enum class After { Keep, Close, Reset };
  struct Request {
    std::string head;    // the request head as received, blank line included
    std::string target;  // the request-target of its request line
    std::string Header(const std::string& name) const;  // "" when absent (case-insensitive)
  };
  // Writes the answer to fd for request number index (from 0).
  using Reply = std::function<After(int fd, const Request& request, int index)>;

  HostileOrigin();
  ~HostileOrigin();
  HostileOrigin(const HostileOrigin&) = delete;
  HostileOrigin& operator=(const HostileOrigin&) = delete;

  void Script(std::vector<Reply> replies);
  // Serves each later connection on its own thread; call before the client connects.
  void SetConcurrent() { m_concurrent = true; }
  uint16_t port() const { return m_port; }
  std::string Url(const std::string& path) const;
  std::vector<Request> Requests();
  int Connections() const { return m_connections.load(); }

  // Reply helpers.
  static bool Write(int fd, const std::string& bytes);
  // A head with these lines (each without its CR LF) and body, written at once.
  static Reply Answer(const std::string& statusLine, std::vector<std::string> headers, std::string body,
                      After after = After::Keep);
  // The bytes of a range of a file: a correct 206 (or 200 for the whole file).
  static Reply Serve(const std::string& file, std::vector<std::string> extraHeaders = {}, After after = After::Keep);
  // The same answers for a large file, each connection's bytes paced at bytesPerSecond
  // from its first request on (so a client cannot beat the cap with many small
  // requests). Use with SetConcurrent: the pace is kept per serving thread.
  static Reply ServePaced(std::shared_ptr<const std::string> file, uint64_t bytesPerSecond);
  // Serve's answers, each paused halfway through its body: between(fd, index) runs once
  // the head and the first half went out, the rest follows when it returns.
  static Reply ServeInTwo(const std::string& file, std::function<void(int fd, int index)> between,
                          std::vector<std::string> extraHeaders = {}, After after = After::Keep);
  // Writes bytes one at a time, pausing gapMs between them.
  static Reply Drip(std::string bytes, int gapMs);

 private:
  void Serve();
  void ServeConnection(int fd);

  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_active{-1};
  std::atomic<int> m_connections{0};
  std::atomic<bool> m_concurrent{false};
  std::mutex m_lock;
  std::vector<Reply> m_replies;
  std::vector<Request> m_requests;
  std::set<int> m_open;  // connections served on their own threads
  std::vector<std::thread> m_workers;
  std::thread m_thread;
};

}  // namespace http_fakes

// OriginSize: the size of a URL's file as its origin server states it, for a file-size
// query the query hub could not answer. HTTP and HTTPS: a HEAD request (following up to
// 5 redirects) whose 200 answer names a Content-Length, else a GET of the first byte
// whose 206 answer names the total in its Content-Range; nothing of the body is read
// and no user name or password is sent. FTP and FTPS (explicit TLS, as the downloads
// speak it): the URL's login (else anonymous), TYPE I and SIZE, with no data
// connection. TLS verifies the server's certificate against the system's trust store
// and the host name.
//
// OriginSizeWorker runs these probes one after another on a thread of its own and
// hands each answer to its callback there; its destructor waits for the probe under
// way (each step is bounded by the time-out).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace fwservice {

// The size, or 0 when the origin did not tell it (a refusal, a failure, a time-out, a
// scheme other than http, https, ftp and ftps). timeout_ms bounds each connect, send and receive.
uint64_t OriginFileSize(const std::string& url, int timeout_ms);

class OriginSizeWorker {
 public:
  using Callback = std::function<void(const std::string& url, uint64_t size)>;
  OriginSizeWorker(Callback callback, int timeout_ms);
  ~OriginSizeWorker();
  OriginSizeWorker(const OriginSizeWorker&) = delete;
  OriginSizeWorker& operator=(const OriginSizeWorker&) = delete;

  // Queues a probe of url (one already queued is not queued twice).
  void Ask(const std::string& url);

 private:
  void Run();

  Callback callback_;
  int timeout_ms_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> queue_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace fwservice

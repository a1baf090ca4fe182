// FakeMemberHub: a packet-based member hub of our own for tests (billing, high-speed
// channel, trial or offline-task hub), written from the packet formats on FakeHub's
// raw handlers.
//
// It checks the HTTP head the hub clients send (request line, the five header lines
// in order, Content-Length the body's size), deciphers the body with the fakes' own
// OpenSSL cipher (never the channel's), splits the 20-byte header with a reader of its
// own and hands the request to the test's handler, which writes the reply body with
// the fakes' writer (fake_hub_reader.h). The hub puts its header in front, enciphers
// it and answers "200 OK". FakeHub's raw switches (splits, close, silence) stay
// reachable through RawFor. Any thread; the hub serves on its own.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FakeHub.h"
#include "fake_hub_reader.h"

namespace fake_member_hub {

struct HubRequest {
  fake_hub::Request http;
  std::string head_error;  // empty when the HTTP head is as the clients write it
  bool deciphered = false;
  uint32_t version = 0;
  uint32_t sequence = 0;
  uint32_t length = 0;  // as sent: the encrypted size minus 12
  uint32_t product_flag = 0;
  uint16_t compress = 0;
  uint16_t command = 0;
  std::string body;  // the plain bytes after the 20-byte header
};

// Deciphers a request packet and splits its header; false when it does not decipher
// or is shorter than 20 bytes.
bool ParseRequest(const std::string& packet, HubRequest* out);
// The head the clients write for path and host (Content-Length of length bytes).
std::string ExpectedHead(const std::string& path, const std::string& host, size_t length);
// A plain reply: the hub's 20-byte header (version, sequence, a length the cipher
// fills, flag 0, compress 0, command), then body.
std::string ReplyPacket(uint16_t command, const std::string& body);
// The reply enciphered as the hub sends it.
std::string Seal(const std::string& plain);

class FakeMemberHub {
 public:
  // The reply body for a request (the hub adds header and cipher).
  using Handler = std::function<std::string(const HubRequest&)>;
  // A whole raw HTTP answer (status line, headers, body as sent).
  using RawHandler = std::function<fake_hub::RawReply(const HubRequest&)>;

  FakeMemberHub();
  ~FakeMemberHub();
  FakeMemberHub(const FakeMemberHub&) = delete;
  FakeMemberHub& operator=(const FakeMemberHub&) = delete;

  uint16_t port() const { return hub_.port(); }
  // The Host value the head must carry (empty: not checked).
  void ExpectHost(const std::string& host);
  // Answers POSTs to path (the longest matching prefix wins).
  void SetHandler(const std::string& path, Handler handler);
  void SetRawHandler(const std::string& path, RawHandler handler);

  std::vector<HubRequest> Requests();
  // Blocks until n requests were read (bounded); false on time-out.
  bool WaitForRequests(size_t n, int seconds = 60);

 private:
  fake_hub::RawReply Serve(const std::string& path, const fake_hub::Request& http);

  std::mutex lock_;
  std::string host_;
  std::vector<HubRequest> log_;
  std::vector<std::pair<std::string, Handler>> handlers_;
  std::vector<std::pair<std::string, RawHandler>> raw_handlers_;
  // Last, so that it goes first: its serving thread reads and writes the members above.
  fake_hub::FakeHub hub_;
};

}  // namespace fake_member_hub

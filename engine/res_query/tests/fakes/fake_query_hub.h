// FakeQueryHub: the query module's index hub on loopback, for the query module's
// tests and for the task-layer and service tests that reuse it.
//
// One HTTP/1.1 exchange per connection, on a thread of its own: it reads the request
// head and its Content-Length body, deciphers the packet with the fake hub's own EVP
// cipher (never the engine's), reads every field with its own reader and hands them
// to the test's handler, whose answer says what to send back and how (a reply packet,
// raw bytes, a head fault, silence, in small pieces). Everything the handler sees is
// also kept for later checks. Thread-safe.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fake_hub {

// One request as the hub read it.
struct QueryRequest {
  std::string head;          // the request head, terminator included
  std::string packet;        // the deciphered packet (empty when it did not decipher)
  bool deciphered = false;
  bool parsed = false;       // every field below was read and nothing was left over
  uint32_t version = 0, sequence = 0, bodyLength = 0, zero32 = 0;
  uint16_t zero16 = 0;
  std::string reserve;       // the reserve block after its length word
  uint16_t command = 0;
  uint8_t flag = 0;
  uint32_t urlBlockLength = 0;
  std::string url;
  uint32_t urlWord = 0;
  std::string url2, url3;
  uint32_t url2Word = 0, url3Word = 0;
  std::string second;
  uint32_t localAddress = 0, sequence2 = 0, tail0 = 0, tail1 = 0, tail2 = 0;
};

// What the hub sends back.
struct QueryAnswer {
  enum Mode {
    REPLY,   // a reply packet from the fields below, ciphered
    RAW,     // body as given, behind a 200 head
    HEAD,    // head and body exactly as given
    SILENT,  // keep the connection open and send nothing
    CLOSE,   // close at once
  };
  Mode mode = REPLY;
  uint16_t command = 2022;
  uint8_t result = 1;
  std::optional<uint32_t> controlCode;  // written after a result byte of 0
  std::optional<uint32_t> controlArg;
  std::string cid = std::string(20, 'C');
  uint64_t fileSize = 0;
  size_t cutTo = SIZE_MAX;  // the plain reply cut to this many bytes before ciphering
  std::string body;          // RAW and HEAD
  std::string head;          // HEAD
  size_t pieceSize = 0;      // bytes per write, 0 for one write
  uint32_t pieceDelayMs = 0;
};

// A REPLY answer with these fields.
QueryAnswer MakeQueryReply(uint8_t result, std::optional<uint32_t> code, uint64_t size, uint16_t command = 2022,
                           size_t cut = SIZE_MAX, std::optional<uint32_t> arg = std::nullopt);

// The plain reply packet of an answer (before ciphering and cutting).
std::string QueryReplyPacket(const QueryAnswer& answer);

class FakeQueryHub {
 public:
  using Handler = std::function<QueryAnswer(const QueryRequest&)>;

  FakeQueryHub();
  ~FakeQueryHub();
  FakeQueryHub(const FakeQueryHub&) = delete;
  FakeQueryHub& operator=(const FakeQueryHub&) = delete;

  uint16_t port() const { return m_port; }
  void SetHandler(Handler handler);
  // Every request read so far, in order.
  std::vector<QueryRequest> Requests();
  // Connections accepted so far.
  int Connections() const { return m_connections.load(); }
  // Waits up to timeout_ms for at least n requests.
  bool WaitRequests(size_t n, uint32_t timeout_ms);
  // Stops answering: the connections held open by SILENT are closed.
  void Stop();

 private:
  void Serve();
  void Exchange(int fd);

  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::thread m_thread;
  std::mutex m_lock;
  std::condition_variable m_changed;
  Handler m_handler;
  std::vector<QueryRequest> m_requests;
  std::vector<std::thread> m_workers;
};

}  // namespace fake_hub

// FakeHub: a resource hub of our own for tests, written from the packet formats.
//
// HTTP/1.1 on a loopback port (plain, or TLS with a certificate of a CA made at
// test time: point zv_net_set_tls_extra_ca_file at ca_file() before the network
// thread starts). It deciphers each request with OpenSSL (fake_hub_cipher.h, never
// the engine's functions), undoes an RSA header with the test key, records the
// request and hands the plain command to the test's handler: one handler per
// command id for binary hub packets, one per path for the HTTP AES and JSON forms,
// so that one instance can play the index, server-resource and report hubs. Then it
// enciphers the reply the way the request came and sends it, unless a fault switch
// says otherwise. Serves one connection at a time on its own thread (keep-alive
// honoured); every blocking wait is bounded, and the destructor stops it.
#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net_tls_util.h"

namespace fake_hub {

// What the hub does wrong on purpose.
enum class Fault {
  kNone,
  kWrongLength,      // binary reply: the length field promises more than follows
  kBadPadding,       // binary reply: the last block deciphers to an invalid pad
  kTruncated,        // Content-Length says more than is sent, then the hub closes
  kWrongCommand,     // binary reply: the reply command is not the expected one
  kControlCode,      // binary reply: failure with control code 1 and argument 30
  kSlow,             // the reply waits slow_ms before it is sent
  kReset,            // the connection is reset once the request is read
  kHttpError,        // "HTTP/1.1 500 Internal Server Error"
  kNoContentLength,  // the body is delimited by the hub's close
  kOversizedBody,    // Content-Length of nine digits
  kSilent,           // nothing is sent; the connection stays open until the hub stops
};

// How a request reached the hub.
enum class Form {
  kBinary,    // POST / of a hub packet (AES mode, maybe behind an RSA header)
  kHttpAes,   // POST to a path of a zero-padded whole-buffer AES body
  kJson,      // POST to a path of a JSON text
  kHexAes,    // POST to a path of the hex text of a whole-buffer AES body
  kPlain,     // anything else (a GET, a ping)
};

struct Request {
  std::string head;        // request line and headers, with the blank line
  std::string method;      // of the request line
  std::string path;        // the path of the request line (absolute form reduced)
  std::map<std::string, std::string> headers;  // names lower-cased, first of each
  std::string body;        // as received
  std::string plain;       // deciphered (the plain packet, or the JSON text)
  Form form = Form::kPlain;
  bool rsa = false;        // the body came behind an RSA header
  uint16_t command = 0;    // binary: the command id
  bool decipher_failed = false;
};

struct Reply {
  int status = 0;    // 0: the form's usual status (200, or 298 for JSON forms)
  std::string body;  // plain: the hub enciphers it as the request came
  bool raw = false;  // send body as it stands, not enciphered
};

// A raw answer: sent as it stands, for clients that speak plain HTTP to the hub.
struct RawReply {
  std::string bytes;           // status line, headers and body, exactly as sent
  std::vector<size_t> splits;  // sizes of the first writes (a short pause after each);
                               // the rest goes in one write
  size_t close_after = std::string::npos;  // close once this many bytes were sent
  bool keep_open = false;      // keep the connection for the next request
  bool silent = false;         // send nothing; hold the connection until the hub stops

  // "HTTP/1.1 <status> <reason>", the headers given, a Content-Length of the body (unless
  // the headers hold one), the body.
  static RawReply Http(int status, const std::string& body, const std::string& headers = "");
  // A 301/302 to location (a redirect chain is a handler that answers with these).
  static RawReply Redirect(int status, const std::string& location);
};

class FakeHub {
 public:
  using PacketHandler = std::function<std::string(const Request&)>;  // plain reply packet
  using PathHandler = std::function<Reply(const Request&)>;

  explicit FakeHub(bool tls = false);
  ~FakeHub();
  FakeHub(const FakeHub&) = delete;
  FakeHub& operator=(const FakeHub&) = delete;

  uint16_t port() const { return listener_.port(); }
  // PEM of the CA that signed the TLS certificate (for "localhost" and 127.0.0.1).
  std::string ca_file() const { return ca_file_; }

  void SetPacketHandler(uint16_t command, PacketHandler handler);
  void SetPathHandler(const std::string& path, PathHandler handler);
  // Answers the requests of this method ("GET", "POST") whose path starts with prefix,
  // before any deciphering; the longest matching prefix wins.
  using RawHandler = std::function<RawReply(const Request&)>;
  void SetRawHandler(const std::string& method, const std::string& path_prefix, RawHandler handler);
  // The key of the HTTP AES and hex AES forms.
  void SetAesKey(const std::string& key);
  // Where a binary request names its command.
  enum class RequestForm {
    kClassic,   // u8 at offset 12
    kExtended,  // six bytes, a reserve (version 60+), then a u16
    kDphub,     // u16 at offset 12
  };
  void SetRequestForm(RequestForm form) { form_ = form; }
  // Requests use the extended header (six bytes, a reserve, a u16 command).
  void SetExtendedRequests(bool on) { form_ = on ? RequestForm::kExtended : RequestForm::kClassic; }
  // Binary packets also come posted to paths under prefix (as the access gateway
  // forwards them: "/service/version/operation").
  void AcceptGatewayPath(const std::string& prefix) {
    std::lock_guard<std::mutex> lk(lock_);
    gateway_prefix_ = prefix;
  }

  std::atomic<Fault> fault{Fault::kNone};
  std::atomic<int> slow_ms{1500};
  // Connections accepted and requests answered so far.
  std::atomic<int> connections{0};
  std::atomic<int> requests{0};

  std::vector<Request> Requests();
  Request LastRequest();
  // Blocks until n requests were read (deadline in seconds); false on time-out.
  bool WaitForRequests(int n, int seconds = 60);

  // A plain reply packet of the classic form: version, the request's sequence,
  // body length, u8 command, u8 result, then extra.
  static std::string ClassicReply(const Request& request, uint8_t command, uint8_t result,
                                  const std::string& extra = "");
  // The extended form: version, sequence, length, six zero bytes, from version 60 an
  // empty reserve, u16 command, u8 result, then extra.
  static std::string ExtendedReply(uint32_t version, const Request& request, uint16_t command, uint8_t result,
                                   const std::string& extra = "");
  // The DPhub form (22 bytes before extra): version 1, the request's sequence, body
  // length, u16 command, six zero bytes, u16 result.
  static std::string DphubReply(const Request& request, uint16_t command, uint16_t result,
                                const std::string& extra = "");
  static std::string U32(uint32_t v);
  static std::string U16(uint16_t v);

 private:
  void Serve();
  // One connection: requests until it closes or the hub stops.
  void ServeConnection(int fd, SSL* ssl);
  bool ReadSome(int fd, SSL* ssl, std::string* buf);
  bool WriteAll(int fd, SSL* ssl, const std::string& data);
  void Decipher(Request* r);
  std::string Answer(Request* r, bool* close_after, bool* reset);

  net_test::LoopbackListener listener_;
  bool tls_;
  SSL_CTX* ctx_ = nullptr;
  net_test::KeyCert ca_, leaf_;
  std::unique_ptr<net_test::PemDir> pem_;
  std::string ca_file_;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_fd_{-1};
  std::atomic<RequestForm> form_{RequestForm::kClassic};
  std::mutex lock_;
  std::map<uint16_t, PacketHandler> packet_handlers_;
  std::map<std::string, PathHandler> path_handlers_;
  std::map<std::pair<std::string, std::string>, RawHandler> raw_handlers_;
  // Sends a raw answer; false when the connection is to end.
  bool SendRaw(int fd, SSL* ssl, const RawReply& reply);
  std::string aes_key_;
  std::string gateway_prefix_;  // empty: binary packets only at "/"
  std::vector<Request> log_;
  std::thread thread_;
};

}  // namespace fake_hub

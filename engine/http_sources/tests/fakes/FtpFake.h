// FtpFake: an FTP server of our own on loopback for the faults a real server will not
// show on request: replies cut byte by byte or several in one write, a SIZE refused in
// ASCII mode, a 227 naming another host, an intruder at the active-mode listener,
// another size on a later control connection, a 421 in the middle of a transfer,
// silence, a refused AUTH TLS, a reply that is no FTP reply; and explicit TLS whose
// data connections take other key-exchange groups than its control connection.
//
// It serves one file (any path in the Files map) to any number of control connections
// at once, each on its own thread, and records every command it receives.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ServerProcess.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace http_fakes {

struct FtpFakeOptions {
  std::map<std::string, std::string> files;  // path as sent in SIZE/RETR -> bytes
  bool splitReplies = false;      // every reply written one byte at a time
  bool multiLineReplies = false;  // greeting, login and TYPE answered with multi-line replies
  bool transferRepliesTogether = false;  // 150 and 226 in one write, before the data
  bool sizeNeedsBinary = false;   // SIZE before TYPE I: "550 SIZE not allowed in ASCII mode."
  bool passiveRefused = false;    // PASV and EPSV: 550
  bool pasvOtherHost = false;     // the 227 names 10.255.255.1
  bool intruder = false;          // active mode: 127.0.0.2 connects to the listener first
  uint64_t laterSizeDelta = 0;    // added to the size told to every SIZE but the first
  int64_t closeAfterBytes = -1;   // a transfer sends this many bytes, then 421 and closes all
  bool silent = false;            // accepts and never says a word
  bool refuseAuth = false;        // AUTH TLS: "502 AUTH not implemented."
  bool oddGreeting = false;       // the greeting is "hello" (no reply code)
  bool sizeUnsupported = false;   // SIZE: "502 Command not implemented."
  bool refuseLogin = false;       // PASS: "530 Login incorrect."
  bool tls = false;               // AUTH TLS: "234", then the control connection, and after PROT P the
                                  // data connections, over TLS (a certificate for 127.0.0.1; CaFile)
  bool dataTakesOtherGroups = false;  // with tls: a data connection takes every group of P-256,
                                      // P-384 and X25519 but the one its control connection settled on
};

class FtpFake {
 public:
  explicit FtpFake(FtpFakeOptions options);
  ~FtpFake();
  FtpFake(const FtpFake&) = delete;
  FtpFake& operator=(const FtpFake&) = delete;

  uint16_t port() const { return m_port; }
  std::string Url(const std::string& path) const;
  // Every command received, in order, each without its line end.
  std::vector<std::string> Commands();
  int Connections() const { return m_connections.load(); }
  // Connections the intruder got accepted with (an intruder whose bytes the server saw).
  int IntruderConnects() const { return m_intruderConnects.load(); }
  // With tls: the CA behind the server's certificate (PEM), and the data connections
  // whose handshake failed.
  const std::string& CaFile() const { return m_certificate.caFile; }
  int DataTlsFailures() const { return m_dataTlsFailures.load(); }

 private:
  void AcceptLoop();
  struct Conn {
    int fd;
    SSL* ssl = nullptr;
  };
  void Session(int fd);
  bool Reply(Conn& c, const std::string& text);
  static bool SendAll(Conn& c, const char* data, size_t n);
  static long Recv(Conn& c, char* buffer, size_t n);
  void Record(const std::string& command);

  FtpFakeOptions m_options;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_connections{0};
  std::atomic<int> m_intruderConnects{0};
  std::atomic<int> m_sizeAnswers{0};
  std::atomic<bool> m_retrSeen{false};
  std::atomic<int> m_dataTlsFailures{0};
  std::string m_dir;  // with tls: the certificate's folder
  TestCertificate m_certificate;
  SSL_CTX* m_controlCtx = nullptr;
  SSL_CTX* m_dataCtx = nullptr;
  std::mutex m_lock;
  std::vector<std::string> m_commands;
  std::vector<int> m_fds;  // sockets to shut at the end
  std::vector<std::thread> m_sessions;
  std::thread m_thread;
};

}  // namespace http_fakes

// Test certificates made at run time with the OpenSSL API (a CA and leaf
// certificates signed by it, EC P-256), PEM files of them in a temporary folder, and
// a TLS echo server on loopback for the TLS client tests.
#pragma once

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <cstdio>
#include <string>
#include <thread>

#include "net_test_util.h"

namespace net_test {

struct KeyCert {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  KeyCert() = default;
  KeyCert(const KeyCert&) = delete;
  KeyCert& operator=(const KeyCert&) = delete;
  ~KeyCert() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
};

inline void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for common name cn; self-signed when issuer is null (then a CA),
// else signed by issuer with the subject alternative names san ("DNS:x,IP:y").
inline void MakeCert(KeyCert* out, const char* cn, const KeyCert* issuer, const char* san) {
  out->key = EVP_EC_gen("P-256");
  X509* c = X509_new();
  X509_set_version(c, 2);
  static std::atomic<long> serial{1};
  ASN1_INTEGER_set(X509_get_serialNumber(c), serial++);
  X509_gmtime_adj(X509_getm_notBefore(c), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c), 3600L * 24);
  X509_set_pubkey(c, out->key);
  X509_NAME* name = X509_get_subject_name(c);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* issuer_cert = issuer != nullptr ? issuer->cert : c;
  X509_set_issuer_name(c, X509_get_subject_name(issuer_cert));
  if (issuer == nullptr) {
    AddExt(c, c, NID_basic_constraints, "critical,CA:TRUE");
    AddExt(c, c, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExt(c, issuer_cert, NID_basic_constraints, "CA:FALSE");
    if (san != nullptr)
      AddExt(c, issuer_cert, NID_subject_alt_name, san);
  }
  X509_sign(c, issuer != nullptr ? issuer->key : out->key, EVP_sha256());
  out->cert = c;
}

// A temporary folder with PEM files; removed with its files.
class PemDir {
 public:
  PemDir() {
    char tmpl[] = "/tmp/fw_tls_XXXXXX";
    dir_ = mkdtemp(tmpl);
  }
  ~PemDir() {
    for (const std::string& f : files_)
      ::unlink(f.c_str());
    ::rmdir(dir_.c_str());
  }
  std::string WriteCert(const char* name, X509* cert) {
    std::string path = dir_ + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    files_.push_back(path);
    return path;
  }

 private:
  std::string dir_;
  std::vector<std::string> files_;
};

// A TLS server on 127.0.0.1 that serves one connection at a time on its own thread:
// handshake, then echo until the client closes (or, with close_after_handshake, a
// clean close at once). With plain_garbage it answers the ClientHello with bytes
// that are no TLS record.
class TlsServer {
 public:
  // groups: the key-exchange groups the server takes ("P-256", say; null: the
  // library's), as a server that takes only some of them would.
  TlsServer(const KeyCert& leaf, bool plain_garbage = false, const char* groups = nullptr) : garbage_(plain_garbage) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate(ctx_, leaf.cert);
    SSL_CTX_use_PrivateKey(ctx_, leaf.key);
    if (groups != nullptr)
      SSL_CTX_set1_groups_list(ctx_, groups);
    SSL_CTX_set_msg_callback(ctx_, CountHello);
    SSL_CTX_set_msg_callback_arg(ctx_, &client_hellos);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    // Wakes the accept and a connection still being served.
    ::shutdown(listener_.fd(), SHUT_RDWR);
    int active = active_fd_.load();
    if (active >= 0)
      ::shutdown(active, SHUT_RDWR);
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  uint16_t port() const { return listener_.port(); }
  // The server name the last client that completed a handshake sent ("" for none).
  std::string sni() {
    std::lock_guard<std::mutex> lk(sni_lock_);
    return sni_;
  }
  std::atomic<int> handshakes{0};
  // Client hellos received: two for a handshake the server asked to retry.
  std::atomic<int> client_hellos{0};
  std::atomic<bool> close_after_handshake{false};

 private:
  static void CountHello(int write_p, int, int content_type, const void* buf, size_t len, SSL*, void* arg) {
    if (write_p == 0 && content_type == SSL3_RT_HANDSHAKE && len > 0 &&
        static_cast<const unsigned char*>(buf)[0] == SSL3_MT_CLIENT_HELLO)
      ++*static_cast<std::atomic<int>*>(arg);
  }

  void Serve() {
    while (!stop_) {
      int fd = listener_.Accept();
      if (fd < 0 || stop_) {
        if (fd >= 0)
          ::close(fd);
        break;
      }
      active_fd_ = fd;
      if (stop_)
        ::shutdown(fd, SHUT_RDWR);
      if (garbage_) {
        char buf[512];
        (void)::recv(fd, buf, sizeof(buf), 0);
        WriteAll(fd, "HTTP/1.0 400 Bad Request\r\n\r\n", 28);
        active_fd_ = -1;
        ::close(fd);
        continue;
      }
      SSL* ssl = SSL_new(ctx_);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) == 1) {
        const char* sni = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
        {
          std::lock_guard<std::mutex> lk(sni_lock_);
          sni_ = sni != nullptr ? sni : "";
        }
        ++handshakes;
        if (close_after_handshake) {
          SSL_shutdown(ssl);
        } else {
          char buf[16384];
          for (;;) {
            int n = SSL_read(ssl, buf, sizeof(buf));
            if (n <= 0)
              break;
            if (SSL_write(ssl, buf, n) <= 0)
              break;
          }
        }
      }
      SSL_free(ssl);
      active_fd_ = -1;
      ::close(fd);
    }
  }

  LoopbackListener listener_;
  SSL_CTX* ctx_ = nullptr;
  bool garbage_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> active_fd_{-1};
  std::mutex sni_lock_;
  std::string sni_;
  std::thread thread_;
};

}  // namespace net_test

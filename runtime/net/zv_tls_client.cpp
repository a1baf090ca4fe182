#include "runtime/net/zv_tls_client.h"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <mutex>
#include <string>

#include "runtime/net/zv_net_reactor.h"

namespace {

// The read buffer of a TLS connection: four full records.
constexpr size_t kReadAheadBytes = 4 * (16384 + 256);

SSL_CTX* make_context(const std::string& extra_ca) {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr)
    return nullptr;
  SSL_CTX_set_default_verify_paths(ctx);
  if (!extra_ca.empty())
    SSL_CTX_load_verify_locations(ctx, extra_ca.c_str(), nullptr);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  // A receive takes every record that has arrived, up to the buffer, in one read of
  // the socket, instead of one read for each record's header and one for its body
  // (a bulk transfer's 16 KiB records came at two or three system calls each). The
  // receive steps read the library dry before they wait for the socket, so bytes it
  // holds ahead are never left waiting for a readiness that does not come.
  SSL_CTX_set_read_ahead(ctx, 1);
  SSL_CTX_set_default_read_buffer_len(ctx, kReadAheadBytes);
  return ctx;
}

std::mutex& context_lock() {
  static auto* m = new std::mutex;
  return *m;
}

// The current context (one reference held here) and the CA file it was made with.
SSL_CTX* g_context = nullptr;
std::string* g_context_ca = nullptr;

bool is_ip_literal(const char* text) {
  unsigned char buf[16];
  return inet_pton(AF_INET, text, buf) == 1 || inet_pton(AF_INET6, text, buf) == 1;
}

}  // namespace

SSL_CTX* zv_tls_client_context() {
  const std::string extra = zv_net_get_tls_extra_ca_file();
  std::lock_guard<std::mutex> lk(context_lock());
  if (g_context == nullptr || g_context_ca == nullptr || *g_context_ca != extra) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    SSL_CTX* made = make_context(extra);
    if (made == nullptr)
      return nullptr;
    if (g_context != nullptr)
      SSL_CTX_free(g_context);
    g_context = made;
    if (g_context_ca == nullptr)
      g_context_ca = new std::string;
    *g_context_ca = extra;
  }
  SSL_CTX_up_ref(g_context);
  return g_context;
}

bool zv_tls_set_identity_check(SSL* ssl, const char* check) {
  if (ssl == nullptr || check == nullptr || check[0] == '\0')
    return false;
  if (is_ip_literal(check))
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), check) == 1;
  if (SSL_set_tlsext_host_name(ssl, check) != 1)
    return false;
  return SSL_set1_host(ssl, check) == 1;
}

#include "runtime/net/zv_tls_client.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include "runtime/net/zv_net_reactor.h"

namespace {

// Every client of the process gets the same context until the extra CA file changes;
// the context it held stays valid for it.
TEST(TlsClientContext, IsSharedAndMadeAgainWhenTheExtraCaChanges) {
  zv_net_set_tls_extra_ca_file("");
  SSL_CTX* a = zv_tls_client_context();
  SSL_CTX* b = zv_tls_client_context();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(SSL_CTX_get_verify_mode(a) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
  zv_net_set_tls_extra_ca_file("/nonexistent/extra-ca.pem");
  SSL_CTX* c = zv_tls_client_context();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_EQ(SSL_CTX_get_verify_mode(c) & SSL_VERIFY_PEER, SSL_VERIFY_PEER);
  SSL* still_usable = SSL_new(a);
  EXPECT_NE(still_usable, nullptr);
  SSL_free(still_usable);
  SSL_CTX_free(a);
  SSL_CTX_free(b);
  SSL_CTX_free(c);
  zv_net_set_tls_extra_ca_file("");
}

TEST(TlsClientContext, TheIdentityCheckTakesANameOrAnAddressAndRefusesNothing) {
  SSL_CTX* ctx = zv_tls_client_context();
  ASSERT_NE(ctx, nullptr);
  SSL* ssl = SSL_new(ctx);
  EXPECT_TRUE(zv_tls_set_identity_check(ssl, "member.example"));
  EXPECT_STREQ(SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name), "member.example");
  SSL_free(ssl);
  ssl = SSL_new(ctx);
  EXPECT_TRUE(zv_tls_set_identity_check(ssl, "127.0.0.1"));
  EXPECT_EQ(SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name), nullptr);  // never sent for an address
  EXPECT_FALSE(zv_tls_set_identity_check(ssl, ""));
  EXPECT_FALSE(zv_tls_set_identity_check(ssl, nullptr));
  SSL_free(ssl);
  SSL_CTX_free(ctx);
}

}  // namespace

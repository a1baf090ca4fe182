// The process's one TLS client context, shared by the network thread's connections and
// every other client of the process (the member channel's transport), and the identity
// check every client connection sets.
#pragma once

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

// A new reference to the client context (release it with SSL_CTX_free), null when it
// cannot be made. The context verifies the server's chain against the system's default
// trust locations and the extra CA file (zv_net_set_tls_extra_ca_file); nothing turns
// the check off. Made on first use and made again when the extra CA file changed since
// (connections keep the context they were made on). Any thread.
SSL_CTX* zv_tls_client_context();

// What the server's certificate must name: an address is checked against its IP
// entries (and, by the standard, never sent as the server name); a name is sent as the
// server name indication and checked against its DNS entries. False when the
// connection cannot take it.
bool zv_tls_set_identity_check(SSL* ssl, const char* name_or_address);

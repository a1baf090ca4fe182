#include "engine/ptl/proto/P2pAccCert.h"

#include <mbedtls/bignum.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>

#include <cstring>
#include <string>

#include "engine/bt/bencode/bencode.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "runtime/crypto/wyr_sha1.h"
#include "runtime/identity/Setting.h"
#include "runtime/types/wyr_util.h"

namespace ptl {

namespace {

char g_cert[kAccCertCapacity + 1];
uint32_t g_certLength = 65535;  // above the capacity: not made yet

std::string KeyPart(const char* name) {
  std::string value;
  if (Setting* s = Setting::GetInstance())
    s->GetString("P2P", name, value, "");
  return value;
}

// A dictionary node with the given key / value pairs chained as its children.
int Dict(_BNode** out, const char* k1, _BNode* v1, const char* k2, _BNode* v2) {
  _BNode* dict = nullptr;
  _BNode* key1 = nullptr;
  _BNode* key2 = nullptr;
  int rc = bencode_create_m('d', &dict);
  if (rc == BENCODE_OK)
    rc = bencode_create_b(k1, static_cast<uint32_t>(std::strlen(k1)), &key1);
  if (rc == BENCODE_OK)
    rc = bencode_create_b(k2, static_cast<uint32_t>(std::strlen(k2)), &key2);
  if (rc != BENCODE_OK) {
    bencode_free_node_tree(dict);
    bencode_free_node_tree(key1);
    bencode_free_node_tree(key2);
    bencode_free_node_tree(v1);
    bencode_free_node_tree(v2);
    return rc;
  }
  bencode_make_brother(key1, v1);
  bencode_make_brother(key1, key2);
  bencode_make_brother(key1, v2);
  bencode_make_child(dict, key1);
  *out = dict;
  return BENCODE_OK;
}

}  // namespace

int f_rng(void*, unsigned char* out, size_t length) {
  for (size_t i = 0; i < length; ++i)
    out[i] = static_cast<unsigned char>(wyr_rand());
  return 0;
}

int32_t p2p_acc_make_cert(int64_t expiry, int64_t priority, char* out, uint32_t* length) {
  if (out == nullptr || length == nullptr)
    return -1;
  _BNode* exp = nullptr;
  _BNode* pri = nullptr;
  if (bencode_create_i(expiry, &exp) != BENCODE_OK || bencode_create_i(priority, &pri) != BENCODE_OK) {
    bencode_free_node_tree(exp);
    bencode_free_node_tree(pri);
    return -1;
  }
  _BNode* dat = nullptr;
  if (Dict(&dat, "exp", exp, "pri", pri) != BENCODE_OK)
    return -1;
  char scratch[kAccCertScratch];
  uint32_t datLength = sizeof(scratch);
  if (bencode_encode(dat, scratch, &datLength) != BENCODE_OK) {
    bencode_free_node_tree(dat);
    return -1;
  }
  uint8_t digest[20];
  _tag_ctx_sha1 sha;
  sha1_initialize(&sha);
  sha1_update(&sha, reinterpret_cast<const uint8_t*>(scratch), datLength);
  sha1_finish(&sha, digest);

  mbedtls_rsa_context rsa;
  mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, 0);
  const struct {
    mbedtls_mpi* mpi;
    const char* name;
  } parts[] = {{&rsa.N, "acc_cert_n"},   {&rsa.D, "acc_cert_d"},   {&rsa.P, "acc_cert_p"}, {&rsa.Q, "acc_cert_q"},
               {&rsa.DP, "acc_cert_dp"}, {&rsa.DQ, "acc_cert_dq"}, {&rsa.QP, "acc_cert_qp"}};
  bool ok = mbedtls_mpi_read_string(&rsa.E, 16, "010001") == 0;
  for (const auto& part : parts) {
    const std::string text = KeyPart(part.name);
    if (!ok || text.empty() || mbedtls_mpi_read_string(part.mpi, 16, text.c_str()) != 0)
      ok = false;
  }
  // A key whose components do not belong together signs nothing that checks.
  if (ok) {
    rsa.len = (mbedtls_mpi_bitlen(&rsa.N) + 7) / 8;
    ok = rsa.len != 0 && mbedtls_rsa_check_privkey(&rsa) == 0;
  }
  unsigned char signature[MBEDTLS_MPI_MAX_SIZE];
  if (ok && rsa.len <= sizeof(signature))
    ok = mbedtls_rsa_pkcs1_sign(&rsa, &f_rng, nullptr, MBEDTLS_RSA_PRIVATE, MBEDTLS_MD_SHA1, sizeof(digest), digest,
                                signature) == 0;
  else
    ok = false;
  const size_t sigLength = rsa.len;
  mbedtls_rsa_free(&rsa);
  if (!ok) {
    bencode_free_node_tree(dat);
    return -1;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string hex(sigLength * 2, '0');
  for (size_t i = 0; i < sigLength; ++i) {
    hex[2 * i] = kHex[signature[i] >> 4];
    hex[2 * i + 1] = kHex[signature[i] & 0x0f];
  }
  _BNode* sig = nullptr;
  if (bencode_create_b(hex.data(), static_cast<uint32_t>(hex.size()), &sig) != BENCODE_OK) {
    bencode_free_node_tree(dat);
    return -1;
  }
  _BNode* cert = nullptr;
  if (Dict(&cert, "dat", dat, "sig", sig) != BENCODE_OK)
    return -1;
  // Room for the 0 byte written after the encoding.
  const uint32_t capacity = *length;
  uint32_t n = capacity > 0 ? capacity - 1 : 0;
  const int rc = bencode_encode(cert, out, &n);
  bencode_free_node_tree(cert);
  if (rc != BENCODE_OK)
    return rc;
  out[n] = '\0';
  *length = n;
  return 0;
}

const char* p2p_acc_get_cert(uint32_t* length) {
  if (g_certLength > kAccCertCapacity) {
    int64_t expiry = kAccCertExpiry;
    int64_t priority = kAccCertPriority;
    if (Setting* s = Setting::GetInstance()) {
      s->GetInt64("P2P", "acc_cert_exp", expiry, kAccCertExpiry);
      s->GetInt64("P2P", "acc_cert_pri", priority, kAccCertPriority);
    }
    uint32_t n = kAccCertCapacity + 1;
    g_certLength = p2p_acc_make_cert(expiry, priority, g_cert, &n) == 0 ? n : 0;
  }
  if (g_certLength == 0)
    return nullptr;
  if (length)
    *length = g_certLength;
  return g_cert;
}

void p2p_acc_cert_reset() { g_certLength = 65535; }

int32_t VodNewP2pCmdHandler_send_p2p_acc_cert(VOD_P2P_DATA_PIPE* pipe) {
  uint32_t length = 0;
  const char* cert = p2p_acc_get_cert(&length);
  if (cert == nullptr)
    return -1;
  return VodNewP2pCmdHandler_send_extra_data(pipe, 2, cert, length);
}

}  // namespace ptl

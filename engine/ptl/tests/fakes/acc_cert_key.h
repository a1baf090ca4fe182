// An RSA key made by OpenSSL at test time, as the seven hexadecimal settings the
// acceleration certificate reads, and a check of a signature by OpenSSL EVP.
#pragma once

#include <json/json.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace acc_cert_key {

struct Key {
  EVP_PKEY* pkey = nullptr;
  std::string n, d, p, q, dp, dq, qp;
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { EVP_PKEY_free(pkey); }
  // Writes the seven settings into content["P2P"].
  void Into(Json::Value& content) const {
    content["P2P"]["acc_cert_n"] = n;
    content["P2P"]["acc_cert_d"] = d;
    content["P2P"]["acc_cert_p"] = p;
    content["P2P"]["acc_cert_q"] = q;
    content["P2P"]["acc_cert_dp"] = dp;
    content["P2P"]["acc_cert_dq"] = dq;
    content["P2P"]["acc_cert_qp"] = qp;
  }
};

inline std::string Hex(EVP_PKEY* pkey, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1)
    return "";
  char* text = BN_bn2hex(bn);
  std::string out = text != nullptr ? text : "";
  OPENSSL_free(text);
  BN_free(bn);
  return out;
}

// A new key of that many bits (e = 65537); false when OpenSSL could not make one.
inline bool Make(unsigned bits, Key* key) {
  key->pkey = EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits));
  if (key->pkey == nullptr)
    return false;
  key->n = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_N);
  key->d = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_D);
  key->p = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_FACTOR1);
  key->q = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_FACTOR2);
  key->dp = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_EXPONENT1);
  key->dq = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_EXPONENT2);
  key->qp = Hex(key->pkey, OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
  return !key->n.empty() && !key->qp.empty();
}

// Whether signature is a PKCS#1 v1.5 SHA-1 signature of data by the key.
inline bool Verifies(const Key& key, const std::string& data, const std::vector<unsigned char>& signature) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha1(), nullptr, key.pkey) == 1 &&
            EVP_DigestVerify(ctx, signature.data(), signature.size(),
                             reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

}  // namespace acc_cert_key

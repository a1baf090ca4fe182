// The hub operator's RSA public keys (1024 bits, exponent 65537), each the DER
// encoding of a PKCS#1 RSAPublicKey, by key id. Only id 10000 is used by the
// transports; the others are kept for the hubs that announce them.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t kHubRsaKeyId10000 = 10000;
constexpr uint32_t kHubRsaKeyId40000 = 40000;
constexpr uint32_t kHubRsaKeyId50000 = 50000;
constexpr uint32_t kHubRsaKeyId60000 = 60000;
constexpr uint32_t kHubRsaKeyId70000 = 70000;
constexpr uint32_t kHubRsaKeyId80000 = 80000;
constexpr size_t kHubRsaPublicKeyDerLength = 140;

extern const uint8_t kHubRsaPublicKey10000[kHubRsaPublicKeyDerLength];
extern const uint8_t kHubRsaPublicKey40000[kHubRsaPublicKeyDerLength];
extern const uint8_t kHubRsaPublicKey50000[kHubRsaPublicKeyDerLength];
extern const uint8_t kHubRsaPublicKey60000[kHubRsaPublicKeyDerLength];
extern const uint8_t kHubRsaPublicKey70000[kHubRsaPublicKeyDerLength];
extern const uint8_t kHubRsaPublicKey80000[kHubRsaPublicKeyDerLength];

// The DER key of that id; null for an id outside the table.
const uint8_t* hub_rsa_public_key(uint32_t key_id);

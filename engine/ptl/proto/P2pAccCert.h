// The acceleration certificate this engine offers peers that take extra data: a
// bencoded dictionary {"dat": {"exp": expiry, "pri": priority}, "sig": uppercase hex
// of an RSA PKCS#1 v1.5 signature over the SHA-1 of the encoded "dat"}.
//
// The signing key is not part of the engine: it is seven hexadecimal settings of
// section "P2P", "acc_cert_n", "acc_cert_d", "acc_cert_p", "acc_cert_q", "acc_cert_dp",
// "acc_cert_dq", "acc_cert_qp" (the public exponent is 65537). Without them, or with
// one that does not read as a key, there is no certificate and no pipe sends one. The
// expiry and priority are the settings "acc_cert_exp" (20260401) and "acc_cert_pri"
// (70). The certificate is made once per process into a 512-byte buffer.
//
// Download thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ptl {

constexpr int64_t kAccCertExpiry = 20260401;
constexpr int64_t kAccCertPriority = 70;
constexpr uint32_t kAccCertCapacity = 512;
constexpr uint32_t kAccCertScratch = 64;

// Builds the certificate for the two values into out (capacity in *length): 0 with
// the encoding's length in *length and a 0 byte after it, or -1 (no key, a bad key, a
// failed signature) or the encoder's code when it does not fit.
int32_t p2p_acc_make_cert(int64_t expiry, int64_t priority, char* out, uint32_t* length);
// The process's certificate, made on first use: its bytes and length, or null when
// there is none (a failed build is not tried again).
const char* p2p_acc_get_cert(uint32_t* length);
// Forgets the made certificate (as at the process's start).
void p2p_acc_cert_reset();
// The random source of the RSA context.
int f_rng(void* context, unsigned char* out, size_t length);

}  // namespace ptl

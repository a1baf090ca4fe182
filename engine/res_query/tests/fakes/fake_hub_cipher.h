// The fake hub's own ciphering, written on OpenSSL's EVP interface and never on the
// engine's functions, so that a mistake shared by both sides cannot pass a test.
//
// AES mode: header bytes 0-11 clear, the rest AES-128-ECB with PKCS#7 padding under
// MD5(bytes 0-7). Whole-buffer AES: AES-128-ECB block by block, no padding. RSA
// header: the session key under the test private key of id 10000, the packet under
// the session key with PKCS#7 padding. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace fake_hub {

std::string Md5(const std::string& data);
// AES-128-ECB under key; pad adds (or, deciphering, checks and removes) PKCS#7.
// False when OpenSSL refuses (a length that is not whole blocks, a bad pad).
bool Ecb(const std::string& key, const std::string& in, bool encrypt, bool pad, std::string* out);

// The AES mode of a whole packet; with write_length bytes 8-11 get the cipher length.
std::string AesModeEncrypt(const std::string& plain, bool write_length);
bool AesModeDecrypt(const std::string& packet, std::string* plain);

// Splits a body made of the 144-byte RSA header and the session-enciphered packet.
// False for a wrong magic, key id, key length, data length or an RSA block that does
// not decipher under the test key.
bool UndoRsaHeader(const std::string& body, std::string* session_key, std::string* packet);

// Deciphers an RSA PKCS#1 v1.5 block with the test private key of id 10000.
bool RsaPrivateDecrypt(const std::string& cipher, std::string* plain);

// Upper-case hexadecimal text and its inverse (false for odd lengths or other bytes).
std::string Hex(const std::string& bytes);
bool Unhex(const std::string& text, std::string* bytes);

}  // namespace fake_hub

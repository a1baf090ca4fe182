// ZVCryptoUtil: MD5 and SHA-1 texts, AES-128 in CBC and ECB mode with PKCS#7 padding,
// over OpenSSL's EVP interface. Stateless; safe from any thread. Digest texts are
// lower-case hex, two digits a byte. An absent value (nil) is std::nullopt.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Hearthkit/HkExport.h"

using HkData = std::vector<uint8_t>;

class HK_EXPORT ZVCryptoUtil {
 public:
  // MD5 of the file's bytes; "ERROR_" when it cannot be opened or a read fails
  // (a folder, an I/O error): never the digest of what was read before the failure.
  static std::string md5OfFile(const std::string& path);
  // MD5 of the text's bytes up to its first NUL; nullopt for nullopt.
  static std::optional<std::string> md5OfString(const std::optional<std::string>& text);
  // SHA-1 of all of the text's bytes; nullopt for nullopt.
  static std::optional<std::string> sha1OfString(const std::optional<std::string>& text);

  // CBC: the key is the first 16 bytes of the key data padded with zero bytes (none
  // gives all zeros; bytes past the 33rd are never read), the IV likewise to 16.
  // nullopt on failure (a wrong key or damaged padding when decrypting), logged.
  static std::optional<HkData> aes128EncryptData(const HkData& data, const std::optional<HkData>& key,
                                                 const std::optional<HkData>& iv);
  static std::optional<HkData> aes128DecryptData(const HkData& data, const std::optional<HkData>& key,
                                                 const std::optional<HkData>& iv);
  // ECB, no IV; the key is formed as for CBC. nullopt on failure, as CBC.
  static std::optional<HkData> aes128EncryptECB(const HkData& data, const std::optional<HkData>& key);
  static std::optional<HkData> aes128DecryptECB(const HkData& data, const std::optional<HkData>& key);
};

// Reads up to `size` bytes of `fd` into `buf` as read(2) does (the default).
using HkReadFn = std::function<ssize_t(int fd, void* buf, size_t size)>;
// MD5 of the file's bytes as 32 lower-case hex digits, read with `readFn` until it
// answers 0 (EINTR is retried). nullopt when the file cannot be opened or any read fails:
// a digest of the bytes before the failure would pass for the file's.
HK_EXPORT std::optional<std::string> HkMd5OfFile(const std::string& path, const HkReadFn& readFn = nullptr);

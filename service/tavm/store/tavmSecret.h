// tavmSecret: keeps the task store's secrets (passwords, cookies, a URL's user name and
// password) unreadable at rest. Each value is sealed with AES-256-GCM under a random
// 32-byte key kept in a 0600 file of the configuration folder, and stored as "enc1:"
// followed by the Base64 of nonce, cipher text and tag. Task-layer thread only.
#pragma once

#include <cstdint>
#include <string>

class tavmSecret {
 public:
  static constexpr const char* kPrefix = "enc1:";
  static constexpr const char* kKeyFileName = "tavm_map.key";

  // Reads the key file in folder, or makes one when it does not exist. false when no
  // key is available (then nothing can be sealed or opened).
  bool open(const std::string& folder);
  bool ready() const { return m_ready; }

  // The sealed form of text; empty for an empty text or without a key.
  std::string seal(const std::string& text) const;
  // The text of a sealed value; false when it does not open (wrong key, damaged).
  bool unseal(const std::string& sealed, std::string* text) const;
  static bool isSealed(const std::string& value);

 private:
  uint8_t m_key[32] = {};
  bool m_ready = false;
};

// Cipher: texts and files under a pass phrase in the format of the OpenSSL enc tool
// ("openssl enc -aes-256-cbc -md sha1 -a"): key and IV derived from the pass phrase
// and an 8-byte salt by EVP_BytesToKey, AES-256-CBC with PKCS#7 padding, the salt
// behind "Salted__" in front of the data, the whole as base64 text in lines of 64.
//
// The one class of the channel that throws: a wrong salt length (std::overflow_error
// or std::underflow_error), an unknown cipher or digest name, a failing derivation or
// encryption step, a file that cannot be opened (std::runtime_error). A decryption
// that fails (wrong pass phrase, damaged text, bad padding, a text shorter than the
// header it announces) gives an empty text instead. An object is used by one thread
// at a time; every operation sets salt, key and IV afresh.
#pragma once

#include <cstdint>
#include <string>

class Cipher {
 public:
  // "aes-256-cbc", "sha1", one iteration, salt header written.
  Cipher();
  Cipher(const std::string& cipher, const std::string& digest, uint32_t count, bool embed);

  // The text form of plaintext under pass (empty: the default pass phrase) and salt
  // (8 characters, or empty for a random salt).
  std::string encrypt(const std::string& plaintext, const std::string& pass, const std::string& salt);
  // The plaintext of a text form, cut at its first zero byte; empty when it does not
  // decrypt. An embedded salt wins over the salt argument.
  std::string decrypt(const std::string& ciphertext, const std::string& pass, const std::string& salt);
  // The same over whole files; the encrypted file ends with a line feed.
  void encrypt_file(const std::string& in_path, const std::string& out_path, const std::string& pass,
                    const std::string& salt);
  void decrypt_file(const std::string& in_path, const std::string& out_path, const std::string& pass,
                    const std::string& salt);

  std::string file_read(const std::string& path);
  void file_write(const std::string& path, const std::string& data, bool newline);

 private:
  void set_salt(const std::string& salt);
  void init(const std::string& pass);
  std::string encode_cipher(const std::string& plaintext);
  std::string decode_cipher(const unsigned char* data, size_t length);
  std::string encode_base64(const std::string& bytes);
  std::string decode_base64(const std::string& text);

  std::string m_pass;
  std::string m_cipher;
  std::string m_digest;
  unsigned char m_salt[8] = {};
  unsigned char m_key[32] = {};
  unsigned char m_iv[32] = {};
  uint32_t m_count = 1;
  bool m_embed = true;
};

#include "engine/res_query/packet/ZvDatagramUtils.h"

#include "engine/res_query/packet/hub_aes_mode.h"

namespace {

uint8_t* bytes(std::string& s) { return reinterpret_cast<uint8_t*>(s.data()); }

void set_error(int* error, int rc) {
  if (error != nullptr)
    *error = rc;
}

}  // namespace

uint32_t ZvDatagramUtils::encryptDatagramLength(uint32_t n) {
  return n < kHubPacketHeaderLength ? kHubPacketHeaderLength : hub_aes_mode_length(n);
}

int ZvDatagramUtils::encryptDatagram(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& capacity) {
  if (in == nullptr || out == nullptr || n < kHubPacketHeaderLength || capacity < encryptDatagramLength(n))
    return -1;
  if (hub_aes_mode_encrypt(in, n, out) != 0)
    return -1;
  capacity = encryptDatagramLength(n);
  return 0;
}

int ZvDatagramUtils::decryptDatagram(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t& capacity) {
  if (in == nullptr || out == nullptr || capacity < n)
    return -1;
  uint32_t plain = 0;
  if (hub_aes_mode_decrypt(in, n, out, &plain) != 0)
    return -1;
  capacity = plain;
  return 0;
}

std::string& ZvDatagramUtils::encryptDatagram(std::string& data, int* error) {
  const uint32_t n = static_cast<uint32_t>(data.size());
  if (n < kHubPacketHeaderLength) {
    set_error(error, -1);
    return data;
  }
  uint32_t capacity = encryptDatagramLength(n);
  data.resize(capacity, '\0');
  int rc = encryptDatagram(bytes(data), n, bytes(data), capacity);
  if (rc != 0)
    data.resize(n);
  set_error(error, rc);
  return data;
}

std::string& ZvDatagramUtils::decryptDatagram(std::string& data, int* error) {
  uint32_t capacity = static_cast<uint32_t>(data.size());
  int rc = decryptDatagram(bytes(data), capacity, bytes(data), capacity);
  if (rc == 0)
    data.resize(capacity);
  set_error(error, rc);
  return data;
}

std::string ZvDatagramUtils::encryptDatagramCopy(const std::string& data, int* error) {
  std::string copy = data;
  int rc = 0;
  encryptDatagram(copy, &rc);
  if (rc != 0)
    copy.clear();
  set_error(error, rc);
  return copy;
}

std::string ZvDatagramUtils::decryptDatagramCopy(const std::string& data, int* error) {
  std::string copy = data;
  int rc = 0;
  decryptDatagram(copy, &rc);
  if (rc != 0)
    copy.clear();
  set_error(error, rc);
  return copy;
}

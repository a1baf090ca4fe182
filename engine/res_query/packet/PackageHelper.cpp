#include "engine/res_query/packet/PackageHelper.h"

#include <cstring>

#include "runtime/platform/wyr_bytebuffer.h"
#include "runtime/platform/wyr_errno.h"

PackageHelper::PackageHelper(char* buffer, int32_t length)
    : m_cursor(buffer), m_remain(length < 0 ? kFailed : length), m_begin(buffer), m_length(length < 0 ? 0 : length) {}

bool PackageHelper::PushValue(uint8_t value) {
  if (wyr_set_int8(&m_cursor, &m_remain, static_cast<int8_t>(value)) == SUCCESS)
    return true;
  Fail();
  return false;
}

bool PackageHelper::PushValue(uint16_t value) {
  if (wyr_set_int16_to_lt(&m_cursor, &m_remain, static_cast<int16_t>(value)) == SUCCESS)
    return true;
  Fail();
  return false;
}

bool PackageHelper::PushValue(uint32_t value) {
  if (wyr_set_int32_to_lt(&m_cursor, &m_remain, static_cast<int32_t>(value)) == SUCCESS)
    return true;
  Fail();
  return false;
}

bool PackageHelper::PushValue(uint64_t value) {
  if (wyr_set_int64_to_lt(&m_cursor, &m_remain, static_cast<int64_t>(value)) == SUCCESS)
    return true;
  Fail();
  return false;
}

bool PackageHelper::PopValue(uint8_t& value) {
  int8_t v = 0;
  if (wyr_get_int8(&m_cursor, &m_remain, &v) != SUCCESS) {
    Fail();
    return false;
  }
  value = static_cast<uint8_t>(v);
  return true;
}

bool PackageHelper::PopValue(uint16_t& value) {
  int16_t v = 0;
  if (wyr_get_int16_from_lt(&m_cursor, &m_remain, &v) != SUCCESS) {
    Fail();
    return false;
  }
  value = static_cast<uint16_t>(v);
  return true;
}

bool PackageHelper::PopValue(int32_t& value) {
  int32_t v = 0;
  if (wyr_get_int32_from_lt(&m_cursor, &m_remain, &v) != SUCCESS) {
    Fail();
    return false;
  }
  value = v;
  return true;
}

bool PackageHelper::PopValue(uint32_t& value) {
  int32_t v = 0;
  if (!PopValue(v))
    return false;
  value = static_cast<uint32_t>(v);
  return true;
}

bool PackageHelper::PopValue(uint64_t& value) {
  int64_t v = 0;
  if (wyr_get_int64_from_lt(&m_cursor, &m_remain, &v) != SUCCESS) {
    Fail();
    return false;
  }
  value = static_cast<uint64_t>(v);
  return true;
}

bool PackageHelper::PushString(const std::string& text) {
  return PushCStr(text.data(), static_cast<int32_t>(text.size()));
}

bool PackageHelper::PushCStr(const char* text, int32_t length) {
  if (length < 0)
    length = text != nullptr ? static_cast<int32_t>(std::strlen(text)) : 0;
  // The length word alone does not fail the cursor: the caller may try a shorter text.
  if (wyr_set_int32_to_lt(&m_cursor, &m_remain, length) != SUCCESS)
    return false;
  if (length == 0)
    return true;
  if (text == nullptr || wyr_set_bytes(&m_cursor, &m_remain, text, length) != SUCCESS) {
    Fail();
    return false;
  }
  return true;
}

bool PackageHelper::PushBytes(const void* data, int32_t length) {
  if (data == nullptr || length <= 0 ||
      wyr_set_bytes(&m_cursor, &m_remain, static_cast<const char*>(data), length) != SUCCESS) {
    Fail();
    return false;
  }
  return true;
}

bool PackageHelper::PopString(std::string& text) {
  text.clear();
  int32_t length = 0;
  if (wyr_get_int32_from_lt(&m_cursor, &m_remain, &length) != SUCCESS)
    return false;
  if (length < 0 || length > m_remain)
    return false;
  text.assign(m_cursor, static_cast<size_t>(length));
  m_cursor += length;
  m_remain -= length;
  return true;
}

bool PackageHelper::PopCStr(char* buffer, int32_t& capacity) {
  int32_t length = 0;
  if (wyr_get_int32_from_lt(&m_cursor, &m_remain, &length) != SUCCESS || length < 0 || length > m_remain ||
      length > capacity || (buffer == nullptr && length > 0)) {
    Fail();
    return false;
  }
  if (length > 0)
    std::memcpy(buffer, m_cursor, static_cast<size_t>(length));
  m_cursor += length;
  m_remain -= length;
  capacity = length;
  return true;
}

bool PackageHelper::PopBytes(void* buffer, int32_t length) {
  if (length < 0 || (buffer == nullptr && length > 0) ||
      wyr_get_bytes(&m_cursor, &m_remain, static_cast<char*>(buffer), length) != SUCCESS) {
    Fail();
    return false;
  }
  return true;
}

bool PackageHelper::IgnoreByte(int32_t n) {
  if (n < 0 || n > m_remain) {
    Fail();
    return false;
  }
  m_cursor += n;
  m_remain -= n;
  return true;
}

bool PackageHelper::IgnoreString() {
  int32_t length = 0;
  if (wyr_get_int32_from_lt(&m_cursor, &m_remain, &length) != SUCCESS)
    return false;
  if (length < 0 || length > m_remain)
    return false;
  m_cursor += length;
  m_remain -= length;
  return true;
}

bool PackageHelper::Retreat(int32_t n) {
  if (IsFailed())
    return false;
  if (n < 0 || n > m_length) {
    Fail();
    return false;
  }
  m_cursor = m_begin + (m_length - n);
  m_remain = n;
  return true;
}

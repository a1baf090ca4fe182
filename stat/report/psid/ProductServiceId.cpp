/*
 * Decodes product and service keys and keeps the names found in them in two separate maps, one for
 * products and one for services. RegisterFromKey decodes through DecryptKey and then files the
 * name by its kind byte; the lookups read the maps back. The PSID functions at the end are
 * null-tolerant wrappers over the one process-wide registry.
 */
#include "stat/report/psid/ProductServiceId.h"

#include <cstring>
#include <vector>

#include "stat/report/base/zv_crypto.h"
#include "stat/report/psid/KeyGenerator.h"
#include "stat/report/psid/psid.h"

namespace psid {

namespace {
// Built at program start, destroyed at exit.
ProductServiceId g_registry;
}  // namespace

ProductServiceId& ProductServiceId::GetInstance() { return g_registry; }

bool ProductServiceId::DecryptKey(const char* key, size_t key_length, std::string* name, uint16_t* id,
                                  uint8_t* kind) {
  if (key == nullptr || key_length == 0)
    return false;
  // Decoded Base64 is shorter than its text, so a buffer of the key's length is enough.
  std::vector<uint8_t> bytes(key_length, 0);
  size_t decoded = bytes.size();
  if (!zv::crypto::base64::decode(key, key_length, bytes.data(), &decoded))
    return false;
  size_t n = 0;
  while (n < decoded && bytes[n] != 0)
    ++n;
  // Needs the NUL and two id bytes after the name: for "ab", n is 2 and at least 5 bytes must be
  // decoded. A text without a NUL has n equal to decoded and fails here too.
  if (decoded < n + 3)
    return false;
  if (name)
    name->assign(reinterpret_cast<const char*>(bytes.data()), n);
  if (id)
    *id = static_cast<uint16_t>(bytes[n + 1] | (bytes[n + 2] << 8));
  // The kind byte is optional; a key that ends after its id reports kind 0.
  if (kind)
    *kind = decoded > n + 3 ? bytes[n + 3] : 0;
  return true;
}

uint16_t ProductServiceId::RegisterFromKey(const char* key, const char* name) {
  std::string key_name;
  uint16_t id = 0;
  uint8_t kind = 0;
  if (key == nullptr || !DecryptKey(key, std::strlen(key), &key_name, &id, &kind))
    return 0;
  // Registers only when the caller's name equals the one inside the key; the decoded id is
  // answered either way, so a nonzero result does not prove a registration.
  if (name != nullptr && key_name == name) {
    if (kind == APPTYPE_SERVICE)
      RegisterServiceID(key_name, id);
    else if (kind == APPTYPE_PRODUCT)
      RegisterProductID(key_name, id);
  }
  return id;
}

bool ProductServiceId::GetIDFromProductName(const std::string& name, uint16_t* id) const {
  int32_t v = 0;
  // An unknown product leaves *id as it was, whereas the service lookup below sets it to 0.
  if (!m_products.GetIDFromString(name, &v))
    return false;
  if (id)
    *id = static_cast<uint16_t>(v);
  return true;
}

bool ProductServiceId::GetIDFromServiceName(const std::string& name, uint16_t* id) const {
  int32_t v = 0;
  const bool found = m_services.GetIDFromString(name, &v);
  if (id)
    *id = static_cast<uint16_t>(v);
  return found;
}

void ProductServiceId::ClearAll() {
  m_products.Clear();
  m_services.Clear();
}

}  // namespace psid

void PSID_GenerateKey(const char* name, uint16_t id, psid::APPTYPE kind, std::string* key) {
  if (key != nullptr)
    *key = psid::KeyGenerator::GenerateKey(name ? name : "", id, kind);
}

uint16_t PSID_RegisterKey(const char* key, const char* name) {
  return psid::ProductServiceId::GetInstance().RegisterFromKey(key, name);
}

bool PSID_GetIDFromProductName(const char* name, uint16_t* id) {
  return name != nullptr && psid::ProductServiceId::GetInstance().GetIDFromProductName(name, id);
}

bool PSID_GetIDFromServiceName(const char* name, uint16_t* id) {
  if (name == nullptr) {
    // Matches the service lookup, which also writes 0 when it finds nothing.
    if (id)
      *id = 0;
    return false;
  }
  return psid::ProductServiceId::GetInstance().GetIDFromServiceName(name, id);
}

void PSID_ClearAll() { psid::ProductServiceId::GetInstance().ClearAll(); }

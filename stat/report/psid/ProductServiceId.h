// ProductServiceId: the process-wide registry from product and service names to the
// ids their keys carry (see psid.h for the key and the locking rule).
#pragma once

#include <cstdint>
#include <string>

#include "stat/report/psid/ConstStringId.h"

namespace psid {

class ProductServiceId {
 public:
  static ProductServiceId& GetInstance();

  // Reads key; when its name is name, registers it by its kind. The id read
  // whenever the key decodes (matched or not), else 0.
  uint16_t RegisterFromKey(const char* key, const char* name);
  // Decodes key_length bytes of key text: false unless the text is Base64 of a
  // name, a NUL and two id bytes at least; the kind is 0 when its byte is missing.
  static bool DecryptKey(const char* key, size_t key_length, std::string* name, uint16_t* id, uint8_t* kind);
  void RegisterProductID(const std::string& name, uint16_t id) { m_products.AddID(name, id); }
  void RegisterServiceID(const std::string& name, uint16_t id) { m_services.AddID(name, id); }
  bool GetIDFromProductName(const std::string& name, uint16_t* id) const;
  bool GetIDFromServiceName(const std::string& name, uint16_t* id) const;
  void ClearAll();

 private:
  ConstStringId m_products;
  ConstStringId m_services;
};

}  // namespace psid

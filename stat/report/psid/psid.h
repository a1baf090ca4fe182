// Product and service ids of the report library. A key is the Base64 text of a name,
// a NUL, the id (u16 little-endian) and a kind byte (APPTYPE). The registry behind
// the PSID_ functions has no lock: it is written only from zv_stat_init, under the
// report library's interface lock; reading an id from a key touches no shared state.
#pragma once

#include <cstdint>
#include <string>

namespace psid {

enum APPTYPE : uint8_t {
  APPTYPE_PRODUCT = 1,  // a product key
  APPTYPE_SERVICE = 2,  // a service key
};

}  // namespace psid

// Replaces *key with the key of name, id and kind.
void PSID_GenerateKey(const char* name, uint16_t id, psid::APPTYPE kind, std::string* key);
// The id read from key, 0 when it does not decode; registers name with the id (in
// the map of the key's kind) when the key's name is name, byte for byte.
uint16_t PSID_RegisterKey(const char* key, const char* name);
// True with *id when name is a registered product; *id untouched otherwise.
bool PSID_GetIDFromProductName(const char* name, uint16_t* id);
// True with *id when name is a registered service; *id 0 otherwise.
bool PSID_GetIDFromServiceName(const char* name, uint16_t* id);
// Empties both maps.
void PSID_ClearAll();

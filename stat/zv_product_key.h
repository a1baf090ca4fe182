// The engine's product identity for the report library: the product key that the
// engine's statistics module, the access client and the member channel register
// their report instances with, and the name and id it carries. The key was made once
// with PSID_GenerateKey(kZvProductName, kZvProductId, psid::APPTYPE_PRODUCT, &key).
#pragma once

#include <cstdint>

// The product name inside the key; an instance registers the key under this name.
inline constexpr const char kZvProductName[] = "zv_dl_sdk_ios";
// The product id the key carries (sent in every report packet).
inline constexpr uint16_t kZvProductId = 2021;
// The Base64 key text of kZvProductName, kZvProductId and the product kind.
inline constexpr const char kZvProductKey[] = "enZfZGxfc2RrX2lvcwDlBwE=";

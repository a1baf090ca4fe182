#include "engine/res_query/hub_device_info.h"

#include <cstdio>

#include "runtime/identity/GlobalInfo.h"

std::string hub_read_phone_model(const char* path) {
  std::string model;
  FILE* f = path != nullptr ? std::fopen(path, "rb") : nullptr;
  if (f == nullptr)
    return model;
  char buf[kPhoneModelMaxLength + 1] = {};
  size_t n = std::fread(buf, 1, kPhoneModelMaxLength, f);
  std::fclose(f);
  for (size_t i = 0; i < n && buf[i] != '\n' && buf[i] != '\r'; ++i) {
    const unsigned char c = static_cast<unsigned char>(buf[i]);
    // Only printable bytes: the value goes into a request header.
    if (c < 0x20 || c == 0x7F)
      break;
    model.push_back(static_cast<char>(c));
  }
  const size_t first = model.find_first_not_of(" \t");
  if (first == std::string::npos)
    return std::string();
  const size_t last = model.find_last_not_of(" \t");
  return model.substr(first, last - first + 1);
}

void hub_fill_phone_model(const char* path) {
  get_global_info().SetLocalProperty(kPhoneModelProperty, hub_read_phone_model(path));
}

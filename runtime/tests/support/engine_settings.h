// The engine's settings file as a test writes it before the engine starts: base64 of
// its JSON text, whose sections lie under "content" (read at start as "setting.cfg"
// in the statistics folder).
#pragma once

#include <json/json.h>
#include <openssl/evp.h>

#include <fstream>
#include <string>

inline bool WriteEngineSettings(const std::string& path, const Json::Value& content) {
  Json::Value settings;
  settings["content"] = content;
  const std::string json = settings.toStyledString();
  std::string base64(4 * ((json.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&base64[0]),
                                reinterpret_cast<const unsigned char*>(json.data()), static_cast<int>(json.size()));
  base64.resize(static_cast<size_t>(n));
  std::ofstream out(path, std::ios::binary);
  out << base64;
  return static_cast<bool>(out);
}

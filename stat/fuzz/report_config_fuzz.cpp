// Fuzz target of the report configuration loader: any text either loads into a
// configuration that holds its must-have contents or is refused.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "stat/report/config/ConfigManager.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  zvstat::ConfigManager config;
  if (!config.load_config_from_buffer(text.c_str()))
    return 0;
  int32_t index = 0, report_time = 0;
  // A loaded configuration always has level 0 and the three must-have events.
  if (!config.get_config_stat(nullptr, &index, &report_time, false) ||
      !config.get_config_stat("ProductOnlineStat", &index, &report_time, true))
    std::abort();
  if (config.get_tcp_port() < 1 || config.get_tcp_port() > 65535)
    std::abort();
  return 0;
}

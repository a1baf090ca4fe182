// Helpers of the hub family's tests: a decode context that records statistics and
// answers a chosen number of re-queries, and the plain reply of a body.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "vipchannel/tests/fakes/fake_member_hub.h"
#include "vipchannel/tests/fakes/fake_member_replies.h"
#include "vipchannel/hub/base/ResponseInfo.h"

namespace hub_test {

class RecordingContext : public HubDecodeContext {
 public:
  explicit RecordingContext(int requeries = 0) : requeries_left(requeries) {}
  bool RetryQuery() override {
    ++retry_calls;
    if (requeries_left <= 0)
      return false;
    --requeries_left;
    return true;
  }
  void AddStat(const std::string& name, uint64_t value) override {
    numbers[name] = value;
    all_numbers.emplace_back(name, value);
  }
  void AddStat(const std::string& name, const std::string& text) override { texts[name] = text; }

  // Every value reported under name, in order.
  std::vector<uint64_t> Values(const std::string& name) const {
    std::vector<uint64_t> out;
    for (const auto& [n, v] : all_numbers)
      if (n == name)
        out.push_back(v);
    return out;
  }

  int requeries_left;
  int retry_calls = 0;
  std::map<std::string, uint64_t> numbers;
  std::map<std::string, std::string> texts;
  std::vector<std::pair<std::string, uint64_t>> all_numbers;
};

// The decrypted reply a decoder sees: the hub's header, then the body.
inline std::string Plain(const std::string& body) { return fake_member_hub::ReplyPacket(0, body); }

}  // namespace hub_test

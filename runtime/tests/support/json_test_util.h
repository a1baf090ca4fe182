// JSON text for the settings tests, read with jsoncpp's default reader.
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

namespace json_test {

// The value the text holds; a text that does not parse fails the calling test (with
// the reader's message) and gives what was read so far.
inline Json::Value Parse(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::string err;
  std::unique_ptr<Json::CharReader> r(b.newCharReader());
  EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &err)) << err;
  return v;
}

}  // namespace json_test

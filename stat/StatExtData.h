// StatExtData: the extension text of one report, built pair by pair: the key, "="
// and the value, pairs separated by single commas (none before the first, none after
// the last). Text values are URL-encoded (url::UrlEncodeArgs) and an empty one is
// written "null"; numbers are written in decimal and never encoded; keys are written
// as given. The engine's statistics modules and the member channel build their
// reports with it.
#pragma once

#include <cstdint>
#include <string>

namespace zvdownloadlib {

class StatExtData {
 public:
  // key=encoded value, or key=null for an empty value.
  void AddString(const std::string& key, const std::string& value);
  // key=value in unsigned decimal.
  void AddInt64(const std::string& key, uint64_t value);
  // The text built so far.
  const std::string& GetText() const { return m_text; }
  bool IsEmpty() const { return m_first; }

 private:
  void AddPair(const std::string& key, const std::string& value);

  std::string m_text;
  bool m_first = true;
};

}  // namespace zvdownloadlib

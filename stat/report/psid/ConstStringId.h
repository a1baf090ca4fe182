// ConstStringId: a map from names to ids. No lock of its own (see ProductServiceId).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace psid {

class ConstStringId {
 public:
  // False, changing nothing, when the text is already present.
  bool AddID(const std::string& text, int32_t id);
  bool IsStringExist(const std::string& text) const;
  // True with the id; false with *id 0 when absent.
  bool GetIDFromString(const std::string& text, int32_t* id) const;
  void Clear() { m_ids.clear(); }

 private:
  std::map<std::string, int32_t> m_ids;
};

}  // namespace psid

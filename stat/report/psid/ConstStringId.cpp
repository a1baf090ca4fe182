/*
 * Maps names to ids; the first id added for a name stays until Clear, and a failed lookup writes 0
 * when given an output.
 */
#include "stat/report/psid/ConstStringId.h"

namespace psid {

bool ConstStringId::AddID(const std::string& text, int32_t id) { return m_ids.emplace(text, id).second; }

bool ConstStringId::IsStringExist(const std::string& text) const { return m_ids.count(text) != 0; }

bool ConstStringId::GetIDFromString(const std::string& text, int32_t* id) const {
  auto it = m_ids.find(text);
  if (id)
    *id = it == m_ids.end() ? 0 : it->second;
  return it != m_ids.end();
}

}  // namespace psid

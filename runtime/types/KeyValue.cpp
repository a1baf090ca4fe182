#include "runtime/types/KeyValue.h"

#include <algorithm>

namespace {

template <class List>
void SetIn(List& list, const std::string& key, const std::string& value) {
  auto it = std::find_if(list.begin(), list.end(), [&](const KeyValue& kv) { return kv.key == key; });
  if (it != list.end()) {
    it->value = value;
  } else {
    list.emplace_back(key, value);
  }
}

template <class List>
std::string FindIn(const List& list, const std::string& key, const std::string& def) {
  auto it = std::find_if(list.begin(), list.end(), [&](const KeyValue& kv) { return kv.key == key; });
  return it != list.end() ? it->value : def;
}

}  // namespace

void SetKeyValue(std::vector<KeyValue>& list, const std::string& key, const std::string& value) {
  SetIn(list, key, value);
}

void SetKeyValue(std::list<KeyValue>& list, const std::string& key, const std::string& value) {
  SetIn(list, key, value);
}

std::string FindKeyValue(const std::vector<KeyValue>& list, const std::string& key, const std::string& def) {
  return FindIn(list, key, def);
}

std::string FindKeyValue(const std::list<KeyValue>& list, const std::string& key, const std::string& def) {
  return FindIn(list, key, def);
}

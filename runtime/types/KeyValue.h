// KeyValue: a pair of byte strings kept in ordered lists (HTTP request headers,
// cookie attributes, local properties).
//
// Lists keep insertion order and may hold the same key twice; every lookup and every
// update takes the first pair whose key has the same length and bytes (the
// comparison is case-sensitive). Plain values without locks.
#pragma once

#include <list>
#include <string>
#include <utility>
#include <vector>

struct KeyValue {
  std::string key;
  std::string value;

  KeyValue() = default;
  KeyValue(std::string k, std::string v) : key(std::move(k)), value(std::move(v)) {}
  bool operator==(const KeyValue&) const = default;
};

// The first pair whose key equals key gets value; when there is none, a new pair is
// appended at the end.
void SetKeyValue(std::vector<KeyValue>& list, const std::string& key, const std::string& value);
void SetKeyValue(std::list<KeyValue>& list, const std::string& key, const std::string& value);

// The value of the first pair with an equal key, else def.
std::string FindKeyValue(const std::vector<KeyValue>& list, const std::string& key, const std::string& def);
std::string FindKeyValue(const std::list<KeyValue>& list, const std::string& key, const std::string& def);

#include "runtime/identity/Setting.h"

#include <limits>

// The member key of an object value, null when missing.
static const Json::Value* JsonMember(const Json::Value& v, const std::string& key) {
  return v.find(key.data(), key.data() + key.size());
}

namespace {

// The keys of this machine's own: files, folders and switches of the local set-up.
// They live in "local", which no settings answer replaces, and are read from there
// alone, so that an answer can neither set nor wipe them.
struct LocalKey {
  const char* section;
  const char* key;
};
constexpr LocalKey kLocalKeys[] = {
    {"network", "tls_extra_ca_file"},      // a CA file the TLS contexts trust besides the system's
    {"upnp", "root_desc_url"},             // the local gateway's description, instead of discovery
    {"charset", "use_icu"},                // whether the system's ICU libraries are loaded
};

// Makes settings["local"] an object; one that had none (a file written before it
// existed) takes the local keys its "content" holds.
void EnsureLocal(Json::Value& settings) {
  const Json::Value* local = JsonMember(settings, "local");
  if (local != nullptr && local->isObject())
    return;
  const bool migrate = local == nullptr;
  Json::Value made(Json::objectValue);
  const Json::Value* content = JsonMember(settings, "content");
  if (migrate && content != nullptr && content->isObject()) {
    for (const LocalKey& k : kLocalKeys) {
      const Json::Value* sec = JsonMember(*content, k.section);
      if (sec == nullptr || !sec->isObject())
        continue;
      const Json::Value* item = JsonMember(*sec, k.key);
      if (item != nullptr)
        made[k.section][k.key] = *item;
    }
  }
  settings["local"] = made;
}

}  // namespace

bool Setting::IsLocalKey(const std::string& section, const std::string& key) {
  for (const LocalKey& k : kLocalKeys)
    if (section == k.section && key == k.key)
      return true;
  return false;
}

const Json::Value* Setting::FindItemLocked(const std::string& section, const std::string& key) const {
  if (!m_settings.isObject())
    return nullptr;
  const Json::Value* part = JsonMember(m_settings, IsLocalKey(section, key) ? "local" : "content");
  if (part == nullptr || !part->isObject())
    return nullptr;
  const Json::Value* sec = JsonMember(*part, section);
  if (sec == nullptr || !sec->isObject())
    return nullptr;
  return JsonMember(*sec, key);
}

Json::Value Setting::FindItem(const std::string& section, const std::string& key) const {
  std::lock_guard<std::mutex> lk(m_lock);
  const Json::Value* item = FindItemLocked(section, key);
  return item ? *item : Json::Value();
}

bool Setting::GetString(const std::string& section, const std::string& key, std::string& out,
                        const std::string& def) const {
  std::lock_guard<std::mutex> lk(m_lock);
  const Json::Value* item = FindItemLocked(section, key);
  // Arrays and objects have no text form; jsoncpp would throw for them.
  if (item == nullptr || item->isNull() || item->isArray() || item->isObject()) {
    out = def;
    return false;
  }
  out = item->asString();
  return true;
}

namespace {

template <class T>
bool TakeInteger(const Json::Value* item, T& out, T def) {
  // Only integers written as integers count; 5.0 or "5" fall back to the default.
  if (item != nullptr && (item->type() == Json::intValue || item->type() == Json::uintValue)) {
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<T>::max());
    if (item->isInt64()) {
      int64_t v = item->asInt64();
      bool fits = v >= 0 ? static_cast<uint64_t>(v) <= max : v >= static_cast<int64_t>(std::numeric_limits<T>::min());
      if (fits) {
        out = static_cast<T>(v);
        return true;
      }
    } else if (item->asUInt64() <= max) {
      out = static_cast<T>(item->asUInt64());
      return true;
    }
  }
  out = def;
  return false;
}

}  // namespace

bool Setting::GetInt32(const std::string& section, const std::string& key, int32_t& out, int32_t def) const {
  std::lock_guard<std::mutex> lk(m_lock);
  return TakeInteger<int32_t>(FindItemLocked(section, key), out, def);
}

bool Setting::GetUInt32(const std::string& section, const std::string& key, uint32_t& out, uint32_t def) const {
  std::lock_guard<std::mutex> lk(m_lock);
  return TakeInteger<uint32_t>(FindItemLocked(section, key), out, def);
}

bool Setting::GetInt64(const std::string& section, const std::string& key, int64_t& out, int64_t def) const {
  std::lock_guard<std::mutex> lk(m_lock);
  return TakeInteger<int64_t>(FindItemLocked(section, key), out, def);
}

bool Setting::GetUInt64(const std::string& section, const std::string& key, uint64_t& out, uint64_t def) const {
  std::lock_guard<std::mutex> lk(m_lock);
  return TakeInteger<uint64_t>(FindItemLocked(section, key), out, def);
}

bool Setting::GetBool(const std::string& section, const std::string& key, bool& out, bool def) const {
  std::lock_guard<std::mutex> lk(m_lock);
  const Json::Value* item = FindItemLocked(section, key);
  // Texts, arrays and objects have no boolean conversion in jsoncpp (it would throw).
  if (item == nullptr || item->isNull() || !item->isConvertibleTo(Json::booleanValue)) {
    out = def;
    return false;
  }
  out = item->asBool();
  return true;
}

bool Setting::GetArrey(const std::string& section, std::vector<TWINS>& list) const {
  list.clear();
  std::lock_guard<std::mutex> lk(m_lock);
  if (!m_settings.isObject())
    return false;
  const Json::Value* content = JsonMember(m_settings, "content");
  if (content == nullptr || !content->isObject())
    return false;
  const Json::Value* sec = JsonMember(*content, section);
  if (sec == nullptr || !sec->isObject() || sec->empty())
    return false;
  // getMemberNames is sorted, which gives the key order.
  for (const std::string& name : sec->getMemberNames()) {
    if (IsLocalKey(section, name))
      continue;  // read from "local" only
    const Json::Value& v = (*sec)[name];
    if (v.isNull() || v.isArray() || v.isObject())
      continue;
    std::string text = v.asString();
    if (!text.empty())
      list.push_back(TWINS{name, text});
  }
  return true;
}

Json::Value Setting::GetSettings() const {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_settings;
}

void Setting::SetSettings(const Json::Value& settings) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_settings = settings;
  if (m_settings.isObject())
    EnsureLocal(m_settings);
}

void Setting::SetContent(const Json::Value& content) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (!m_settings.isObject())
    m_settings = Json::Value(Json::objectValue);
  // Whatever "content" held before, the local keys are in "local" by now.
  EnsureLocal(m_settings);
  m_settings["content"] = content;
}

bool Setting::SetLocal(const std::string& section, const std::string& key, const Json::Value& value) {
  if (!IsLocalKey(section, key))
    return false;
  std::lock_guard<std::mutex> lk(m_lock);
  if (!m_settings.isObject())
    m_settings = Json::Value(Json::objectValue);
  EnsureLocal(m_settings);
  if (value.isNull())
    m_settings["local"][section].removeMember(key);
  else
    m_settings["local"][section][key] = value;
  return true;
}

void Setting::SetLastUpdateTick(int64_t tick) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (!m_settings.isObject())
    m_settings = Json::Value(Json::objectValue);
  Json::Value control(Json::objectValue);
  control["last_update_tick"] = static_cast<Json::Int64>(tick);
  m_settings["control"] = control;
}

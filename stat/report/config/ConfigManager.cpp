#include "stat/report/config/ConfigManager.h"

#include <tinyxml.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zvstat {

namespace {

// Decimal up to the first non-digit, with an optional sign; 0 without leading
// digits; clipped to 32 bits.
int32_t leading_decimal(const char* text) {
  if (text == nullptr)
    return 0;
  errno = 0;
  long long v = std::strtoll(text, nullptr, 10);
  if (v > INT32_MAX)
    return INT32_MAX;
  if (v < INT32_MIN)
    return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A port: the whole text decimal, 1 to 65535; 0 otherwise. A port cut to 16 bits
// would dial another one.
int32_t strict_port(const char* text) {
  if (text == nullptr || *text == '\0')
    return 0;
  int32_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9')
      return 0;
    v = v * 10 + (*p - '0');
    if (v > 65535)
      return 0;
  }
  return v;
}

const char* element_text(const TiXmlElement* e) {
  const char* t = e->GetText();
  return t ? t : "";
}

const char* const kMustHave[] = {"ProductOnlineStat", "ProductDownloadStat", "ProductPlayStat"};
const int32_t kMustHaveIndex[] = {10000, 10001, 10002};

}  // namespace

bool ConfigManager::load_config_from_file(const char* path) {
  if (path == nullptr)
    return false;
  TiXmlDocument doc;
  if (!doc.LoadFile(path, TIXML_ENCODING_UTF8))
    return false;
  clear_config();
  return load_element(doc.FirstChildElement());
}

bool ConfigManager::load_config_from_buffer(const char* text) {
  if (text == nullptr)
    return false;
  TiXmlDocument doc;
  const char* end = doc.Parse(text, nullptr, TIXML_ENCODING_UTF8);
  // TinyXML answers null once it read to the end, else where it stopped.
  if (doc.Error())
    return false;
  while (end != nullptr && (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n'))
    ++end;
  if (end != nullptr && *end != '\0')
    return false;
  clear_config();
  return load_element(doc.FirstChildElement());
}

bool ConfigManager::load_element(const TiXmlElement* root) {
  if (root == nullptr)
    return false;

  const TiXmlElement* server = root->FirstChildElement("server");
  const TiXmlElement* tcp = server ? server->FirstChildElement("tcp") : nullptr;
  const char* host = tcp ? tcp->Attribute("host") : nullptr;
  const char* port = tcp ? tcp->Attribute("port") : nullptr;
  if (host == nullptr || port == nullptr)
    return false;
  const int32_t port_value = strict_port(port);
  if (port_value == 0)
    return false;
  m_host = host;
  m_port = port_value;

  const TiXmlElement* priority = root->FirstChildElement("priority");
  if (priority == nullptr)
    return false;
  for (const TiXmlElement* e = priority->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* id = e->Attribute("id");
    const char* report_time = e->Attribute("report_time");
    if (id == nullptr || report_time == nullptr)
      continue;
    const int32_t level = leading_decimal(id);
    if (m_priorities.count(level))
      continue;
    m_priorities.emplace(level, std::make_unique<ConfigPriority>(level, leading_decimal(report_time)));
  }
  if (!m_priorities.count(0))
    m_priorities.emplace(0, std::make_unique<ConfigPriority>(0, 0));

  if (const TiXmlElement* contexts = root->FirstChildElement("contexts")) {
    if (const char* p = contexts->Attribute("priority"))
      m_context_level = leading_decimal(p);
    for (const TiXmlElement* e = contexts->FirstChildElement(); e; e = e->NextSiblingElement()) {
      const char* index = e->Attribute("index");
      const char* key = e->Attribute("key");
      if (index == nullptr || key == nullptr || m_contexts.count(key))
        continue;
      m_contexts.emplace(key, std::make_unique<ConfigContext>(leading_decimal(index), key));
    }
  }

  const TiXmlElement* stat = root->FirstChildElement("stat");
  if (stat == nullptr)
    return false;
  for (const TiXmlElement* e = stat->FirstChildElement(); e; e = e->NextSiblingElement()) {
    const char* index = e->Attribute("index");
    const char* key = e->Attribute("key");
    const char* prio = e->Attribute("priority");
    if (index == nullptr || key == nullptr || prio == nullptr)
      continue;
    const int32_t p = leading_decimal(prio);
    const char* se = e->Attribute("start_end_priority");
    const int32_t s = se ? leading_decimal(se) : p;
    const int32_t start_end = p < s ? p : s;
    auto level = m_priorities.find(p);
    if (level == m_priorities.end() || m_events.count(key))
      continue;
    auto se_level = m_priorities.find(start_end);
    const ConfigPriority* se_ptr = se_level != m_priorities.end() ? se_level->second.get() : level->second.get();
    m_events.emplace(key, std::make_unique<ConfigStat>(leading_decimal(index), key, level->second.get(), se_ptr));
  }
  auto zero = m_priorities.find(0);
  if (zero != m_priorities.end()) {
    for (size_t i = 0; i < 3; ++i)
      if (!m_events.count(kMustHave[i]))
        m_events.emplace(kMustHave[i], std::make_unique<ConfigStat>(kMustHaveIndex[i], kMustHave[i],
                                                                    zero->second.get(), zero->second.get()));
  }

  if (const TiXmlElement* e = root->FirstChildElement("max_storage_records")) {
    const int32_t v = leading_decimal(element_text(e));
    m_max_storage = v < 1 ? kDefaultMaxStorageRecords : v;
  }
  if (const TiXmlElement* e = root->FirstChildElement("max_send_records")) {
    const int32_t v = leading_decimal(element_text(e));
    m_max_send = v < 1 ? kDefaultMaxSendRecords : v;
  }
  if (const TiXmlElement* e = root->FirstChildElement("storage_name"))
    m_storage_name = element_text(e);
  if (const TiXmlElement* e = root->FirstChildElement("seq_id_file_name"))
    m_seq_id_file_name = element_text(e);
  return true;
}

bool ConfigManager::get_config_stat(const char* key, int32_t* index, int32_t* report_time, bool start_end) const {
  const ConfigPriority* level = nullptr;
  int32_t idx = 0;
  if (key != nullptr) {
    auto it = m_events.find(key);
    if (it == m_events.end())
      return false;
    idx = it->second->get_index();
    level = start_end ? it->second->get_start_end_priority() : it->second->get_priority();
  }
  if (level == nullptr) {
    auto zero = m_priorities.find(0);
    if (zero == m_priorities.end())
      return false;
    level = zero->second.get();
  }
  if (index)
    *index = idx;
  if (report_time)
    *report_time = level->get_report_time();
  return true;
}

int32_t ConfigManager::get_config_context_id(const char* key) const {
  if (key == nullptr)
    return -1;
  auto it = m_contexts.find(key);
  return it == m_contexts.end() ? -1 : it->second->get_id();
}

const char* ConfigManager::get_config_key(int32_t id) const {
  for (const auto& [key, ctx] : m_contexts)
    if (ctx->get_id() == id)
      return ctx->get_key().c_str();
  return nullptr;
}

bool ConfigManager::get_context_stat(int32_t* report_time) const {
  auto it = m_priorities.find(m_context_level);
  if (it == m_priorities.end())
    return false;
  if (report_time)
    *report_time = it->second->get_report_time();
  return true;
}

void ConfigManager::clear_config() {
  m_events.clear();
  m_priorities.clear();
  m_contexts.clear();
}

}  // namespace zvstat

#include "stat/report/storage/ReportStorage.h"

#include <sys/stat.h>
#include <tinyxml.h>

#include <cstdio>

#include "runtime/fs/wyr_file_replace.h"
#include "stat/report/storage/ReportFactory.h"
#include "stat/report/storage/ReportNode.h"

namespace zvstat {

ReportStorage::~ReportStorage() {
  MutexLocker lock(m_lock);
  for (ReportNode* n : m_nodes)
    n->release();
  m_nodes.clear();
}

void ReportStorage::add_node(ReportNode* node) {
  if (node == nullptr)
    return;
  node->add_ref();
  MutexLocker lock(m_lock);
  while (static_cast<int32_t>(m_nodes.size()) >= m_max) {
    m_nodes.back()->release();
    m_nodes.pop_back();
  }
  m_nodes.push_front(node);
}

int32_t ReportStorage::count() {
  MutexLocker lock(m_lock);
  return static_cast<int32_t>(m_nodes.size());
}

int32_t ReportStorage::load_first_n_report_nodes(std::vector<ReportNode*>* out, int32_t count, uint64_t,
                                                 uint32_t net_type, uint64_t max_bytes) {
  if (out == nullptr || count <= 0 || (net_type != 2 && net_type != 3))
    return 0;
  MutexLocker lock(m_lock);
  int32_t taken = 0;
  uint64_t bytes = 0;
  for (ReportNode* n : m_nodes) {
    if (net_type == 3 && n->get_report_level() != 0)
      continue;
    const uint64_t len = static_cast<uint64_t>(n->get_encode_length());
    if (taken > 0 && bytes + len > max_bytes)
      break;
    n->add_ref();
    out->push_back(n);
    bytes += len;
    if (++taken >= count)
      break;
  }
  return taken;
}

bool ReportStorage::delete_node(ReportNode* node) {
  MutexLocker lock(m_lock);
  for (auto it = m_nodes.begin(); it != m_nodes.end(); ++it) {
    if (*it == node) {
      m_nodes.erase(it);
      node->release();
      return true;
    }
  }
  return false;
}

std::string ReportStorage::to_text() {
  TiXmlElement root("root");
  {
    MutexLocker lock(m_lock);
    int32_t n = 0;
    for (ReportNode* node : m_nodes) {
      if (n++ >= m_max)
        break;
      TiXmlElement element("node");
      node->save(&element);
      root.InsertEndChild(element);
    }
  }
  TiXmlPrinter printer;
  root.Accept(&printer);
  return printer.Str();
}

bool ReportStorage::save() {
  if (m_path.empty())
    return false;
  const std::string text = to_text();
  return wyr_replace_file(m_path.c_str(), text.data(), text.size()) == 0;
}

bool ReportStorage::load() {
  if (m_path.empty())
    return false;
  struct stat st{};
  if (stat(m_path.c_str(), &st) != 0)
    return false;
  if (static_cast<uint64_t>(st.st_size) > kMaxFileBytes) {
    const std::string aside = m_path + ".bad";
    std::rename(m_path.c_str(), aside.c_str());
    return false;
  }
  FILE* f = std::fopen(m_path.c_str(), "rb");
  if (f == nullptr)
    return false;
  std::string text;
  char buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    text.append(buf, n);
    if (text.size() > kMaxFileBytes)
      break;
  }
  std::fclose(f);
  if (text.size() > kMaxFileBytes)
    return false;
  return load_from_text(text.c_str());
}

bool ReportStorage::load_from_text(const char* text) {
  if (text == nullptr)
    return false;
  TiXmlDocument doc;
  doc.Parse(text, nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error())
    return false;
  const TiXmlElement* root = doc.RootElement();
  if (root == nullptr)
    return false;
  std::list<ReportNode*> loaded;
  int32_t added = 0;
  for (const TiXmlElement* e = root->FirstChildElement(); e && added < m_max; e = e->NextSiblingElement()) {
    ReportNode* node = ReportFactory::create_node(e->Attribute("type"));
    if (node == nullptr)
      continue;
    if (!node->load(e)) {
      node->release();
      continue;
    }
    loaded.push_back(node);
    ++added;
  }
  // The file lists the newest first, as the queue does: what loads goes behind what
  // was tracked meanwhile, in the file's order.
  MutexLocker lock(m_lock);
  for (ReportNode* node : loaded) {
    if (static_cast<int32_t>(m_nodes.size()) >= m_max) {
      node->release();
      continue;
    }
    m_nodes.push_back(node);
  }
  return true;
}

}  // namespace zvstat

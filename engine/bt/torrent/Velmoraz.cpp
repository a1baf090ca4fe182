#include "engine/bt/Velmoraz.h"

#include <cinttypes>
#include <cstdio>
#include <limits>
#include <map>

#include "runtime/crypto/wyr_sha1.h"

namespace {

// The path a file's entry is recorded under for the uniqueness check.
constexpr size_t kMaxJoinedPath = 1024;
// The longest new name given to a file whose path repeats.
constexpr size_t kMaxNewName = 255;
// A padding entry's first path element starts with this and is at least 21 bytes.
constexpr char kPaddingPrefix[] = "_____padding_file_";
constexpr int64_t kPaddingNameMin = 21;

bool IsString(const _BNode* node) { return node != nullptr && node->kind() == BENCODE_STR; }

std::string Text(const _BNode* node) {
  return IsString(node) ? std::string(node->bytes, static_cast<size_t>(node->value)) : std::string();
}

// A path element or name that stays inside the folder it is joined to: not empty, not
// "." or "..", and without a separator of either platform or a NUL.
bool IsSoundElement(const _BNode* node) {
  if (!IsString(node) || node->value == 0)
    return false;
  const std::string_view s(node->bytes, static_cast<size_t>(node->value));
  if (s == "." || s == "..")
    return false;
  return s.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace

Velmoraz::Velmoraz(const char* path) {
  if (path == nullptr)
    return;
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr)
    return;
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0)
    size = std::ftell(file);
  if (size < 1 || static_cast<uint64_t>(size) > kMaxFileSize || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return;
  }
  if (wyr_malloc(static_cast<size_t>(size), &m_buffer) != 0 || m_buffer == nullptr) {
    m_buffer = nullptr;
    std::fclose(file);
    return;
  }
  m_bufferSize = static_cast<uint32_t>(size);
  const size_t got = std::fread(m_buffer, 1, m_bufferSize, file);
  std::fclose(file);
  if (got != m_bufferSize)
    return;
  init(m_buffer, m_bufferSize);
}

Velmoraz::Velmoraz(const char* bytes, uint32_t length) { init(bytes, length); }

int Velmoraz::init(const char* bytes, uint32_t length) {
  bencode_free_node_tree(m_root);
  m_root = nullptr;
  m_info = nullptr;
  m_files = nullptr;
  m_valid = false;
  m_fileCount = -1;
  m_haveInfoHash = false;
  m_hasPadding = false;
  m_totalSize = m_pieceLength = 0;
  m_pieceCount = 0;
  m_dhtNodes.clear();
  m_fileInfos.clear();
  m_realIndexes.clear();
  m_trackers.clear();

  const int rc = bencode_decode(bytes, length, &m_root);
  if (rc != BENCODE_OK)
    return rc;
  if (m_root == nullptr || m_root->kind() != BENCODE_DICT)
    return rc;
  m_info = rootDictWalk("info");
  if (m_info == nullptr || m_info->kind() != BENCODE_DICT) {
    m_info = nullptr;
    return rc;
  }
  m_valid = true;
  const _BNode* files = nodeDictWalk(m_info, "files", false);
  m_files = const_cast<_BNode*>(files);
  if (m_root->child != nullptr) {
    preParseFileInfos();
    preParseDHTNodes();
    getAnnounce();
    getAnnounceList();
    summarizeTorrentInfo();
  }
  if (!m_valid)
    return rc;
  if (m_files != nullptr && m_files->kind() == BENCODE_LIST)
    fileListValidWalk();
  if (!m_valid || !pathsAreSound()) {
    m_valid = false;
    return rc;
  }
  if (m_files != nullptr && m_files->kind() == BENCODE_LIST)
    fileNameValidCheck();
  return rc;
}

// ---- Load steps ----

void Velmoraz::preParseFileInfos() {
  auto lengthOf = [this](const _BNode* dict) -> uint64_t {
    const _BNode* length = nodeDictWalk(dict, "length", true);
    if (length == nullptr || length->kind() != BENCODE_INT)
      return 0;
    // A negative length would turn into a huge size, and the total would wrap.
    if (length->value < 0)
      m_valid = false;
    return length->value < 0 ? 0 : static_cast<uint64_t>(length->value);
  };
  if (m_files != nullptr && m_files->kind() == BENCODE_LIST) {
    int32_t index = 0;
    for (const _BNode* item = m_files->child; item != nullptr; item = item->brother) {
      if (item->kind() != BENCODE_DICT)
        continue;
      tagFileInfo info;
      info.length = lengthOf(item);
      info.index = index++;
      const _BNode* path = nodeDictWalk(item, "path", true);
      const _BNode* first = path != nullptr && path->kind() == BENCODE_LIST ? path->child : nullptr;
      bool padding = IsString(first) && first->value >= kPaddingNameMin &&
                     std::memcmp(first->bytes, kPaddingPrefix, sizeof kPaddingPrefix - 1) == 0;
      // A BEP 47 pad file (libtorrent writes them) carries 'p' in its "attr".
      const _BNode* attr = nodeDictWalk(item, "attr", false);
      if (IsString(attr) && std::memchr(attr->bytes, 'p', static_cast<size_t>(attr->value)) != nullptr)
        padding = true;
      info.padding = padding ? 1 : 0;
      m_fileInfos.push_back(info);
    }
  } else if (m_files == nullptr) {
    tagFileInfo info;
    info.length = lengthOf(m_info);
    m_fileInfos.push_back(info);
  }
}

void Velmoraz::preParseDHTNodes() {
  const _BNode* nodes = rootDictWalk("nodes");
  if (nodes == nullptr || nodes->kind() != BENCODE_LIST || nodes->child == nullptr ||
      nodes->child->kind() != BENCODE_LIST)
    return;
  for (const _BNode* item = nodes->child; item != nullptr; item = item->brother) {
    tagDHTNode node;
    const _BNode* host = item->kind() == BENCODE_LIST ? item->child : nullptr;
    if (IsString(host))
      node.host = Text(host);
    const _BNode* port = host != nullptr ? host->brother : nullptr;
    if (port != nullptr && port->kind() == BENCODE_INT)
      node.port = static_cast<int32_t>(port->value);
    m_dhtNodes.push_back(std::move(node));
  }
}

void Velmoraz::getAnnounce() {
  const _BNode* announce = nodeDictWalk(m_root, "announce", true);
  if (IsString(announce))
    m_trackers.push_back(Text(announce));
}

void Velmoraz::getAnnounceList() {
  const _BNode* list = rootDictWalk("announce-list");
  if (list == nullptr || list->kind() != BENCODE_LIST || list->child == nullptr ||
      list->child->kind() != BENCODE_LIST)
    return;
  for (const _BNode* tier = list->child; tier != nullptr; tier = tier->brother) {
    if (tier->kind() != BENCODE_LIST)
      continue;
    for (const _BNode* url = tier->child; url != nullptr; url = url->brother)
      if (IsString(url))
        m_trackers.push_back(Text(url));
  }
}

void Velmoraz::summarizeTorrentInfo() {
  uint64_t total = 0;
  for (const tagFileInfo& f : m_fileInfos) {
    if (f.length > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) - total) {
      m_valid = false;  // the content's offsets would not fit a signed 64-bit position
      return;
    }
    total += f.length;
  }
  m_totalSize = total;
  const _BNode* pieceLength = nodeDictWalk(m_info, "piece length", true);
  if (pieceLength == nullptr || pieceLength->kind() != BENCODE_INT || pieceLength->value <= 0 ||
      pieceLength->value > kMaxPieceLength) {
    m_valid = false;
    return;
  }
  m_pieceLength = static_cast<uint64_t>(pieceLength->value);
  const uint64_t count = (total + m_pieceLength - 1) / m_pieceLength;
  // Every piece has its 20-byte hash, and no more: later steps read the hash of piece
  // c at 20 x c.
  const _BNode* pieces = nodeDictWalk(m_info, "pieces", true);
  const uint64_t hashBytes = IsString(pieces) ? static_cast<uint64_t>(pieces->value) : 0;
  if (count > std::numeric_limits<uint32_t>::max() || hashBytes != count * 20) {
    m_valid = false;
    return;
  }
  m_pieceCount = static_cast<uint32_t>(count);
}

void Velmoraz::fileListValidWalk() {
  int32_t realIndex = 0;
  _BNode* prev = nullptr;
  size_t dictIndex = 0;  // position among the dictionary items, as in the file table
  for (_BNode* item = m_files->child; item != nullptr;) {
    bool isFile = false;
    bool padding = false;
    if (item->kind() == BENCODE_DICT) {
      const _BNode* path = nodeDictWalk(item, "path", true);
      isFile = path != nullptr && path->kind() == BENCODE_LIST && IsString(path->child);
      padding = dictIndex < m_fileInfos.size() && m_fileInfos[dictIndex].padding != 0;
      ++dictIndex;
    }
    if (!isFile || padding) {
      if (isFile) {
        ++realIndex;
        m_hasPadding = true;
      }
      item = bencode_free_node(item, m_files, prev);
      --m_files->value;
      continue;
    }
    if (m_hasPadding) {
      _BNode* key = nullptr;
      _BNode* value = nullptr;
      if (bencode_create_b("realIndex", 9, &key) == BENCODE_OK && bencode_create_i(realIndex, &value) == BENCODE_OK) {
        bencode_make_brother(key, value);
        bencode_make_child(item, key);
      } else {
        bencode_free_node_tree(key);
      }
    }
    m_realIndexes.push_back(realIndex);
    ++realIndex;
    prev = item;
    item = item->brother;
  }
}

bool Velmoraz::pathsAreSound() {
  const _BNode* name = nodeDictWalk(m_info, "name", true);
  if (name != nullptr && name->kind() == BENCODE_STR && !IsSoundElement(name))
    return false;
  if (m_files == nullptr || m_files->kind() != BENCODE_LIST)
    return true;
  for (const _BNode* entry = m_files->child; entry != nullptr; entry = entry->brother) {
    const _BNode* path = nodeDictWalk(entry, "path", true);
    for (const _BNode* element = path->child; element != nullptr; element = element->brother)
      if (!IsSoundElement(element))
        return false;  // also an element that is not a string
  }
  return true;
}

void Velmoraz::fileNameValidCheck() {
  std::map<std::string, int32_t> recorded;  // full path -> first kept position
  std::vector<std::string> paths;
  std::vector<bool> joined;
  for (const _BNode* entry = m_files->child; entry != nullptr; entry = entry->brother) {
    const _BNode* path = nodeDictWalk(entry, "path", true);
    std::string full;
    bool fits = true;
    for (const _BNode* element = path->child; element != nullptr; element = element->brother) {
      if (!full.empty() || element != path->child)
        full += '/';
      full += Text(element);
      if (full.size() > kMaxJoinedPath) {
        fits = false;
        break;
      }
    }
    const int32_t position = static_cast<int32_t>(paths.size());
    if (fits)
      recorded.emplace(full, position);
    paths.push_back(fits ? full : std::string());
    joined.push_back(fits);
  }
  int32_t position = 0;
  for (_BNode* entry = m_files->child; entry != nullptr; entry = entry->brother, ++position) {
    if (!joined[static_cast<size_t>(position)])
      continue;
    const std::string& old = paths[static_cast<size_t>(position)];
    auto it = recorded.find(old);
    if (it == recorded.end() || it->second == position)
      continue;
    _BNode* path = const_cast<_BNode*>(nodeDictWalk(entry, "path", true));
    _BNode* last = path->child;
    _BNode* beforeLast = nullptr;
    while (last->brother != nullptr) {
      beforeLast = last;
      last = last->brother;
    }
    const std::string lastName = Text(last);
    const size_t dot = lastName.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : lastName.substr(dot);
    const size_t slash = old.rfind('/');
    const std::string directory = slash == std::string::npos ? std::string() : old.substr(0, slash + 1);
    uint64_t c = static_cast<uint64_t>(position);
    std::string name;
    std::string full;
    for (;;) {
      char text[kMaxNewName + 1];
      std::snprintf(text, sizeof text, "%" PRIu64 "%s", c, extension.c_str());
      name = text;
      full = directory + name;
      if (recorded.find(full) == recorded.end())
        break;
      c += 1000000;
    }
    recorded.emplace(full, position);
    _BNode* renamed = nullptr;
    if (bencode_create_b(name.data(), static_cast<uint32_t>(name.size()), &renamed) != BENCODE_OK)
      continue;
    renamed->brother = last->brother;
    bencode_free_node(last, path, beforeLast);
    if (beforeLast != nullptr)
      bencode_make_brother(beforeLast, renamed);
    else
      path->child = renamed;
  }
}

// ---- Questions ----

Velmoraz::Field Velmoraz::getInfo(VelmorazInfoType type) {
  if (!m_valid)
    return Field(0, nullptr);
  static const char* const kNames[] = {"announce", "comment", "created by", "creation date",
                                       "name", "piece length", "pieces"};
  if (type < VELMORAZ_INFO_ANNOUNCE || type > VELMORAZ_INFO_PIECES)
    return Field(0, nullptr);
  const _BNode* node =
      type <= VELMORAZ_INFO_CREATION_DATE ? rootDictWalk(kNames[type]) : nodeDictWalk(m_info, kNames[type], true);
  if (node == nullptr)
    return Field(0, nullptr);
  if (node->kind() == BENCODE_STR)
    return Field(node->value, node->bytes);
  if (node->kind() == BENCODE_INT)
    return Field(node->value, nullptr);
  return Field(0, nullptr);
}

int64_t Velmoraz::getFileSize(int32_t index) {
  if (!m_valid)
    return -1;
  const _BNode* dict = m_files == nullptr ? (index == 0 ? m_info : nullptr) : fileEntry(index);
  const _BNode* length = nodeDictWalk(dict, "length", true);
  if (length == nullptr || length->kind() != BENCODE_INT)
    return -1;
  return length->value;
}

bool Velmoraz::joinPath(int32_t index, char* buffer, uint32_t size, char separator, bool withName,
                        bool withFolder) {
  if (!m_valid || buffer == nullptr || size == 0)
    return false;
  uint32_t used = 0;
  buffer[0] = '\0';
  if (m_files == nullptr) {
    if (index != 0)
      return false;
    if (!withName)
      return true;
    const _BNode* name = fileNameNode(0);
    return name != nullptr && copyElement(name, buffer, size, used);
  }
  const _BNode* path = filePath(index);
  if (path == nullptr || path->child == nullptr)
    return false;
  if (withFolder) {
    const _BNode* folder = nodeDictWalk(m_info, "name", true);
    if (!IsString(folder) || folder->value == 0 || !copyElement(folder, buffer, size, used) ||
        !copyChar(separator, buffer, size, used))
      return false;
  }
  bool first = true;
  for (const _BNode* element = path->child; element != nullptr; element = element->brother) {
    if (!withName && element->brother == nullptr)
      break;
    if (!IsString(element))
      return false;
    if (!first && !copyChar(separator, buffer, size, used))
      return false;
    if (!copyElement(element, buffer, size, used))
      return false;
    first = false;
  }
  return true;
}

bool Velmoraz::getSubPath(int32_t index, char* buffer, uint32_t size, char separator) {
  return joinPath(index, buffer, size, separator, false, false);
}

bool Velmoraz::getSubPathAndName(int32_t index, char* buffer, uint32_t size, char separator) {
  return joinPath(index, buffer, size, separator, true, false);
}

bool Velmoraz::getAllSubPath(int32_t index, char* buffer, uint32_t size, char separator) {
  return joinPath(index, buffer, size, separator, false, m_files != nullptr);
}

bool Velmoraz::getAllSubPathAndName(int32_t index, char* buffer, uint32_t size, char separator) {
  return joinPath(index, buffer, size, separator, true, m_files != nullptr);
}

bool Velmoraz::getFileProperty(int32_t index, const char* key, char* buffer, uint32_t size) {
  if (!m_valid || key == nullptr || buffer == nullptr || size == 0)
    return false;
  const _BNode* dict = m_files == nullptr ? (index == 0 ? m_info : nullptr) : fileEntry(index);
  const _BNode* value = nodeDictWalk(dict, key, true);
  uint32_t used = 0;
  return IsString(value) && copyElement(value, buffer, size, used);
}

const uint8_t* Velmoraz::getInfoHash() {
  if (m_info == nullptr)
    return nullptr;
  if (!m_haveInfoHash) {
    sha1_digest(m_info->text, static_cast<uint32_t>(m_info->len), m_infoHash);
    m_haveInfoHash = true;
  }
  return m_infoHash;
}

int32_t Velmoraz::getRealIndex(int32_t index) {
  if (index == 0)
    return 0;
  if (!m_hasPadding)
    return index;
  if (m_files == nullptr || index < 0 || static_cast<size_t>(index) >= m_realIndexes.size())
    return -1;
  return m_realIndexes[static_cast<size_t>(index)];
}

int64_t Velmoraz::getFilePosByRealIndex(int32_t realIndex) {
  if (realIndex < 0 || static_cast<size_t>(realIndex) >= m_fileInfos.size())
    return -1;
  uint64_t position = 0;
  for (int32_t i = 0; i < realIndex; ++i)
    position += m_fileInfos[static_cast<size_t>(i)].length;
  return static_cast<int64_t>(position);
}

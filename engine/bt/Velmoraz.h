// Velmoraz: the reader of a .torrent metainfo file (BEP 3 with the multi-file layout
// and the BEP 5 "nodes" key). It keeps the decoded bencode tree for its whole life and
// answers every question by walking it. While loading it drops padding entries from
// the file list (BEP 47 pad files and the "_____padding_file_" names), gives each
// remaining file its position in the input list as a "realIndex" key, and renames
// files whose full paths repeat. It refuses a torrent whose path elements or name
// could leave the save folder, whose lengths are negative or add up past 2^63 - 1, or
// whose "pieces" do not hold one hash per piece of at most kMaxPieceLength bytes.
//
// Made by the BitTorrent library (the folders below reach it through BtHooks.h, the
// four getters they call being virtual and defined here, so they link nothing of it).
// Any one thread at a time (the download thread); the caller owns the object.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/bt/bencode/bencode.h"
#include "runtime/platform/wyr_memory.h"

// One file of the torrent's file table, in the order of the "files" dictionaries.
struct tagFileInfo {
  uint64_t length = 0;  // the entry's integer "length" (0 without one)
  int32_t index = 0;    // position among the dictionary entries of "files"
  int32_t padding = 0;  // 1 for a padding entry
};

// One item of the root's "nodes" list.
struct tagDHTNode {
  std::string host;  // empty unless the item's first element is a string
  int32_t port = 0;  // 0 unless its second element is an integer
};

// The fields getInfo reads: 0-3 from the root dictionary, 4-6 from "info".
enum VelmorazInfoType : int32_t {
  VELMORAZ_INFO_ANNOUNCE = 0,
  VELMORAZ_INFO_COMMENT = 1,
  VELMORAZ_INFO_CREATED_BY = 2,
  VELMORAZ_INFO_CREATION_DATE = 3,
  VELMORAZ_INFO_NAME = 4,
  VELMORAZ_INFO_PIECE_LENGTH = 5,
  VELMORAZ_INFO_PIECES = 6,
};

class Velmoraz {
 public:
  // The largest file the reader takes: below 50 MiB.
  static constexpr uint64_t kMaxFileSize = 52428799;
  // The largest piece length accepted: the piece checker holds one piece in memory.
  static constexpr int64_t kMaxPieceLength = 256LL * 1024 * 1024;
  // The room a name looked up with its ".UTF-8" variant is cut to before the suffix.
  static constexpr size_t kVariantNameMax = 54;

  // A field's value: for a string its length and first byte, for an integer its value
  // and none; (0, none) when absent.
  using Field = std::pair<int64_t, const char*>;

  // Opens path ("rb"), takes a size from 1 to kMaxFileSize bytes, reads it whole into
  // its own buffer and loads it; any failure leaves the reader invalid.
  explicit Velmoraz(const char* path);
  // Loads the caller's bytes, which must outlive the reader.
  Velmoraz(const char* bytes, uint32_t length);
  virtual ~Velmoraz() {
    bencode_free_node_tree(m_root);
    if (m_buffer != nullptr)
      wyr_free(m_buffer);
  }
  Velmoraz(const Velmoraz&) = delete;
  Velmoraz& operator=(const Velmoraz&) = delete;

  // Decodes and loads bytes (which must outlive the reader); the bencode code of the
  // decode (0 also when the torrent turns out invalid: IsLoaded tells).
  int init(const char* bytes, uint32_t length);

  // ---- The getters the folders below call ----

  // Whether the file was read and parsed as a sound torrent.
  virtual bool IsLoaded() const { return m_valid; }
  // The number of files; several_files is set when the torrent has a "files" list.
  // No "files": 1 and false. "files" that is not a list: 0 and true. Invalid: 0.
  virtual int32_t getFilesCount(bool& several_files) {
    several_files = false;
    if (!m_valid)
      return 0;
    if (m_files == nullptr)
      return 1;
    several_files = true;
    if (m_files->kind() != BENCODE_LIST)
      return 0;
    if (m_fileCount < 0)
      m_fileCount = static_cast<int32_t>(m_files->value);
    return m_fileCount;
  }
  // The torrent's name (UTF-8, its ".UTF-8" variant when given), NUL-terminated in
  // size bytes; false when it has none or it does not fit.
  virtual bool getFolderName(char* buffer, uint32_t size) {
    const _BNode* name = m_valid ? nodeDictWalk(m_info, "name", true) : nullptr;
    uint32_t used = 0;
    return name != nullptr && name->kind() == BENCODE_STR && buffer != nullptr && size > 1 &&
           copyElement(name, buffer, size, used);
  }
  // The name of file index (the last "path" element; a single file's "name"),
  // NUL-terminated in size bytes; false when there is no such file, it has no name or
  // the name does not fit.
  virtual bool getFileName(int32_t index, char* buffer, uint32_t size) {
    if (buffer == nullptr || size <= 1)
      return false;
    const _BNode* name = fileNameNode(index);
    uint32_t used = 0;
    return name != nullptr && copyElement(name, buffer, size, used);
  }

  // ---- Fields ----

  Field getInfo(VelmorazInfoType type);
  Field getFolderName() { return getInfo(VELMORAZ_INFO_NAME); }
  // The concatenated 20-byte piece hashes.
  Field getPieceInfo() { return getInfo(VELMORAZ_INFO_PIECES); }
  // The name of file index without copying; (0, none) when there is none.
  Field getFileName(int32_t index) {
    const _BNode* name = fileNameNode(index);
    return name ? Field(name->value, name->bytes) : Field(0, nullptr);
  }
  // The entry's integer "length" (a single file: the info dictionary's, index 0 only);
  // -1 when the index is out of range or the length is missing or not an integer.
  int64_t getFileSize(int32_t index);
  // The path elements before the last, joined by separator (empty for a one-element
  // path and for a single file).
  bool getSubPath(int32_t index, char* buffer, uint32_t size, char separator);
  // All path elements joined by separator; a single file: its name.
  bool getSubPathAndName(int32_t index, char* buffer, uint32_t size, char separator);
  // The same two, prefixed for a multi-file torrent by its name and one separator;
  // false when that name is empty.
  bool getAllSubPath(int32_t index, char* buffer, uint32_t size, char separator);
  bool getAllSubPathAndName(int32_t index, char* buffer, uint32_t size, char separator);
  // The string value of key in the file's entry (a single file: the info dictionary),
  // with its ".UTF-8" variant, NUL-terminated; false when absent or not a string.
  bool getFileProperty(int32_t index, const char* key, char* buffer, uint32_t size);
  // SHA-1 of the info dictionary's bytes as they stood in the input (20 bytes, kept
  // after the first call); null without an info dictionary.
  const uint8_t* getInfoHash();
  // The file's position in the input's "files" list, counting the padding entries
  // that were dropped; -1 for no such file.
  int32_t getRealIndex(int32_t index);
  // Byte offset of the file of real index in the torrent's content (the lengths of
  // the file table's records before it, padding included); -1 when out of range.
  int64_t getFilePosByRealIndex(int32_t realIndex);
  const std::vector<tagDHTNode>& getDHTNodes() const { return m_dhtNodes; }
  std::vector<std::string> getTrackers() const { return m_trackers; }
  const std::vector<tagFileInfo>& getFileInfos() const { return m_fileInfos; }

  // The sum of the file table's lengths (padding included), the piece length and the
  // piece count (0 when invalid).
  uint64_t getTotalSize() const { return m_valid ? m_totalSize : 0; }
  uint64_t getPieceLength() const { return m_valid ? m_pieceLength : 0; }
  uint32_t getPieceCount() const { return m_valid ? m_pieceCount : 0; }
  // Whether padding entries were dropped while loading.
  bool hasPadding() const { return m_hasPadding; }

  // Key comparison of this reader: equal lengths, ASCII letters compared without case.
  static bool keyMatch(const _BNode* key, const char* name, size_t nameLength) {
    if (key == nullptr || key->kind() != BENCODE_STR || key->value != static_cast<int64_t>(nameLength))
      return false;
    for (size_t i = 0; i < nameLength; ++i) {
      char a = key->bytes[i];
      char b = name[i];
      if (a >= 'A' && a <= 'Z')
        a = static_cast<char>(a - 'A' + 'a');
      if (b >= 'A' && b <= 'Z')
        b = static_cast<char>(b - 'A' + 'a');
      if (a != b)
        return false;
    }
    return true;
  }
  // The value of name in dict (keyMatch, first match). With variant, the pairs after
  // the match are searched for name + ".UTF-8" (name cut to kVariantNameMax
  // characters), whose value wins when present. Null when absent or dict is none.
  static const _BNode* nodeDictWalk(const _BNode* dict, const char* name, bool variant) {
    if (dict == nullptr || dict->kind() != BENCODE_DICT)
      return nullptr;
    const size_t nameLength = std::strlen(name);
    for (const _BNode* k = dict->child; k != nullptr && k->brother != nullptr; k = k->brother->brother) {
      if (!keyMatch(k, name, nameLength))
        continue;
      const _BNode* found = k->brother;
      if (!variant)
        return found;
      char longer[kVariantNameMax + 7];
      const size_t cut = nameLength < kVariantNameMax ? nameLength : kVariantNameMax;
      std::memcpy(longer, name, cut);
      std::memcpy(longer + cut, ".UTF-8", 6);
      for (const _BNode* v = found->brother; v != nullptr && v->brother != nullptr; v = v->brother->brother) {
        if (keyMatch(v, longer, cut + 6))
          return v->brother;
      }
      return found;
    }
    return nullptr;
  }

 protected:
  // An empty, invalid reader (for stand-ins of tests).
  Velmoraz() = default;

 private:
  const _BNode* rootDictWalk(const char* name) const { return nodeDictWalk(m_root, name, false); }
  // The index-th kept entry of "files"; null for none (or a single-file torrent).
  const _BNode* fileEntry(int32_t index) const {
    if (!m_valid || m_files == nullptr || m_files->kind() != BENCODE_LIST || index < 0)
      return nullptr;
    const _BNode* entry = m_files->child;
    for (int32_t i = 0; entry != nullptr && i < index; ++i)
      entry = entry->brother;
    return entry;
  }
  // The "path" list of the index-th entry; null when missing or not a list.
  const _BNode* filePath(int32_t index) const {
    const _BNode* path = nodeDictWalk(fileEntry(index), "path", true);
    return path != nullptr && path->kind() == BENCODE_LIST ? path : nullptr;
  }
  const _BNode* fileNameNode(int32_t index) const {
    if (!m_valid)
      return nullptr;
    if (m_files == nullptr) {
      const _BNode* name = index == 0 ? nodeDictWalk(m_info, "name", true) : nullptr;
      return name != nullptr && name->kind() == BENCODE_STR ? name : nullptr;
    }
    const _BNode* path = filePath(index);
    const _BNode* last = path ? path->child : nullptr;
    while (last != nullptr && last->brother != nullptr)
      last = last->brother;
    return last != nullptr && last->kind() == BENCODE_STR ? last : nullptr;
  }
  // Appends the string of element and a NUL at buffer[used]; false (nothing more
  // written) when the two do not fit in the space left.
  static bool copyElement(const _BNode* element, char* buffer, uint32_t size, uint32_t& used) {
    if (element == nullptr || element->kind() != BENCODE_STR || used >= size)
      return false;
    const uint64_t length = static_cast<uint64_t>(element->value);
    if (length + 1 > size - used)
      return false;
    if (length != 0)
      std::memcpy(buffer + used, element->bytes, length);
    used += static_cast<uint32_t>(length);
    buffer[used] = '\0';
    return true;
  }
  static bool copyChar(char c, char* buffer, uint32_t size, uint32_t& used) {
    if (size - used < 2)
      return false;
    buffer[used++] = c;
    buffer[used] = '\0';
    return true;
  }
  bool joinPath(int32_t index, char* buffer, uint32_t size, char separator, bool withName, bool withFolder);

  // Load steps.
  void preParseFileInfos();
  void preParseDHTNodes();
  void getAnnounce();
  void getAnnounceList();
  void summarizeTorrentInfo();
  void fileListValidWalk();
  bool pathsAreSound();
  void fileNameValidCheck();

  bool m_valid = false;
  _BNode* m_root = nullptr;
  const _BNode* m_info = nullptr;
  _BNode* m_files = nullptr;      // "files" of info; none for a single file
  int32_t m_fileCount = -1;       // cached count, -1 until first computed
  char* m_buffer = nullptr;       // the file's bytes, when the reader read it itself
  uint32_t m_bufferSize = 0;
  bool m_haveInfoHash = false;
  uint8_t m_infoHash[20] = {};
  bool m_hasPadding = false;
  uint64_t m_totalSize = 0;
  uint64_t m_pieceLength = 0;
  uint32_t m_pieceCount = 0;
  std::vector<tagDHTNode> m_dhtNodes;
  std::vector<tagFileInfo> m_fileInfos;
  std::vector<int32_t> m_realIndexes;  // of the kept files, when padding was dropped
  std::vector<std::string> m_trackers;
};

/*
 * Turns the text of an ed2k file link into a tagVELMORAE_LINK_INFO record. Extract splits the link
 * at "|", reads the first five fields by position and hands the later ones to ReadOptional, which
 * picks a reader by prefix. The split pieces belong to a Pieces object and vanish with it, while
 * part hashes and peer addresses pass to the record. velmorae_extract_link wraps this so that a
 * failure at some later field also releases what earlier fields had allocated.
 */
#include "engine/task_manager/kinds/velmorae_link.h"

#include <cctype>
#include <cstring>

#include "runtime/types/LinkWords.h"
#include "runtime/charset/wyr_iconv.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/net/wyr_addr.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_string.h"
#include "runtime/types/Uri.h"
#include "runtime/types/url.h"

namespace {

constexpr int kMalformed = -1;
constexpr size_t kHashHexDigits = 32;   // 16 bytes
constexpr size_t kHashBase32Chars = 32; // 20 bytes
// 274877906944 has 12 digits: a longer field could only wrap in 64 bits.
constexpr size_t kMaxSizeDigits = 12;

// Keeps the other allocator and list codes as they are, so a caller can tell them from a malformed
// link.
int AnswerCode(int rc) { return rc == 0x0FFFFFFF ? kMalformed : rc; }

bool StartsWith(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Answers true for length 0, so the caller tests the length itself. The cast matters because
// isxdigit is undefined for negative char values.
bool AllHex(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(text[i])))
      return false;
  return true;
}

// Unlike AllHex, this refuses an empty text, so an empty size or port does not pass as a number.
bool AllDigits(const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i)
    if (text[i] < '0' || text[i] > '9')
      return false;
  return length > 0;
}

// Exactly 32 hexadecimal digits into 16 bytes.
bool DecodeHash16(const char* text, size_t length, uint8_t* out) {
  // The length is tested first, which bounds both the scan and the 16 bytes written to out.
  return length == kHashHexDigits && AllHex(text, length) &&
         wyr_decode_base16(text, static_cast<uint32_t>(length), out, 16) == 0;
}

// Frees the entries as well as the nodes, so an entry must come from wyr_malloc and have no other
// owner.
void FreeList(LIST* list) {
  void* entry = nullptr;
  while (list_size(list) > 0 && list_pop(list, &entry) == SUCCESS)
    wyr_free(entry);
}

// Owns the pieces of one split and frees them on every path.
struct Pieces {
  Pieces() { list_init(&list); }
  ~Pieces() { FreeList(&list); }
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  LIST list;
};

void StoreName(const char* field, tagVELMORAE_LINK_INFO* info) {
  // The name names a file in the task's folder: decoded, in UTF-8, and safe (no
  // separators, no control bytes, no "." or "..", at most 255 bytes cut where a
  // character starts).
  const std::string name = url::MakeSafeFileName(wyr_iconv::to_utf8(url::UrlDecode(field)));
  // Leaves room for the terminator: at most 255 bytes are copied into the 256-byte field.
  const size_t n = name.size() < sizeof(info->_file_name) - 1 ? name.size() : sizeof(info->_file_name) - 1;
  std::memcpy(info->_file_name, name.data(), n);
  info->_file_name[n] = '\0';
}

int ReadSize(const char* field, tagVELMORAE_LINK_INFO* info) {
  const size_t length = std::strlen(field);
  if (length > kMaxSizeDigits || !AllDigits(field, length))
    return kMalformed;
  uint64_t size = 0;
  if (wyr_str_to_u64(field, static_cast<uint32_t>(length), &size) != SUCCESS)
    return kMalformed;
  // The digit limit alone is not enough: 274877906945 also has 12 digits but is one byte over the
  // maximum.
  if (size == 0 || size > kVelmoraeMaxFileSize)
    return kMalformed;
  info->_file_size = size;
  return 0;
}

// "sources,IP:PORT,IP:PORT...": entries with a bad address or port are skipped.
int ReadSources(const char* field, tagVELMORAE_LINK_INFO* info) {
  Pieces pieces;
  int rc = wyr_divide_str(field, ',', &pieces.list);
  if (rc != SUCCESS)
    return AnswerCode(rc);
  bool first = true;
  for (LIST_NODE* n = LIST_BEGIN(&pieces.list); n != LIST_END(&pieces.list); n = LIST_NEXT(n)) {
    if (first) {  // "sources"
      first = false;
      continue;
    }
    char* entry = static_cast<char*>(LIST_VALUE(n));
    // The colon is overwritten with a terminator, which leaves entry as the address text and the
    // rest as the port text.
    char* colon = std::strchr(entry, ':');
    if (colon == nullptr)
      continue;
    *colon = '\0';
    const char* port_text = colon + 1;
    const size_t port_len = std::strlen(port_text);
    uint32_t ip = 0;
    if (wyr_inet_aton(entry, &ip) != SUCCESS || port_len > 5 || !AllDigits(port_text, port_len))
      continue;
    // At most five digits get here, so the value fits in 32 bits. 70000 passes the digit test and
    // is dropped by the range test below.
    const uint32_t port = static_cast<uint32_t>(std::strtoul(port_text, nullptr, 10));
    if (port < 1 || port > 65535)
      continue;
    tagVELMORAE_PEER_ADDR* addr = nullptr;
    // Running out of memory fails the link, whereas a bad entry is merely skipped.
    rc = wyr_malloc(sizeof(tagVELMORAE_PEER_ADDR), &addr);
    if (rc != SUCCESS || addr == nullptr)
      return AnswerCode(rc != SUCCESS ? rc : WYR_ERR_NO_MEMORY);
    addr->_ip = ip;
    addr->_port = port;
    // From a successful push on, the record owns the address; until then it has to be freed here.
    rc = list_push(&info->_peer_addrs, addr);
    if (rc != SUCCESS) {
      wyr_free(addr);
      return AnswerCode(rc);
    }
  }
  return 0;
}

// "p=PART:PART...": each part exactly 32 hexadecimal digits.
int ReadPartHashes(const char* text, tagVELMORAE_LINK_INFO* info) {
  Pieces pieces;
  int rc = wyr_divide_str(text, ':', &pieces.list);
  if (rc != SUCCESS)
    return AnswerCode(rc);
  const uint32_t count = list_size(&pieces.list);
  if (count == 0)
    return kMalformed;
  uint8_t* hashes = nullptr;
  // Three parts take 48 bytes, and the part with index 2 is written at offset 32.
  rc = wyr_malloc(static_cast<size_t>(count) * 16, &hashes);
  if (rc != SUCCESS || hashes == nullptr)
    return AnswerCode(rc != SUCCESS ? rc : WYR_ERR_NO_MEMORY);
  uint32_t i = 0;
  for (LIST_NODE* n = LIST_BEGIN(&pieces.list); n != LIST_END(&pieces.list); n = LIST_NEXT(n), ++i) {
    const char* part = static_cast<const char*>(LIST_VALUE(n));
    // One bad part refuses the link. The new block is not in the record yet, so it is freed here;
    // hashes from an earlier "p=" stay there for velmorae_extract_link to release.
    if (!DecodeHash16(part, std::strlen(part), hashes + static_cast<size_t>(i) * 16)) {
      wyr_free(hashes);
      return kMalformed;
    }
  }
  // A second "p=" field replaces the first.
  wyr_free(info->_part_hashes);
  info->_part_hashes = hashes;
  info->_part_hash_len = count * 16;
  return 0;
}

// Fields with an unknown prefix, such as the closing "/", are accepted and ignored.
int ReadOptional(const char* field, tagVELMORAE_LINK_INFO* info) {
  if (StartsWith(field, "h=")) {
    const char* text = field + 2;
    const size_t length = std::strlen(text);
    // A value of the wrong length refuses the whole link, unlike "s=" below, which is cut to fit.
    if (length != kHashBase32Chars ||
        wyr_decode_base32(text, static_cast<uint32_t>(length), info->_hash, sizeof(info->_hash)) != 0)
      return kMalformed;
    return 0;
  }
  if (StartsWith(field, "sources,"))
    return ReadSources(field, info);
  if (StartsWith(field, "p="))
    return ReadPartHashes(field + 2, info);
  if (StartsWith(field, "s=")) {
    const char* text = field + 2;
    size_t n = std::strlen(text);
    if (n > sizeof(info->_source_text) - 1)
      n = sizeof(info->_source_text) - 1;
    std::memcpy(info->_source_text, text, n);
    info->_source_text[n] = '\0';
  }
  return 0;
}

int Extract(char* link, tagVELMORAE_LINK_INFO* info) {
  // The replacement happens just when there is no bar at all. In a link with real bars, a "%7C"
  // stays part of its field and does not split the name.
  if (std::strchr(link, '|') == nullptr && wyr_replace_str(link, "%7C", "|") != 0)
    return kMalformed;
  Pieces fields;
  int rc = wyr_divide_str(link, '|', &fields.list);
  if (rc != SUCCESS)
    return AnswerCode(rc);
  // Scheme, "file", name, size and hash are required, at index 0 to 4.
  if (list_size(&fields.list) < 5)
    return kMalformed;
  int index = 0;
  for (LIST_NODE* n = LIST_BEGIN(&fields.list); n != LIST_END(&fields.list); n = LIST_NEXT(n), ++index) {
    const char* field = static_cast<const char*>(LIST_VALUE(n));
    switch (index) {
      case 0:
        if (wyr_stricmp(field, link_words::kEd2kScheme) != 0)
          return kMalformed;
        break;
      case 1:
        if (wyr_stricmp(field, "file") != 0)
          return kMalformed;
        break;
      case 2: StoreName(field, info); break;
      case 3:
        if (ReadSize(field, info) != 0)
          return kMalformed;
        break;
      case 4:
        if (!DecodeHash16(field, std::strlen(field), info->_ed2k_hash))
          return kMalformed;
        break;
      default:
        // Only the optional fields are looked at for "h=", "p=", "s=" and "sources,":
        // a file named "p=1.avi" is a name.
        rc = ReadOptional(field, info);
        if (rc != 0)
          return rc;
    }
  }
  return 0;
}

}  // namespace

int velmorae_extract_link(char* link, tagVELMORAE_LINK_INFO* info) {
  if (link == nullptr || info == nullptr)
    return kMalformed;
  // Overwrites the record without freeing it: a record that was filled before must be released by
  // the caller first.
  std::memset(info, 0, sizeof(*info));
  list_init(&info->_peer_addrs);
  if (list_alloctor_init() != SUCCESS)
    return kMalformed;
  const int rc = Extract(link, info);
  // Fields read before the failure may have allocated hashes or addresses, and they are freed
  // here.
  if (rc != 0)
    velmorae_release_link_info(info);
  return rc;
}

void velmorae_release_link_info(tagVELMORAE_LINK_INFO* info) {
  if (info == nullptr)
    return;
  // The list ends up empty and the pointer null, so releasing twice is harmless. Name, size and
  // file hash are left as they were.
  FreeList(&info->_peer_addrs);
  wyr_free(info->_part_hashes);
  info->_part_hashes = nullptr;
  info->_part_hash_len = 0;
}

bool velmorae_is_link_uri(const std::string& url) {
  Uri uri;
  if (!Uri::ParseUrl(url, uri))
    return false;
  return uri.schema == link_words::kEd2kScheme;
}

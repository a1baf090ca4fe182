#include "engine/res_query/dcdn/DcdnAccountsStorage.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "runtime/codec/JsonHelper.h"
#include "runtime/crypto/OpenSSLCrypto.h"
#include "runtime/fs/wyr_file_replace.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/platform/wyr_file.h"

namespace {

// A file larger than this is not read: a few hundred bytes a record, it would hold
// hundreds of thousands of accounts.
constexpr uint64_t kMaxFileBytes = 64ull << 20;


// A whole unsigned 64-bit number: decimal, or hexadecimal after "0x", or octal after
// a leading "0". Nothing before or after the digits, no sign, no overflow.
bool ParseNumber(const std::string& text, uint64_t& out) {
  if (text.empty() || !(text[0] >= '0' && text[0] <= '9'))
    return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || end != text.c_str() + text.size())
    return false;
  out = v;
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Exactly 40 hexadecimal digits (either case) into 20 bytes.
bool ParseGcid(const std::string& text, std::string& out) {
  if (text.size() != 2 * DcdnAccountsStorage::kGcidBytes)
    return false;
  out.assign(DcdnAccountsStorage::kGcidBytes, '\0');
  for (size_t i = 0; i < DcdnAccountsStorage::kGcidBytes; ++i) {
    const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0)
      return false;
    out[i] = static_cast<char>(hi << 4 | lo);
  }
  return true;
}

std::string HexUpper(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

// One element: four texts, whole numbers and a 40-digit GCID.
bool ParseElement(const Json::Value& e, std::string& account, DownBytesRecord& record) {
  if (!e.isArray() || e.size() < 4)
    return false;
  for (Json::ArrayIndex i = 0; i < 4; ++i)
    if (!e[i].isString())
      return false;
  account = e[0u].asString();
  return ParseNumber(e[1u].asString(), record.bytes) && ParseNumber(e[2u].asString(), record.p2pId) &&
         ParseGcid(e[3u].asString(), record.gcid);
}

}  // namespace

std::string DcdnAccountsStorage::GetStorageFilePath() const {
  if (!m_path.empty())
    return m_path;
  // Never the current directory: a service's is "/".
  std::string path = get_global_info().GetStatCfgSavePath();
  if (path.empty())
    return path;
  append_path(path, kFileName);
  return path;
}

bool DcdnAccountsStorage::ParseJson(const Json::Value& document, DownBytesRecordMap& out) {
  if (!document.isArray())
    return false;
  for (const Json::Value& e : document) {
    std::string account;
    DownBytesRecord record;
    if (ParseElement(e, account, record))
      out[account] = std::move(record);
  }
  return true;
}

void DcdnAccountsStorage::PackJson(const DownBytesRecordMap& records, std::string& out) {
  Json::Value document(Json::arrayValue);
  for (const auto& [account, record] : records) {
    Json::Value e(Json::arrayValue);
    e.append(account);
    e.append(std::to_string(record.bytes));
    e.append(std::to_string(record.p2pId));
    e.append(HexUpper(record.gcid));
    document.append(std::move(e));
  }
  // The library's styled form (three-space indents, a closing newline), with an
  // account's bytes as they are: accounts come from the hubs, and one that is not
  // UTF-8 must read back as itself to be credited.
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "   ";
  builder["emitUTF8"] = true;
  out = Json::writeString(builder, document) + "\n";
}

bool DcdnAccountsStorage::ParseContents(const std::string& contents, DownBytesRecordMap& out) {
  // Line breaks at the end (a file written by hand) are not part of the text.
  size_t end = contents.size();
  while (end > 0 && (contents[end - 1] == '\n' || contents[end - 1] == '\r'))
    --end;
  if (end == 0)
    return false;
  const std::string text = engine_crypto::OpenSSLCrypto::Base64Decode(contents.substr(0, end));
  if (text.empty())
    return false;
  Json::Value document;
  if (JsonHelper::Parse(text, document) != 0)
    return false;
  return ParseJson(document, out);
}

std::string DcdnAccountsStorage::PackContents(const DownBytesRecordMap& records) {
  std::string json;
  PackJson(records, json);
  return engine_crypto::OpenSSLCrypto::Base64Encode(json);
}

bool DcdnAccountsStorage::Load() {
  const std::string path = GetStorageFilePath();
  std::string contents;
  if (path.empty() || !wyr_read_whole_file(path, kMaxFileBytes, contents))
    return false;
  DownBytesRecordMap file;
  if (!ParseContents(contents, file))
    return false;
  // After a save that failed the records read before are still here, with what came
  // since: reading them again would put the file's older bytes over the newer ones.
  if (m_holdsFile)
    return true;
  // Records booked before the file was read are bytes of their own: they add up.
  for (const auto& [account, record] : file)
    AddBytesRecord(account, record);
  m_holdsFile = true;
  return true;
}

bool DcdnAccountsStorage::Save() {
  const std::string path = GetStorageFilePath();
  if (path.empty())
    return false;
  if (m_records.empty()) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
      return false;
    m_holdsFile = false;
    return true;
  }
  const std::string contents = PackContents(m_records);
  if (contents.empty() || wyr_replace_file(path.c_str(), contents.data(), contents.size()) != 0)
    return false;
  m_records.clear();
  m_holdsFile = false;
  return true;
}

void DcdnAccountsStorage::AddBytesRecord(const std::string& account, const DownBytesRecord& record) {
  auto [it, added] = m_records.try_emplace(account, record);
  if (!added) {
    uint64_t& bytes = it->second.bytes;
    bytes = record.bytes > UINT64_MAX - bytes ? UINT64_MAX : bytes + record.bytes;
  }
}

void DcdnAccountsStorage::LoadBytesRecord(DownBytesRecordMap& out) {
  out.clear();
  if (m_records.size() <= kBatchRecords) {
    out.swap(m_records);
    return;
  }
  auto last = m_records.begin();
  std::advance(last, kBatchRecords);
  out.insert(m_records.begin(), last);
  m_records.erase(m_records.begin(), last);
}

/*
 * Reads and writes JSON files through jsoncpp, optionally wrapped in Base64, and fetches typed
 * members with a fallback value. Loading reads the whole file into memory, decodes it if asked and
 * passes the bytes to the same parser that callers can use directly. Both ways of saving build the
 * complete text first, so a value that cannot be written never touches the file. The getters share
 * one lookup, which makes a non-object, a missing key and a wrong type all end in the default. No
 * state is kept between calls.
 */
#include "runtime/codec/JsonHelper.h"

#include <fcntl.h>

#include <openssl/bio.h>
#include <openssl/evp.h>

#include <cstdint>
#include <exception>
#include <memory>
#include <new>

#include "runtime/platform/StringHelper.h"
#include "runtime/codec/wyr_base_n.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/types/url.h"
#include "runtime/fs/wyr_file_replace.h"

namespace {

// Bytes of a Base64 text without line breaks, through OpenSSL's Base64 filter; an
// undecodable text gives "".
std::string base64_decode(const char* text, size_t length) {
  std::string out;
  if (length == 0 || length > static_cast<size_t>(INT32_MAX)) return out;
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new_mem_buf(text, static_cast<int>(length));
  // Either allocation may have failed alone, so both are freed; BIO_free accepts null.
  if (b64 == nullptr || mem == nullptr) {
    BIO_free(b64);
    BIO_free(mem);
    return out;
  }
  // Without this flag OpenSSL's filter expects the text to be broken into lines.
  BIO_set_flags(b64, BIO_FLAGS_BASE64_NO_NL);
  BIO* chain = BIO_push(b64, mem);
  // The extra 3 bytes cover what the division drops: 10 characters give 10 / 4 * 3 + 3 = 9 bytes.
  // They also keep the buffer from being empty for very short input.
  out.resize(length / 4 * 3 + 3);
  size_t got = 0;
  for (;;) {
    int n = BIO_read(chain, &out[got], static_cast<int>(out.size() - got));
    if (n <= 0) break;
    got += static_cast<size_t>(n);
    // Stops before a read with no room left; got is the true decoded length, to which the string
    // is cut below.
    if (got == out.size()) break;
  }
  BIO_free_all(chain);
  out.resize(got);
  return out;
}

// Checks the type first because jsoncpp's find throws on values such as arrays or strings. The
// pointer refers into value, so it must not be used after that member is removed or value is
// replaced.
const Json::Value* member(const Json::Value& value, const std::string& key) {
  if (!value.isObject()) return nullptr;
  return value.find(key.data(), key.data() + key.size());
}

bool is_integer(const Json::Value& v) {
  return v.type() == Json::intValue || v.type() == Json::uintValue;
}

}  // namespace

int JsonHelper::Load(const std::string& path, Json::Value& value, bool base64) {
  uint32_t fd = 0;
  if (wyr_open_ex(path.c_str(), O_RDONLY, &fd) != SUCCESS) return WYR_ERR_FILE_CREATE;
  // Closes the descriptor on every return below, error or not.
  struct Closer {
    uint32_t fd;
    ~Closer() { wyr_close_ex(fd); }
  } closer{fd};
  uint64_t file_size = 0;
  // A 7-byte file is refused before any parsing, and 8 bytes is the smallest size accepted. A
  // failed size query gives the same code.
  if (wyr_filesize(fd, &file_size) != SUCCESS || file_size < 8) return WYR_ERR_CFG_TOO_SHORT;
  // Keeps size + 1 in the allocation below from wrapping to 0 in 32 bits.
  if (file_size >= UINT32_MAX) return WYR_ERR_NO_MEMORY;
  uint32_t size = static_cast<uint32_t>(file_size);
  std::unique_ptr<char[]> buf(new (std::nothrow) char[size + 1]);
  if (!buf) return WYR_ERR_NO_MEMORY;
  uint32_t got = 0;
  // A read may deliver less than asked, so the loop continues until the buffer is full. An error
  // or an early end of file leaves got below size and is reported as a short read.
  while (got < size) {
    uint32_t n = 0;
    if (wyr_read(fd, buf.get() + got, size - got, &n) != SUCCESS || n == 0) break;
    got += n;
  }
  if (got != size) return WYR_ERR_READ_SHORT;
  buf[size] = '\0';

  // Declared outside the if because begin and end may point into it until Parse returns.
  std::string decoded;
  const char* begin = buf.get();
  const char* end = buf.get() + size;
  if (base64) {
    decoded = base64_decode(buf.get(), size);
    if (decoded.empty()) return WYR_ERR_BASE64_EMPTY;
    begin = decoded.data();
    end = decoded.data() + decoded.size();
  }
  return Parse(begin, static_cast<size_t>(end - begin), value);
}

int JsonHelper::Parse(const char* text, size_t length, Json::Value& value) {
  // A null pointer is accepted only with length 0 and is replaced by an empty text, so the parser
  // gets a real pointer range.
  if (text == nullptr) {
    if (length != 0) return WYR_ERR_PARSE;
    text = "";
  }
  Json::CharReaderBuilder builder;
  builder["allowComments"] = true;
  builder["collectComments"] = false;
  builder["stackLimit"] = kMaxDepth;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader) return WYR_ERR_PARSE;
  std::string errors;
  bool parsed = false;
  try {
    parsed = reader->parse(text, text + length, &value, &errors);
  } catch (const std::exception&) {
    // jsoncpp throws once the nesting passes its stack limit.
    parsed = false;
  }
  return parsed ? SUCCESS : WYR_ERR_PARSE;
}

namespace {

// The text Save writes: compact JSON with one closing newline, Base64 when asked. 0 or
// the code Save answers for it.
int SaveText(const Json::Value& value, bool base64, std::string& text) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["commentStyle"] = "None";
  text = Json::writeString(builder, value);
  if (text.empty()) return WYR_ERR_PARSE;
  text += '\n';  // the compact writer's form: one newline after the text
  if (base64) {
    // Keeps the encoded length within a signed 32-bit integer: the largest accepted text,
    // 1610612733 bytes, encodes to 2147483644.
    if (text.size() > static_cast<size_t>(INT32_MAX) / 4 * 3) return WYR_ERR_BASE64_EMPTY;
    // Every started group of 3 bytes becomes 4 characters, and one spare byte is cut off again
    // after encoding. The 3-byte text "{}" plus newline gives a 5-byte buffer and a 4-character
    // result.
    std::string armoured((text.size() + 2) / 3 * 4 + 1, '\0');
    if (wyr_base64_encode(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(text.size()),
                          &armoured[0]) != 0)
      return WYR_ERR_BASE64_EMPTY;
    armoured.resize(armoured.size() - 1);
    if (armoured.empty()) return WYR_ERR_BASE64_EMPTY;
    text.swap(armoured);
  }
  return SUCCESS;
}

}  // namespace

int JsonHelper::Save(const std::string& path, const Json::Value& value, bool base64, mode_t mode) {
  std::string text;
  int rc = SaveText(value, base64, text);
  return rc != SUCCESS ? rc : wyr_replace_file(path.c_str(), text.data(), text.size(), mode);
}

int JsonHelper::SaveEvenWhenFull(const std::string& path, const Json::Value& value, bool base64, mode_t mode) {
  std::string text;
  int rc = SaveText(value, base64, text);
  if (rc != SUCCESS) return rc;
  rc = wyr_replace_file(path.c_str(), text.data(), text.size(), mode);
  // Only a short write leads to the in-place rewrite; other errors go straight back. If the
  // rewrite fails too, the caller gets the first error code.
  if (rc == WYR_ERR_WRITE_SHORT && wyr_rewrite_file_in_place(path.c_str(), text.data(), text.size()) == SUCCESS)
    return SUCCESS;
  return rc;
}

std::string JsonHelper::GetString(const Json::Value& value, const std::string& key, const std::string& def) {
  const Json::Value* m = member(value, key);
  if (m == nullptr || !m->isString()) return def;
  return m->asString();
}

std::string JsonHelper::GetHexString(const Json::Value& value, const std::string& key, const std::string& def) {
  // The default is decoded like a stored value, so callers must pass it in hex as well.
  std::string s = GetString(value, key, def);
  if (s.empty()) return s;
  return StringHelper::FromHex(s);
}

std::string JsonHelper::GetUrlDecodeString(const Json::Value& value, const std::string& key,
                                           const std::string& def) {
  // Here too the default goes through the decoding, so it has to be given in URL-encoded form.
  std::string s = GetString(value, key, def);
  if (s.empty()) return s;
  return url::UrlDecode(s);
}

int64_t JsonHelper::GetInt64(const Json::Value& value, const std::string& key, int64_t def) {
  const Json::Value* m = member(value, key);
  // A number outside the signed range, such as 9223372036854775808, gives the default and is not
  // cut down.
  if (m == nullptr || !is_integer(*m) || !m->isInt64()) return def;
  return m->asInt64();
}

uint64_t JsonHelper::GetUInt64(const Json::Value& value, const std::string& key, uint64_t def) {
  const Json::Value* m = member(value, key);
  // Negative numbers do not fit and give the default.
  if (m == nullptr || !is_integer(*m) || !m->isUInt64()) return def;
  return m->asUInt64();
}

bool JsonHelper::GetBool(const Json::Value& value, const std::string& key, bool def) {
  const Json::Value* m = member(value, key);
  if (m == nullptr || !m->isBool()) return def;
  return m->asBool();
}

bool JsonHelper::GetRangeQueue(const Json::Value& value, const std::string& key, RangeQueue* queue) {
  if (queue == nullptr) return false;
  // Cleared before the lookup, so the queue holds no old ranges even when the result is false.
  queue->Clear();
  const Json::Value* m = member(value, key);
  if (m == nullptr || !m->isArray()) return false;
  for (Json::ArrayIndex i = 0; i < m->size(); ++i) {
    const Json::Value& pair = (*m)[i];
    // A malformed entry is skipped and the rest are kept: [[0,100],[5],[200,50]] adds two ranges,
    // the second starting at 200 with length 50. The result is true even if no entry was usable.
    if (!pair.isArray() || pair.size() != 2) continue;
    const Json::Value& start = pair[0];
    const Json::Value& length = pair[1];
    if (!is_integer(start) || !start.isUInt64() || !is_integer(length) || !length.isUInt64()) continue;
    *queue += range(start.asUInt64(), length.asUInt64());
  }
  return true;
}

bool JsonHelper::PutRangeQueue(Json::Value& value, const std::string& key, const RangeQueue* queue) {
  if (queue == nullptr || queue->RangeQueueSize() == 0) return false;
  // jsoncpp throws on member access of a non-object and on append to a non-array.
  if (!value.isNull() && !value.isObject()) return false;
  const Json::Value* existing = member(value, key);
  if (existing != nullptr && !existing->isNull() && !existing->isArray()) return false;
  // This access creates the key, and turns a null value into an object, so all refusals come
  // before it and leave value unchanged.
  Json::Value& list = value[key];
  if (list.isNull()) list = Json::Value(Json::arrayValue);
  // Ranges are appended to a list that is already there: [[0,10]] and a range at 20 of length 5
  // give [[0,10],[20,5]]. Calling this twice with the same queue stores its ranges twice.
  for (const range& r : queue->Ranges()) {
    Json::Value pair(Json::arrayValue);
    pair.append(Json::UInt64(r.pos));
    pair.append(Json::UInt64(r.length));
    list.append(pair);
  }
  return true;
}

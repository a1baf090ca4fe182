// JsonHelper: the one reader of JSON text that comes from outside the process (hub
// answers, the settings file, the service's settings, records on disk), JSON files
// with optional Base64 armour, and typed getters with defaults over jsoncpp values
// (the data file's config record, the BitTorrent task config, the HTTP sources).
//
// Class functions only; they keep no state and may run on any thread. Load and Save
// block on the disk. Nothing logs or throws: results are codes, false or defaults.
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "runtime/types/RangeQueue.h"

class JsonHelper {
 public:
  // The deepest nesting of arrays and objects Parse accepts. Nothing the engine reads
  // nests more than a few levels; a text nested deeper is refused before it can
  // exhaust the parser's stack or the stack of whoever walks the value afterwards.
  static constexpr unsigned kMaxDepth = 64;

  // Parses text[0, length) as one JSON value (comments allowed and dropped, trailing
  // text after the value ignored) into value. SUCCESS; 111135 when the text is not
  // JSON or nests deeper than kMaxDepth (value is then as the parser left it). Never
  // throws.
  static int Parse(const char* text, size_t length, Json::Value& value);
  static int Parse(const std::string& text, Json::Value& value) { return Parse(text.data(), text.size(), value); }

  // Reads the whole file at path (at least 8 bytes), Base64-decodes it when base64 is
  // set, and parses it (Parse) into value. 0; 111128 the file cannot be
  // opened; 111142 its size cannot be read or is below 8 bytes; 111026 no memory;
  // 111132 it cannot be read whole; 111157 Base64 decoding gives nothing; 111135 the
  // text is not valid JSON (value is then as the parser left it). A caller that
  // accepts either form calls it with the flag and, on 111157 or 111135, without.
  static int Load(const std::string& path, Json::Value& value, bool base64);

  // Writes value as compact JSON text (with one closing newline), Base64-encoded when
  // base64 is set, replacing the file at path crash-safely (wyr_replace_file): a
  // crash leaves the old record or the new one, never a torn one. 0; 111135 the JSON
  // text is empty; 111157 the Base64 text is empty; 111128 the file cannot be created
  // or replaced; 111133 a short write. The file gets mode (0644 unless said).
  static int Save(const std::string& path, const Json::Value& value, bool base64, mode_t mode = 0644);
  // Save; when the replacement fails for want of room (a full disk), the existing
  // file is written over in place where the text fits in the space it holds
  // (wyr_rewrite_file_in_place). For records whose loss costs more than a torn file
  // after a power loss.
  static int SaveEvenWhenFull(const std::string& path, const Json::Value& value, bool base64, mode_t mode = 0644);

  // The member key of value when value is an object and the member is a string,
  // else def.
  static std::string GetString(const Json::Value& value, const std::string& key, const std::string& def);
  // GetString, then, when not empty, the bytes of its hexadecimal text (two digits a
  // byte, either case; "" for an odd length).
  static std::string GetHexString(const Json::Value& value, const std::string& key, const std::string& def);
  // GetString, then, when not empty, URL-decoded ("+" a blank, "%HH" its byte).
  static std::string GetUrlDecodeString(const Json::Value& value, const std::string& key, const std::string& def);
  // The member when value is an object and the member is an integer that fits, else def.
  static int64_t GetInt64(const Json::Value& value, const std::string& key, int64_t def);
  static uint64_t GetUInt64(const Json::Value& value, const std::string& key, uint64_t def);
  // The member when it is a boolean, else def.
  static bool GetBool(const Json::Value& value, const std::string& key, bool def);

  // Range lists are arrays of [start, length] pairs of unsigned 64-bit integers.
  // GetRangeQueue: false for a null queue; otherwise the queue is cleared, and false
  // when value is not an object or the member is not an array. Every pair is added
  // with RangeQueue::operator+= (touching ranges merge); other elements are skipped.
  // True.
  static bool GetRangeQueue(const Json::Value& value, const std::string& key, RangeQueue* queue);
  // Appends every range of the queue, in order, to the member (made an array when
  // null). False, with nothing written, for a null or empty queue, or when value is
  // neither null nor an object or the member is neither null nor an array.
  static bool PutRangeQueue(Json::Value& value, const std::string& key, const RangeQueue* queue);
};

// The config record of a data file: the JSON object that lets a task resume, its
// text form on disk (Base64 of the compact JSON text; plain JSON is read too) and the
// names of the files beside the target.
//
// Plain functions without state: the download file calls them on the download
// thread (loading) and on the file-system thread (building and saving a snapshot).
#pragma once

#include <json/json.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "runtime/fs/tagConfigEntity.h"
#include "runtime/types/RangeQueue.h"

// The tail file's part of a record ("TailFile").
struct TailRecord {
  bool present = false;  // the record carries a "TailFile" object
  RangeQueue written;    // "rqWrited": content ranges stored in the side file
  int64_t tailPos = -1;  // "TailPos"
  int64_t finishPos = -1;  // "FinishPos"
};

// The record's fixed values.
constexpr const char* kConfigMagic = "0102030405060708";
constexpr int64_t kConfigVersion = 2;

// Longest file name (bytes) a side file is built from: the side files add at most 5
// bytes (".zvtd", ".tail"), and a name stays within the 255 bytes a folder entry
// holds. The record adds "." and ".js", and its crash-safe replacement a further
// ".tmp" beside it, so its name is built from at most 247 bytes.
constexpr size_t kSideFileNameMax = 250;
constexpr size_t kRecordNameMax = 247;

// name cut to at most max bytes, never inside a UTF-8 sequence (the same cut every
// time, so that a resumed task finds its files again).
std::string CutFileName(const std::string& name, size_t max);
// For dir/name: "dir/." + name + ".js"; "" for a path without '/'.
std::string ConfigRecordName(const std::string& target);
// target + suffix with the name part cut to kSideFileNameMax bytes; "" for "".
std::string SideFileName(const std::string& target, const char* suffix);

// A record lies beside the download, often in a folder other users can read: only
// its owner may read it.
constexpr mode_t kConfigRecordMode = 0600;

// The record of an entity (sets written only when not empty; "rqCheckedBT" only with
// bt; "TailFile" only when tail.present). "Url" is the URL without its user name and
// password, which the task holds and the record has no use for.
Json::Value BuildConfigRecord(const tagConfigEntity& entity, const TailRecord& tail, bool bt);
// Writes record to path as Base64 text (JsonHelper::Save), mode kConfigRecordMode.
int SaveConfigRecord(const std::string& path, const Json::Value& record);
// Whether a record's "Url" is that of the task's URL: both without user name and
// password, so that records written with them (older ones) still belong to it.
bool ConfigRecordUrlMatches(const std::string& recorded, const std::string& taskUrl);
// Reads a record into entity and tail: 111131 wrong "Magic", 111135 "Version" not 2;
// else 0 with every member taken (defaults for missing or mistyped ones).
int ParseConfigRecord(const Json::Value& record, tagConfigEntity& entity, TailRecord& tail);
// Loads the record file at path: Base64 first, the whole file as plain JSON when the
// decoded text is empty or not JSON. 0 or JsonHelper::Load's code.
int LoadConfigRecord(const std::string& path, Json::Value& record);

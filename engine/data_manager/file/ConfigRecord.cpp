/*
 * Turns the state of a download into a JSON record and back, and derives the names of the files
 * kept beside the target. Saving goes from BuildConfigRecord to SaveConfigRecord, resuming from
 * LoadConfigRecord to ParseConfigRecord, so each conversion made while building has its inverse in
 * the parser and the two must change together. The names depend on the target path alone, which is
 * how a resumed task arrives at the same files.
 */
#include "engine/data_manager/file/ConfigRecord.h"

#include "runtime/codec/JsonHelper.h"
#include "runtime/platform/StringHelper.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/types/url.h"

std::string CutFileName(const std::string& name, size_t max) {
  if (name.size() <= max)
    return name;
  // name[cut] is the first byte left out. If it continues a character, that character straddles
  // the limit and goes entirely: with max 247 and a two-byte character at bytes 246 and 247, the
  // loop steps back once and 246 bytes remain.
  size_t cut = max;
  // Back off over continuation bytes (10xxxxxx) so the cut falls between characters.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
    --cut;
  return name.substr(0, cut);
}

namespace {

// Splits at the last '/': the folder with its '/', and the name.
bool split_path(const std::string& target, std::string& dir, std::string& name) {
  size_t slash = target.rfind('/');
  if (slash == std::string::npos)
    return false;
  dir = target.substr(0, slash + 1);
  name = target.substr(slash + 1);
  return true;
}


}  // namespace

// "/d/a.zip" gives "/d/.a.zip.js". DownloadFile::PostJob takes the empty result as having no
// record to write or delete.
std::string ConfigRecordName(const std::string& target) {
  std::string dir, name;
  if (!split_path(target, dir, name))
    return std::string();
  return dir + "." + CutFileName(name, kRecordNameMax) + ".js";
}

std::string SideFileName(const std::string& target, const char* suffix) {
  if (target.empty())
    return std::string();
  std::string dir, name;
  // Unlike ConfigRecordName, a bare name without a folder still yields a usable result: all of it
  // is treated as the name and cut.
  if (!split_path(target, dir, name))
    return CutFileName(target, kSideFileNameMax) + suffix;
  return dir + CutFileName(name, kSideFileNameMax) + suffix;
}

Json::Value BuildConfigRecord(const tagConfigEntity& e, const TailRecord& tail, bool bt) {
  Json::Value v(Json::objectValue);
  v["Magic"] = kConfigMagic;
  v["Version"] = Json::Int64(kConfigVersion);
  // An unknown size (-1) is stored as the largest unsigned value; ParseConfigRecord turns anything
  // above INT64_MAX back into -1.
  v["FileSize"] = Json::UInt64(e.FileSize < 0 ? ~uint64_t{0} : static_cast<uint64_t>(e.FileSize));
  // Going through uint32_t avoids sign extension: -1 is stored as 4294967295, and the parser's
  // casts restore -1.
  v["ControlFlag"] = Json::UInt64(static_cast<uint32_t>(e.ControlFlag));
  v["OnlyUseOrigion"] = e.OnlyUseOrigion != 0;
  v["Url"] = url::UrlEncodeArgs(url::RemoveUserInfo(e.Url));
  // The ids are raw bytes, which a JSON string cannot carry unchanged, so they are stored as hex:
  // 20 bytes become 40 characters.
  v["Cid"] = StringHelper::ToHex(e.Cid);
  v["Gcid"] = StringHelper::ToHex(e.Gcid);
  v["GcidLevel"] = Json::UInt64(static_cast<uint32_t>(e.GcidLevel));
  v["Bcid"] = StringHelper::ToHex(e.Bcid);
  v["CalcBcid"] = StringHelper::ToHex(e.CalcBcid);
  v["Suffix"] = Json::Int64(e.Suffix);
  JsonHelper::PutRangeQueue(v, "rqWrited", &e.rqWrited);
  JsonHelper::PutRangeQueue(v, "rqCheckedBcid", &e.rqCheckedBcid);
  if (bt)
    JsonHelper::PutRangeQueue(v, "rqCheckedBT", &e.rqCheckedBT);
  if (!e.OriginValidator.empty())
    v["OriginValidator"] = e.OriginValidator;
  if (tail.present) {
    Json::Value t(Json::objectValue);
    JsonHelper::PutRangeQueue(t, "rqWrited", &tail.written);
    t["TailPos"] = Json::Int64(tail.tailPos);
    t["FinishPos"] = Json::Int64(tail.finishPos);
    v["TailFile"] = t;
  }
  return v;
}

int ParseConfigRecord(const Json::Value& v, tagConfigEntity& e, TailRecord& tail) {
  // Both outputs are reset before the checks, so an early return leaves defaults and not values
  // from a previous record.
  e = tagConfigEntity();
  tail = TailRecord();
  if (JsonHelper::GetString(v, "Magic", "") != kConfigMagic)
    return WYR_ERR_CFG_BAD_MAGIC;
  if (JsonHelper::GetInt64(v, "Version", 0) != kConfigVersion)
    return WYR_ERR_PARSE;
  uint64_t size = JsonHelper::GetUInt64(v, "FileSize", ~uint64_t{0});
  e.FileSize = size > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(size);
  e.ControlFlag = static_cast<int32_t>(static_cast<uint32_t>(JsonHelper::GetUInt64(v, "ControlFlag", 0)));
  e.OnlyUseOrigion = JsonHelper::GetBool(v, "OnlyUseOrigion", false) ? 1 : 0;
  e.Url = JsonHelper::GetUrlDecodeString(v, "Url", "");
  e.Cid = JsonHelper::GetHexString(v, "Cid", "");
  e.Gcid = JsonHelper::GetHexString(v, "Gcid", "");
  e.GcidLevel = static_cast<int32_t>(static_cast<uint32_t>(JsonHelper::GetUInt64(v, "GcidLevel", 0)));
  e.Bcid = JsonHelper::GetHexString(v, "Bcid", "");
  e.CalcBcid = JsonHelper::GetHexString(v, "CalcBcid", "");
  e.OriginValidator = JsonHelper::GetString(v, "OriginValidator", "");
  int64_t suffix = JsonHelper::GetInt64(v, "Suffix", 2);
  // Anything but 1, a missing value included, becomes 2, under which DownloadFile uses the target
  // path itself as the data file.
  e.Suffix = suffix == 1 ? 1 : 2;
  JsonHelper::GetRangeQueue(v, "rqWrited", &e.rqWrited);
  JsonHelper::GetRangeQueue(v, "rqCheckedBcid", &e.rqCheckedBcid);
  JsonHelper::GetRangeQueue(v, "rqCheckedBT", &e.rqCheckedBT);
  static constexpr char kTailKey[] = "TailFile";
  // find takes the key as a begin and end pointer, hence the 1 subtracted for the terminating zero
  // that sizeof counts. It accepts objects and null, so isObject is tested first.
  const Json::Value* t = v.isObject() ? v.find(kTailKey, kTailKey + sizeof(kTailKey) - 1) : nullptr;
  if (t != nullptr && t->isObject()) {
    tail.present = true;
    JsonHelper::GetRangeQueue(*t, "rqWrited", &tail.written);
    tail.tailPos = JsonHelper::GetInt64(*t, "TailPos", -1);
    tail.finishPos = JsonHelper::GetInt64(*t, "FinishPos", -1);
  }
  return SUCCESS;
}

int SaveConfigRecord(const std::string& path, const Json::Value& record) {
  // A full disk (the write that stops a task, say) still gets the record of what is on
  // disk, so the resume keeps it.
  return JsonHelper::SaveEvenWhenFull(path, record, true, kConfigRecordMode);
}

bool ConfigRecordUrlMatches(const std::string& recorded, const std::string& taskUrl) {
  return url::RemoveUserInfo(recorded) == url::RemoveUserInfo(taskUrl);
}

int LoadConfigRecord(const std::string& path, Json::Value& record) {
  int rc = JsonHelper::Load(path, record, true);
  // Just these two codes suggest that the text was not Base64; other failures are returned without
  // a second read.
  if (rc == WYR_ERR_BASE64_EMPTY || rc == WYR_ERR_PARSE) {
    // Emptied so that nothing from the first attempt can mix with the plain JSON.
    record = Json::Value();
    rc = JsonHelper::Load(path, record, false);
  }
  return rc;
}

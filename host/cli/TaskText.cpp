#include "host/cli/TaskText.h"

#include <sys/stat.h>

#include <time.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "runtime/platform/wyr_code_text.h"
#include "runtime/types/url_userinfo.h"
#include "service/fetchwell/DSKey.h"

namespace fwhost {

using namespace fwipc;

namespace {

std::string Scaled(double v, const char* const* units, int count) {
  int u = 0;
  while (v >= 1024 && u + 1 < count) {
    v /= 1024;
    ++u;
  }
  char buf[48];
  if (u == 0) snprintf(buf, sizeof buf, "%.0f %s", v, units[0]);
  else snprintf(buf, sizeof buf, "%.1f %s", v, units[u]);
  return buf;
}

bool StartsWithNoCase(const std::string& s, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i)
    if (i >= s.size() || tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

bool IsHex40(const std::string& s) {
  if (s.size() != 40) return false;
  for (char c : s)
    if (!isxdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

}  // namespace

std::string FormatSize(uint64_t bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  return Scaled(static_cast<double>(bytes), kUnits, 5);
}

std::string FormatSpeed(uint64_t bps) {
  static const char* const kUnits[] = {"B/s", "KiB/s", "MiB/s", "GiB/s"};
  return Scaled(static_cast<double>(bps), kUnits, 4);
}

std::string FormatEta(uint64_t s) {
  char buf[32];
  if (s >= 3600) snprintf(buf, sizeof buf, "%llu:%02llu:%02llu", (unsigned long long)(s / 3600),
                          (unsigned long long)(s / 60 % 60), (unsigned long long)(s % 60));
  else snprintf(buf, sizeof buf, "%llu:%02llu", (unsigned long long)(s / 60),
                (unsigned long long)(s % 60));
  return buf;
}

std::string CodeText(int64_t code) {
  const char* text = wyr_code_text(code);
  char buf[128];
  if (code > 130000 && code < 130600 && std::strcmp(text, "HTTP error") == 0)
    snprintf(buf, sizeof buf, "%lld (HTTP %lld)", (long long)code, (long long)(code - 130000));
  else if (code > 130000 && code < 130600)
    snprintf(buf, sizeof buf, "%lld (HTTP %lld, %s)", (long long)code, (long long)(code - 130000), text);
  else if (text != nullptr)
    snprintf(buf, sizeof buf, "%lld (%s)", (long long)code, text);
  else
    snprintf(buf, sizeof buf, "%lld (error without a text)", (long long)code);
  return buf;
}

const char* StateText(uint32_t state) {
  switch (state) {
    case 0: return "queued";
    case 1: return "running";
    case 2: return "paused";
    case 3: return "completed";
    case 4: return "failed";
    case 5: return "file missing";
    default: return "unknown";
  }
}

std::string MemberStateText(int64_t state) {
  switch (state) {
    case 0: return "none";
    case 1: return "trial query pending";
    case 2: return "trial possible";
    case 3: return "trial commit pending";
    case 4: return "asking for sources";
    case 5: return "accelerating";
    case 6: return "trial over";
    case 7: return "failed";
    default: return "unknown";
  }
}

std::string JsonQuote(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string ToJson(const IpcValue& v) {
  switch (v.kind()) {
    case IpcKind::kNull: return "null";
    case IpcKind::kBool: {
      bool b = false;
      v.GetBool(&b);
      return b ? "true" : "false";
    }
    case IpcKind::kInt: {
      int64_t i = 0;
      v.GetI64(&i);
      return std::to_string(i);
    }
    case IpcKind::kUInt: {
      uint64_t u = 0;
      v.GetU64(&u);
      return std::to_string(u);
    }
    case IpcKind::kDouble: {
      double d = 0;
      v.GetDouble(&d);
      if (!std::isfinite(d)) return "null";  // JSON has no NaN or infinity
      char buf[40];
      snprintf(buf, sizeof buf, "%.17g", d);
      return buf;
    }
    case IpcKind::kString: return JsonQuote(*v.AsString());
    case IpcKind::kBytes: {
      static const char kHex[] = "0123456789abcdef";
      std::string hex;
      for (unsigned char c : v.AsBytes()->data) {
        hex.push_back(kHex[c >> 4]);
        hex.push_back(kHex[c & 15]);
      }
      return JsonQuote(hex);
    }
    case IpcKind::kArray: {
      std::string out = "[";
      for (const IpcValue& e : *v.AsArray()) {
        if (out.size() > 1) out += ",";
        out += ToJson(e);
      }
      return out + "]";
    }
    case IpcKind::kDict: {
      std::string out = "{";
      for (const auto& [k, e] : *v.AsDict()) {
        if (out.size() > 1) out += ",";
        out += JsonQuote(k) + ":" + ToJson(e);
      }
      return out + "}";
    }
  }
  return "null";
}

int TaskKindOf(const std::string& text) {
  if (StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") ||
      StartsWithNoCase(text, "ftp://") || StartsWithNoCase(text, "ftps://") ||
      StartsWithNoCase(text, "velmora://"))
    return 0;
  if (StartsWithNoCase(text, "ed2k://")) return 2;
  if (StartsWithNoCase(text, "magnet:")) return 4;
  if (IsHex40(text) || (StartsWithNoCase(text, "cid://") && IsHex40(text.substr(6)))) return 3;
  if (text.size() > 8 && StartsWithNoCase(text.substr(text.size() - 8), ".torrent")) {
    struct stat st{};
    if (stat(text.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return 1;
  }
  return -1;
}

std::string TaskSourceText(int kind, const std::string& text) {
  if (kind == 3 && StartsWithNoCase(text, "cid://")) return text.substr(6);
  return text;
}

bool ReadTaskView(const IpcValue& info, TaskView* t) {
  const IpcDict* d = info.AsDict();
  if (d == nullptr || !DictU64(*d, DSKeyTaskInfoTaskId, &t->id)) return false;
  DictU32(*d, DSKeyTaskInfoTaskState, &t->state);
  DictU32(*d, DSKeyTaskInfoTaskType, &t->type);
  DictU64(*d, DSKeyTaskInfoFileSize, &t->size);
  DictU64(*d, DSKeyTaskInfoDownloadDataSize, &t->done);
  DictU64(*d, DSKeyTaskInfoAllDonwloadSpeed, &t->speed);
  DictI32(*d, DSKeyTaskInfoErrorCode, &t->error);
  DictU32(*d, DSKeyTaskInfoIsDeleted, &t->deleted);
  bool missing = false;
  if (const IpcValue* v = DictFind(*d, kTaskInfoFileMissing); v != nullptr && v->GetBool(&missing) && missing)
    t->state = 5;  // the task layer found the finished file gone
  uint64_t wait = 0;
  t->wait_left_ms = DictU64(*d, kTaskInfoWaitLeftMs, &wait) ? static_cast<int64_t>(wait) : -1;
  if (const std::string* s = DictString(*d, DSKeyTaskInfoFileName)) t->name = *s;
  if (const std::string* s = DictString(*d, DSKeyTaskInfoFilePath)) t->path = *s;
  if (const std::string* s = DictString(*d, DSKeyTaskInfoURL)) t->url = *s;
  else if (const std::string* p = DictString(*d, DSKeyTaskInfoTorrentPath)) t->url = *p;
  return true;
}

namespace {
double Percent(const TaskView& t) {
  if (t.size == 0) return t.state == 3 ? 100.0 : 0.0;
  double p = 100.0 * static_cast<double>(t.done) / static_cast<double>(t.size);
  return p > 100.0 ? 100.0 : p;
}
}  // namespace

void MarkMissingFile(TaskView* t) {
  if (t->state != 3 || t->path.empty() || t->name.empty()) return;
  struct stat st{};
  const std::string file = t->path + (t->path.back() == '/' ? "" : "/") + t->name;
  if (lstat(file.c_str(), &st) != 0 && errno == ENOENT) t->state = 5;
}

std::string WaitText(uint64_t ms) {
  const uint64_t s = ms / 1000 + (ms % 1000 != 0 ? 1 : 0);
  return s < 60 ? std::to_string(s) + " s" : FormatEta(s);
}

std::string ProgressLine(const TaskView& t) {
  char pct[16];
  snprintf(pct, sizeof pct, "%5.1f%%", Percent(t));
  std::string line = std::string("[") + std::to_string(t.id) + "] " + pct + "  " +
                     FormatSize(t.done) + " / " + (t.size != 0 || t.state == 3 ? FormatSize(t.size) : "?") + "  " +
                     FormatSpeed(t.speed);
  if (t.speed > 0 && t.size > t.done) line += "  ETA " + FormatEta((t.size - t.done) / t.speed);
  line += std::string("  ") + StateText(t.state);
  // A running task with a code is waiting: the code is its origin's last failure.
  // The wait ends at the origin's next try or the task's time-out, whichever comes first.
  if (t.state == 1 && t.error != 0) {
    line += "  waiting: " + CodeText(t.error);
    if (t.wait_left_ms >= 0) line += ", " + WaitText(static_cast<uint64_t>(t.wait_left_ms)) + " left";
  }
  if (t.deleted != 0) line += "  in the trash";
  if (!t.name.empty()) line += "  " + t.name;
  return line;
}

std::string ProgressJson(const TaskView& t) {
  char pct[16];
  snprintf(pct, sizeof pct, "%.1f", Percent(t));
  return "{\"id\":" + std::to_string(t.id) + ",\"name\":" + JsonQuote(t.name) +
         ",\"state\":" + JsonQuote(StateText(t.state)) + ",\"size\":" + std::to_string(t.size) +
         ",\"downloaded\":" + std::to_string(t.done) + ",\"speed\":" + std::to_string(t.speed) +
         ",\"percent\":" + pct + ",\"error\":" + std::to_string(t.error) +
         ",\"trashed\":" + (t.deleted != 0 ? "true" : "false") +
         (t.wait_left_ms >= 0 ? ",\"wait_left_ms\":" + std::to_string(t.wait_left_ms) : std::string()) + "}";
}

namespace {

enum class InfoForm { kText, kAddress, kCount, kSize, kSpeed, kState, kKind, kCode, kTime, kYesNo, kWait, kMember };

struct InfoField {
  const char* key;
  const char* label;
  InfoForm form;
};

// In the order a user reads them; fields not listed follow under their key names.
const InfoField kInfoFields[] = {
    {DSKeyTaskInfoTaskId, "id", InfoForm::kCount},
    {DSKeyTaskInfoFileName, "name", InfoForm::kText},
    {DSKeyTaskInfoFilePath, "folder", InfoForm::kText},
    {DSKeyTaskInfoURL, "address", InfoForm::kAddress},
    {DSKeyTaskInfoTorrentPath, "torrent file", InfoForm::kText},
    {DSKeyTaskInfoTorrentHash, "info hash", InfoForm::kText},
    {DSKeyTaskInfoRefURL, "referrer", InfoForm::kAddress},
    {DSKeyTaskInfoTaskType, "kind", InfoForm::kKind},
    {DSKeyTaskInfoTaskState, "state", InfoForm::kState},
    {DSKeyTaskInfoErrorCode, "result", InfoForm::kCode},
    {kTaskInfoWaitLeftMs, "wait left", InfoForm::kWait},
    {kTaskInfoFileMissing, "file missing", InfoForm::kYesNo},
    {DSKeyTaskInfoFileSize, "size", InfoForm::kSize},
    {DSKeyTaskInfoDownloadDataSize, "downloaded", InfoForm::kSize},
    {DSKeyTaskInfoAllDonwloadSpeed, "speed", InfoForm::kSpeed},
    {DSKeyTaskInfoStartTime, "added", InfoForm::kTime},
    {DSKeyTaskInfoFinishedTime, "finished", InfoForm::kTime},
    {DSKeyTaskInfoIsDeleted, "in the trash", InfoForm::kYesNo},
    {DSKeyTaskInfoSubTaskCount, "files", InfoForm::kCount},
    {DSKeyTaskInfoTaskFlag, "flag", InfoForm::kCount},
    {DSKeyTaskInfoCID, "content id", InfoForm::kText},
    {DSKeyTaskInfoGCID, "global content id", InfoForm::kText},
    {DSKeySpurlaneInfoState, "member", InfoForm::kMember},
    {DSKeySpurlaneInfoDownloadDataSize, "member data", InfoForm::kSize},
    {DSKeySpurlaneInfoDonwloadSpeed, "member speed", InfoForm::kSpeed},
};

const char* KindText(int64_t kind) {
  switch (kind) {
    case 0: return "URL";
    case 1: return "torrent file";
    case 2: return "ed2k link";
    case 3: return "content id";
    case 4: return "magnet link";
    case 5: return "product link";
    case 6: return "group";
    default: return "unknown";
  }
}

bool ReadInt(const IpcValue& v, int64_t* out) {
  uint64_t u = 0;
  if (v.GetI64(out)) return true;
  if (!v.GetU64(&u)) return false;
  *out = static_cast<int64_t>(u);
  return true;
}

std::string InfoValue(const IpcValue& v, InfoForm form) {
  int64_t n = 0;
  if (form == InfoForm::kText) return v.AsString() != nullptr ? *v.AsString() : ToJson(v);
  // A user name and password in an address stay off the screen (and out of whatever the
  // screen is copied into); the JSON form carries the address as the service holds it.
  if (form == InfoForm::kAddress) return v.AsString() != nullptr ? url::RemoveUserInfo(*v.AsString()) : ToJson(v);
  bool yes = false;
  if (form == InfoForm::kYesNo && v.GetBool(&yes)) return yes ? "yes" : "no";
  if (!ReadInt(v, &n)) return ToJson(v);
  switch (form) {
    case InfoForm::kSize:
      return n < 1024 ? FormatSize(static_cast<uint64_t>(n))
                      : FormatSize(static_cast<uint64_t>(n)) + " (" + std::to_string(n) + " bytes)";
    case InfoForm::kSpeed: return FormatSpeed(static_cast<uint64_t>(n));
    case InfoForm::kState: return StateText(static_cast<uint32_t>(n));
    case InfoForm::kMember: return MemberStateText(n) + " (" + std::to_string(n) + ")";
    case InfoForm::kKind: return KindText(n);
    case InfoForm::kCode: return CodeText(n);
    case InfoForm::kYesNo: return n != 0 ? "yes" : "no";
    case InfoForm::kWait:
      return n < 0 ? ToJson(v) : WaitText(static_cast<uint64_t>(n)) + " (next try or time-out)";
    case InfoForm::kTime: {
      if (n <= 0) return "-";
      const time_t when = static_cast<time_t>(n);
      struct tm local{};
      char buf[64];
      if (localtime_r(&when, &local) == nullptr || strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %Z", &local) == 0)
        return std::to_string(n);
      return buf;
    }
    default: return std::to_string(n);
  }
}

}  // namespace

std::vector<std::string> InfoLines(const IpcValue& info) {
  std::vector<std::string> lines;
  const IpcDict* d = info.AsDict();
  if (d == nullptr) return lines;
  auto line = [&](const std::string& label, const std::string& value) {
    char pad[32];
    snprintf(pad, sizeof pad, "%-18s", label.c_str());
    lines.push_back(pad + std::string(" ") + value);
  };
  for (const InfoField& f : kInfoFields) {
    auto it = d->find(f.key);
    if (it == d->end()) continue;
    // The member state reads as one phrase: "member: accelerating (5)".
    if (f.form == InfoForm::kMember) lines.push_back(std::string(f.label) + ": " + InfoValue(it->second, f.form));
    else line(f.label, InfoValue(it->second, f.form));
  }
  for (const auto& [key, value] : *d) {
    bool known = false;
    for (const InfoField& f : kInfoFields) known = known || key == f.key;
    if (known) continue;
    // The key texts without their common prefix read as field names.
    line(key.rfind("DSKeyTaskInfo", 0) == 0 ? key.substr(13) : key, ToJson(value));
  }
  return lines;
}

std::string NormalFolder(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path.empty() ? "." : path, ec);
  if (ec) p = path;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(p, ec);
  std::string out = (ec ? p.lexically_normal() : canonical.lexically_normal()).string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

}  // namespace fwhost

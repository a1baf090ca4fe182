#include "host/cli/TaskText.h"

#include <sys/stat.h>

#include <cctype>
#include <cmath>
#include <cstdio>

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
  const char* text = nullptr;
  switch (code) {
    case 0: text = "ok"; break;
    case -1: text = "refused, bad argument or not initialised"; break;
    case -2: text = "out of memory or unreadable input"; break;
    case -3: text = "no such task"; break;
    case -9: text = "folder cannot be made"; break;
    case -13: text = "the engine refused"; break;
    case -14: text = "task not completed"; break;
    case -15: text = "task kind not allowed"; break;
    case -16: text = "blocked file suffix"; break;
    case -20: text = "invalid file name"; break;
    case -25: text = "file name longer than 255 bytes"; break;
    case -26: text = "renaming on disk failed"; break;
    case -6001: text = "a task for the same source exists"; break;
    case -6010: text = "the same source is a member of a group"; break;
    case 9000: text = "success"; break;
    case 9102: text = "engine not initialised"; break;
    case 9112: text = "bad argument"; break;
    case 9117: text = "engine start failed"; break;
    case 9129: text = "no file name from the server"; break;
    case 111136: text = "not found at its address, or redirected in a loop"; break;
    case 111148: text = "no source found"; break;
    case 111169: text = "TLS handshake failed"; break;
    case 111170: text = "socket failure"; break;
    case 111171: text = "connection failed"; break;
    case 111175: text = "server closed the connection"; break;
    default: break;
  }
  char buf[96];
  if (text == nullptr && code > 130000 && code < 130600) {
    snprintf(buf, sizeof buf, "%lld (HTTP %lld)", (long long)code, (long long)(code - 130000));
    return buf;
  }
  snprintf(buf, sizeof buf, "%lld (%s)", (long long)code, text != nullptr ? text : "error");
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

std::string ProgressLine(const TaskView& t) {
  char pct[16];
  snprintf(pct, sizeof pct, "%5.1f%%", Percent(t));
  std::string line = std::string("[") + std::to_string(t.id) + "] " + pct + "  " +
                     FormatSize(t.done) + " / " + (t.size != 0 || t.state == 3 ? FormatSize(t.size) : "?") + "  " +
                     FormatSpeed(t.speed);
  if (t.speed > 0 && t.size > t.done) line += "  ETA " + FormatEta((t.size - t.done) / t.speed);
  line += std::string("  ") + StateText(t.state);
  if (!t.name.empty()) line += "  " + t.name;
  return line;
}

std::string ProgressJson(const TaskView& t) {
  char pct[16];
  snprintf(pct, sizeof pct, "%.1f", Percent(t));
  return "{\"id\":" + std::to_string(t.id) + ",\"name\":" + JsonQuote(t.name) +
         ",\"state\":" + JsonQuote(StateText(t.state)) + ",\"size\":" + std::to_string(t.size) +
         ",\"downloaded\":" + std::to_string(t.done) + ",\"speed\":" + std::to_string(t.speed) +
         ",\"percent\":" + pct + ",\"error\":" + std::to_string(t.error) + "}";
}

}  // namespace fwhost

/*
 * Carries out the calls a page makes through the JavaScript bridge. HkHandleBridgeMessage decodes
 * a message, checks its token and passes it to HkDispatchBridgeCall, which wraps context and call
 * in a Call and runs the entry of kHandlers with the same name. A handler checks the parameters,
 * acts through HkBridgeContext, the host interfaces or the defaults store, and answers through
 * Call's reply methods. No state is kept here between calls: lists and limits are read from the
 * defaults store each time they are needed.
 */
#include "Hearthkit/web/BridgeHandlers.h"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "Hearthkit/contract/HostProtocols.h"
#include "Hearthkit/utils/PreferenceManager.h"
#include "Hearthkit/utils/StringUtils.h"
#include "Hearthkit/utils/SystemUtil.h"
#include "Hearthkit/web/BridgeText.h"

// Defined out of line because it is the class's one virtual function that is not pure, so the
// vtable has a single home here.
HkBridgeContext::~HkBridgeContext() = default;

namespace {

const char kPreferencesPrefix[] = "Preferences.";
// Must equal the length of the prefix above: eleven letters and the dot make 12. With another
// number the substr calls would cut the defaults key in the wrong place.
constexpr size_t kPreferencesPrefixLength = 12;
const char kWebViewConfigKey[] = "WebViewConfig";

Json::Value ErrorRecord(int code, const std::string& message) {
  Json::Value e(Json::objectValue);
  e["code"] = code;
  e["message"] = message;
  return e;
}

// One call in progress: the context and the decoded message, with shorthands for reading
// parameters and replying. It holds references, so both must outlive it; HkDispatchBridgeCall
// keeps it on the stack for the length of one handler.
class Call {
 public:
  Call(HkBridgeContext& context, const HkBridgeCall& call) : ctx_(context), call_(call) {}

  bool hasCallback() const { return call_.callbackId.has_value(); }
  const Json::Value* data() const { return call_.data ? &*call_.data : nullptr; }
  // Null when the parameters are absent, not an object, or lack the name. A member posted as JSON
  // null still gives a pointer, to a null value, so callers test the type as well. The isObject
  // test comes first because jsoncpp's find fails on other types such as arrays.
  const Json::Value* member(const char* name) const {
    const Json::Value* d = data();
    if (d == nullptr || !d->isObject()) return nullptr;
    return d->find(name, name + std::char_traits<char>::length(name));
  }
  // An empty object passes, since no member breaks the rule; callers therefore look up the member
  // they need separately.
  bool dataIsObjectOfTexts() const {
    const Json::Value* d = data();
    if (d == nullptr || !d->isObject()) return false;
    for (const auto& v : *d)
      if (!v.isString()) return false;
    return true;
  }

  // Does nothing when the page gave no callback id, so handlers with a side effect can call it
  // unconditionally. Handlers that merely fetch something test hasCallback first and skip the
  // work.
  void Reply(const Json::Value* data, const Json::Value* error) {
    if (hasCallback()) ctx_.reply(*call_.callbackId, data, error);
  }
  void ReplyData(const Json::Value& data) { Reply(&data, nullptr); }
  void ReplyError(int code, const std::string& message) {
    Json::Value e = ErrorRecord(code, message);
    Reply(nullptr, &e);
  }
  // Success without a result: the page's callback still runs, with neither data nor error.
  void ReplyNone() { Reply(nullptr, nullptr); }

  template <typename T>
  std::shared_ptr<T> Host() {
    // Empty both when there is no host and when the host does not implement T, so callers need a
    // single null test.
    return std::dynamic_pointer_cast<T>(ctx_.host());
  }

  HkBridgeContext& ctx_;
  const HkBridgeCall& call_;
};

// A key shorter than the prefix compares unequal, so it needs no length check. The bare prefix
// does match and leaves an empty defaults key.
bool IsPreferencesKey(const std::string& key) { return key.compare(0, kPreferencesPrefixLength, kPreferencesPrefix) == 0; }

// Whether pages may reach the defaults key (the part after "Preferences.").
bool PreferenceKeyAllowed(PreferenceManager& defaults, const std::string& key) {
  // The fallback is an empty array, so with no list in the settings every key is refused.
  const Json::Value allowed = defaults.getArrayValue(kHkBridgePreferenceKeysKey, Json::Value(Json::arrayValue));
  for (const auto& k : allowed)
    if (k.isString() && k.asString() == key) return true;
  return false;
}

std::optional<std::string> NumberText(const Json::Value& v) {
  if (v.isBool()) return std::string(v.asBool() ? "1" : "0");
  // Values above the signed 64-bit range go first, because asInt64 would throw on them.
  if (v.isUInt64() && !v.isInt64()) return std::to_string(v.asUInt64());
  if (v.isIntegral()) return std::to_string(v.asInt64());
  if (v.isDouble()) {
    char buf[40];
    // Seventeen significant digits are enough to read the same double back, at the price of forms
    // such as 0.10000000000000001 for 0.1. The longest result has 24 characters, well within the
    // buffer.
    std::snprintf(buf, sizeof buf, "%.17g", v.asDouble());
    return std::string(buf);
  }
  return std::nullopt;
}

// The page configuration store's lookup; nullopt for a missing or refused value.
std::optional<Json::Value> ConfigValue(PreferenceManager& defaults, const std::optional<std::string>& key) {
  // Keys with the prefix reach single entries of the defaults store and come back as text; a
  // refused key looks the same to the caller as a missing one. Other keys are looked up inside the
  // one dictionary stored under kWebViewConfigKey and keep their JSON type.
  if (key && IsPreferencesKey(*key)) {
    const std::string name = key->substr(kPreferencesPrefixLength);
    if (!PreferenceKeyAllowed(defaults, name)) return std::nullopt;
    const Json::Value v = defaults.objectForKey(name);
    if (v.isString()) return v;
    if (auto text = NumberText(v)) return Json::Value(*text);
    // Null, arrays and objects end here: a preference is handed out just as a string, boolean or
    // number.
    return std::nullopt;
  }
  const Json::Value config = defaults.objectForKey(kWebViewConfigKey);
  if (!config.isObject()) return std::nullopt;
  // Without a key the whole dictionary is the answer; entries reached through the prefix are not
  // part of it.
  if (!key) return config;
  const Json::Value* v = config.find(key->data(), key->data() + key->size());
  if (v == nullptr) return std::nullopt;
  return *v;
}

// Writes one entry; a JSON null removes it.
void StoreConfigValue(PreferenceManager& defaults, const std::string& key, const Json::Value& value) {
  // The list of permitted keys is not consulted here, so the caller must have checked the key with
  // PreferenceKeyAllowed, as SetConfig does.
  if (IsPreferencesKey(key)) {
    const std::string name = key.substr(kPreferencesPrefixLength);
    if (value.isNull()) defaults.removeForKey(name);
    else defaults.setValue(value, name);
    return;
  }
  // The dictionary is stored as one value, so changing an entry means reading it, editing the copy
  // and writing the whole back.
  Json::Value config = defaults.getDictionaryValue(kWebViewConfigKey, Json::Value(Json::objectValue));
  // Adding a member to a value that is neither object nor null would make jsoncpp throw, so
  // anything else is replaced by an empty dictionary.
  if (!config.isObject()) config = Json::Value(Json::objectValue);
  if (value.isNull()) config.removeMember(key);
  else config[key] = value;
  defaults.setValue(config, kWebViewConfigKey);
}

// The whole file when it is a regular file of at most maxBytes; nullopt otherwise.
std::optional<std::string> ReadWholeFile(const std::string& path, int64_t maxBytes) {
  // Non-blocking open: a FIFO or device picked in the panel must not hold the thread.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  // Tested on the open descriptor rather than the path, so the file examined is the one read.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes) {
    std::string bytes;
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    bool failed = false;
    // A file that grew since fstat is read up to the cap; one past it is skipped.
    for (;;) {
      // A full buffer does not prove the end of the file; only a read returning 0 does. A 10-byte
      // file fills its 10 bytes, the buffer grows to 4106, the next read gives 0, and the result
      // is cut back to 10. The same growth lets an empty file, or one whose reported size is 0, be
      // read.
      if (got == bytes.size()) {
        if (static_cast<int64_t>(bytes.size()) > maxBytes) {
          failed = true;
          break;
        }
        bytes.resize(bytes.size() + 4096);
      }
      ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      // A signal interrupted the read before any byte arrived; trying again loses nothing.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failed = true;
        break;
      }
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    // The last growth step may take the buffer past the cap, so the count of bytes really read is
    // checked once more.
    if (!failed && static_cast<int64_t>(got) <= maxBytes) {
      bytes.resize(got);
      out = std::move(bytes);
    }
  }
  close(fd);
  return out;
}

// The display form is valid UTF-8 even when the file name is not, which the JSON reply needs; it
// may therefore differ from the name on disk.
std::string BaseName(const std::string& path) {
  gchar* name = g_filename_display_basename(path.c_str());
  std::string out = name;
  g_free(name);
  return out;
}

std::string Base64(const std::string& bytes) {
  gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out = text;
  g_free(text);
  return out;
}

const char kOpenWindowParameterError[] =
    "parameter error! <url> is required,such as: {url: 'https://www.example.com/page.html'}";

void OpenWindow(Call& c) {
  const Json::Value* d = c.data();
  const Json::Value* url = c.member("url");
  if (d == nullptr || !d->isObject() || url == nullptr) return c.ReplyError(-1, kOpenWindowParameterError);
  // A window shows web pages of the origins this controller trusts, never a local file
  // or another scheme.
  if (url->isString()) {
    const auto scheme = HkSchemeOf(url->asString());
    if (!scheme || (*scheme != "http" && *scheme != "https") || !c.ctx_.originAllowed(url->asString()))
      return c.ReplyError(-1, kOpenWindowParameterError);
  }
  // A "url" that is not a text skips the checks above and is left to openSubWindow, whose contract
  // answers it with -1; the page then gets error -2 with that number in the message.
  const int64_t id = c.ctx_.openSubWindow(*d);
  if (id >= 1) {
    Json::Value r(Json::objectValue);
    r["windowId"] = static_cast<Json::Int64>(id);
    return c.ReplyData(r);
  }
  c.ReplyError(-2, "window open failed! windowId:" + std::to_string(id));
}

void CloseWindow(Call& c) {
  const Json::Value* id = c.member("windowId");
  if (id == nullptr || !id->isIntegral())
    return c.ReplyError(-1, "parameter error! <windowId> is required,such as: {windowId: 123}");
  // Window numbers are counted from 1; a whole number past the signed range names none.
  const int64_t number = id->isInt64() ? id->asInt64() : -1;
  std::optional<Json::Value> error = c.ctx_.closeSubWindow(number);
  if (error) return c.Reply(nullptr, &*error);
  c.ReplyNone();
}

void ShowLoginWindow(Call& c) {
  auto user = c.Host<ZVHostUserInfoProtocol>();
  // Without a host that gives user information the login state is unknown, and the call goes on as
  // if nobody were logged in.
  if (user && user->loginStatus() != 0) return c.ReplyError(-1, "user has already logged in");
  if (auto ui = c.Host<ZVHostUIProtocol>()) ui->showLoginWindow(c.ctx_.sender());
  c.ReplyNone();
}

void ReadFiles(Call& c) {
  if (!c.hasCallback()) return;
  HkOpenPanelRequest request;
  if (const Json::Value* types = c.member("types"); types != nullptr && types->isArray()) {
    bool allTexts = true;
    // One entry that is not a text voids the whole list, and the panel then offers every file.
    for (const auto& t : *types) allTexts = allTexts && t.isString();
    if (allTexts) {
      for (const auto& t : *types) {
        gchar* lower = g_ascii_strdown(t.asCString(), -1);
        std::string type = lower;
        g_free(lower);
        // A slash marks a MIME type; the rest are extensions, stored without their leading dot.
        // "image/PNG" gives the type "image/png", ".TXT" gives the extension "txt", and a lone "."
        // is dropped.
        if (type.find('/') != std::string::npos) {
          request.mimeTypes.push_back(type);
        } else {
          if (!type.empty() && type[0] == '.') type.erase(0, 1);
          if (!type.empty()) request.extensions.push_back(type);
        }
      }
    }
  }
  std::optional<std::vector<std::string>> chosen = c.ctx_.runOpenPanel(request);
  if (!chosen) return c.ReplyError(-2, "user canceled");
  const int64_t maxBytes = c.ctx_.defaults().getIntegerValue(kHkReadFilesMaxBytesKey, kHkReadFilesMaxBytesDefault);
  Json::Value files(Json::arrayValue);
  for (const std::string& path : *chosen) {
    std::optional<std::string> bytes = ReadWholeFile(path, maxBytes);
    // A file that is unreadable, too large or not regular is left out without a word to the page;
    // the others are still delivered.
    if (!bytes) continue;
    Json::Value f(Json::objectValue);
    f["file"] = BaseName(path);
    f["data"] = Base64(*bytes);
    files.append(f);
  }
  // Reached when the panel returned no path or every chosen file was skipped. Cancelling has its
  // own code, -2.
  if (files.empty()) return c.ReplyError(-1, "no file selection");
  Json::Value r(Json::objectValue);
  r["files"] = files;
  c.ReplyData(r);
}

void GetUserInfo(Call& c) {
  if (!c.hasCallback()) return;
  // The session id and jump key are for the host's own pages only: other pages get
  // no answer at all.
  if (!c.ctx_.pageOriginAllowed()) return;
  // With no such host the reply keeps its full set of members, filled with "0", "false" and empty
  // texts. Numbers and booleans are sent as texts, so a page must compare isVip with "true".
  auto u = c.Host<ZVHostUserInfoProtocol>();
  auto text = [](bool b) { return std::string(b ? "true" : "false"); };
  Json::Value r(Json::objectValue);
  r["userId"] = std::to_string(u ? u->userId() : 0);
  r["userName"] = u ? u->userName() : "";
  r["sessionId"] = u ? u->sessionId() : "";
  r["jumpKey"] = u ? u->jumpKey() : "";
  r["nickName"] = u ? u->nickName() : "";
  r["growValue"] = std::to_string(u ? u->growValue() : 0);
  r["vasType"] = std::to_string(u ? u->vasType() : 0);
  r["isVip"] = text(u && u->isVip());
  r["isYear"] = text(u && u->isYear());
  r["vipLevel"] = std::to_string(u ? u->vipRank() : 0);
  r["vipStatus"] = std::to_string(u ? u->vipStatus() : 0);
  r["appId"] = std::to_string(u ? u->businessType() : 0);
  c.ReplyData(r);
}

void GetPlatformInfo(Call& c) {
  if (!c.hasCallback()) return;
  auto skin = c.Host<ZVHostSkinProtocol>();
  Json::Value r(Json::objectValue);
  r["systemVersion"] = StringUtils::systemVersion();
  r["clientVersion"] = StringUtils::appVersion();
  r["peerId"] = SystemUtil::getPeerId(c.ctx_.defaults());
  r["skinId"] = skin ? skin->skinIdentifier() : "";
  c.ReplyData(r);
}

void OpenURL(Call& c) {
  const Json::Value* url = c.member("url");
  // The order counts: once the first test holds, every member is a text, so asString in the last
  // one is given a string. An extra member of another type also refuses the call.
  if (!c.dataIsObjectOfTexts() || url == nullptr || !HkOpenURLSchemeAllowed(c.ctx_.defaults(), url->asString()))
    return c.ReplyError(-1, "url invalid!");
  c.ctx_.openURL(url->asString());
  c.ReplyNone();
}

void TrackEvent(Call& c) {
  const Json::Value* eventKey = c.member("eventKey");
  const Json::Value* att1 = c.member("att1");
  // att2 and extData are optional: textOf turns a missing or mistyped one into an empty text.
  if (eventKey == nullptr || !eventKey->isString() || att1 == nullptr || !att1->isString())
    return c.ReplyError(-1, "eventKey or att1 missing");
  auto textOf = [&](const char* name) {
    const Json::Value* v = c.member(name);
    return v != nullptr && v->isString() ? v->asString() : std::string();
  };
  const std::string att2 = textOf("att2");
  const std::string extData = textOf("extData");
  Json::Value extra(Json::objectValue);
  size_t start = 0;
  // Splits extData at commas and keeps items with exactly one equals sign. "a=1,b,c=2=3,d=4" gives
  // a and d: b has no sign and c has two. A repeated name keeps its last value, and an empty
  // extData passes through once and adds nothing.
  for (;;) {
    const size_t comma = extData.find(',', start);
    const std::string item = extData.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && item.find('=', eq + 1) == std::string::npos)
      extra[item.substr(0, eq)] = item.substr(eq + 1);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // The reply is the same whether or not the host takes events.
  if (auto stat = c.Host<ZVHostStatTrackEvent>()) {
    Json::Value event(Json::objectValue);
    event["DicEventKey"] = eventKey->asString();
    event["DicAttrKey1"] = att1->asString();
    event["DicAttrKey2"] = att2;
    event["DicExtraKey"] = extra;
    stat->zvStat_Track_Event(event);
  }
  c.ReplyNone();
}

void GetConfig(Call& c) {
  if (!c.hasCallback()) return;
  PreferenceManager& defaults = c.ctx_.defaults();
  const Json::Value* d = c.data();
  // Three shapes of request, told apart by error code: an object of texts with "key" fails with
  // -1, a bare text with -2, and the rest ask for the whole dictionary and fail with -3. An object
  // whose "key" is not a text belongs to the last group.
  if (const Json::Value* key = c.member("key"); key != nullptr && c.dataIsObjectOfTexts()) {
    const std::string k = key->asString();
    if (auto v = ConfigValue(defaults, k)) {
      Json::Value r(Json::objectValue);
      r[k] = *v;
      return c.ReplyData(r);
    }
    return c.ReplyError(-1, "No config value for key: " + k);
  }
  if (d != nullptr && d->isString()) {
    const std::string k = d->asString();
    if (auto v = ConfigValue(defaults, k)) {
      Json::Value r(Json::objectValue);
      r[k] = *v;
      return c.ReplyData(r);
    }
    return c.ReplyError(-2, "No config value for key: " + k);
  }
  if (auto v = ConfigValue(defaults, std::nullopt); v && v->isObject()) return c.ReplyData(*v);
  c.ReplyError(-3, "No config value");
}

void SetConfig(Call& c) {
  const Json::Value* d = c.data();
  if (d == nullptr || !d->isObject()) return c.ReplyError(-1, "parameter error");
  PreferenceManager& defaults = c.ctx_.defaults();
  // A key outside the pages' list refuses the whole call before anything is written.
  for (const std::string& key : d->getMemberNames())
    if (IsPreferencesKey(key) && !PreferenceKeyAllowed(defaults, key.substr(kPreferencesPrefixLength)))
      return c.ReplyError(-1, "parameter error");
  // Entries are written one by one in the object's order. With {"a": 1, "b": null}, a is set and b
  // removed from the page dictionary; the reply then repeats the posted object, nulls included.
  for (auto it = d->begin(); it != d->end(); ++it) StoreConfigValue(defaults, it.name(), *it);
  c.ReplyData(*d);
}

struct Handler {
  const char* name;
  void (*run)(Call&);
};
// Names are matched exactly, case included. A new handler needs a function taking Call& and a row
// here.
const Handler kHandlers[] = {
    {"openWindow", OpenWindow},     {"closeWindow", CloseWindow},         {"showLoginWindow", ShowLoginWindow},
    {"readFiles", ReadFiles},       {"getUserInfo", GetUserInfo},         {"getPlatformInfo", GetPlatformInfo},
    {"openURL", OpenURL},           {"trackEvent", TrackEvent},           {"getConfig", GetConfig},
    {"setConfig", SetConfig},
};

}  // namespace

bool HkOpenURLSchemeAllowed(PreferenceManager& defaults, const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (uri == nullptr) return false;
  // Copied before the unref, which frees the text the getter points to.
  const std::string scheme = g_uri_get_scheme(uri);
  g_uri_unref(uri);
  Json::Value fallback(Json::arrayValue);
  fallback.append("http");
  fallback.append("https");
  const Json::Value schemes = defaults.getArrayValue(kHkOpenURLSchemesKey, fallback);
  // Compared without regard to case; entries are bare scheme names, without the colon.
  for (const auto& s : schemes)
    if (s.isString() && g_ascii_strcasecmp(s.asCString(), scheme.c_str()) == 0) return true;
  return false;
}

std::vector<std::string> HkSettingsBridgeOrigins(PreferenceManager& defaults) {
  std::vector<std::string> out;
  // Entries that are not texts or that HkOriginOf cannot turn into an origin are dropped;
  // duplicates stay.
  for (const auto& o : defaults.getArrayValue(kHkBridgeOriginsKey, Json::Value(Json::arrayValue)))
    if (o.isString())
      if (auto origin = HkOriginOf(o.asString())) out.push_back(*origin);
  return out;
}

void HkDispatchBridgeCall(HkBridgeContext& context, const HkBridgeCall& call) {
  Call c(context, call);
  for (const Handler& h : kHandlers)
    if (call.handler == h.name) return h.run(c);
  // Unknown names do get an answer when there is a callback id, unlike malformed messages and
  // refused tokens.
  c.ReplyError(-999, "<error> -" + call.handler + ", this handler does not support, please check it out!");
}

void HkHandleBridgeMessage(HkBridgeContext& context, std::string_view json) {
  HkBridgeCall call;
  if (!HkDecodeBridgeMessage(json, &call)) return;
  // The token is checked before dispatch because HkDispatchBridgeCall runs whatever it is given.
  if (!context.acceptsToken(call.token)) return;
  HkDispatchBridgeCall(context, call);
}

// HkFakeHost: the desktop program's side of the plug-in contract for tests. Every
// host operation answers from the table `answers` (keyed by the operation's name;
// a missing entry answers the type's empty value) and records its call in `calls`
// as "name" or "name:arg1,arg2". Of the optional operations it answers
// zvStat_Track_Event and leaves dataStatInterface out, so that a caller's
// responds-to test has one of each to find.
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

#include "Hearthkit/contract/HostProtocols.h"

// Stands in for several host interfaces through one object, so a single call log keeps the order
// of calls across all of them. An operation first logs itself through Record or Colour, then takes
// its result from Number, Text or Colour, or gives a fixed null or empty result. A test fills the
// answer table before it runs the code that reads it, and inspects the log afterwards. Nothing
// here locks, so calls and inspections belong on one thread or need ordering from outside.
class HkFakeHost : public ZVHostUIProtocol,
                   public ZVHostUserInfoProtocol,
                   public ZVHostStatTrackEvent,
                   public ZVHostSkinProtocol,
                   public ZVHostDownloadProtocol,
                   public ZVHostPlatformProtocol,
                   public ZVHostSeekfoldProtocol,
                   public ZVChannelProtocol {
 public:
  // Has to stay a JSON object, because the helpers look answers up by member name. A lookup of a
  // missing name also inserts it with a null value, so the table can grow during a test.
  Json::Value answers{Json::objectValue};
  std::vector<std::string> calls;
  // The events handed to zvStat_Track_Event, in order.
  std::vector<Json::Value> events;

// The stringized name serves as both log entry and answer key, so the two cannot drift apart. The
// comma operator logs before the answer is read. The cast narrows silently: 300 for a uint8_t
// operation comes back as 44.
#define HK_FAKE_U(type, name) \
  type name() override { return Record(#name), static_cast<type>(Number(#name)); }
#define HK_FAKE_S(name) \
  std::string name() override { return Record(#name), Text(#name); }

  // ZVHostUIProtocol
  GtkWindow* mainWindow() override { return Record("mainWindow"), nullptr; }
  void showLoginWindow(const HkObjectPtr&) override { Record("showLoginWindow"); }
  // The JSON argument is left out of the log, so a test can check only which page was asked for.
  void selectPageByIdentifer(const std::string& page, const Json::Value&) override {
    Record("selectPageByIdentifer:" + page);
  }
  void processTaskById(uint64_t id, const std::string& action) override {
    Record("processTaskById:" + std::to_string(id) + "," + action);
  }
  void showNewTaskPanel() override { Record("showNewTaskPanel"); }
  HK_FAKE_S(selectedPageIdentifier)
  void showPaymentWith(const Json::Value&) override { Record("showPaymentWith"); }

  // ZVHostUserInfoProtocol
  HK_FAKE_U(uint64_t, loginStatus)
  bool isVip() override { return Record("isVip"), Number("isVip") != 0; }
  bool isYear() override { return Record("isYear"), Number("isYear") != 0; }
  HK_FAKE_U(uint64_t, userId)
  HK_FAKE_U(uint64_t, userNewNo)
  HK_FAKE_U(uint8_t, userType)
  HK_FAKE_U(uint8_t, vipRank)
  HK_FAKE_U(uint8_t, userRank)
  HK_FAKE_U(uint8_t, vasType)
  HK_FAKE_U(uint8_t, vipStatus)
  HK_FAKE_U(uint64_t, growValue)
  HK_FAKE_U(uint32_t, dayGrowValue)
  HK_FAKE_S(loginKey)
  HK_FAKE_S(jumpKey)
  HK_FAKE_S(nickName)
  HK_FAKE_S(userName)
  HK_FAKE_S(sessionId)
  HK_FAKE_S(peerId)
  HK_FAKE_S(expireDate)
  HK_FAKE_S(imageURL)
  HK_FAKE_S(country)
  HK_FAKE_S(province)
  HK_FAKE_S(city)
  HK_FAKE_S(birthday)
  HK_FAKE_S(sex)
  HK_FAKE_S(mobile)
  HK_FAKE_U(uint32_t, businessType)
  HK_FAKE_S(lastLoginDate)
  HK_FAKE_S(lastLoginIP)
  HK_FAKE_S(lastLoginArea)
  HK_FAKE_U(uint64_t, lastLoginStatus)
  void zvStat_Track_Event(const Json::Value& event) override {
    // The log gets the bare name and the payload goes to events, so the nth such entry in calls
    // belongs to events[n-1].
    Record("zvStat_Track_Event");
    events.push_back(event);
  }

  // ZVHostSkinProtocol
  HK_FAKE_S(skinIdentifier)
  GdkRGBA fontColorForKey(const std::string& key) override { return Colour("fontColorForKey:" + key); }
  GdkRGBA backgroundColorForKey(const std::string& key) override { return Colour("backgroundColorForKey:" + key); }
  GdkRGBA borderColorForKey(const std::string& key) override { return Colour("borderColorForKey:" + key); }
  HkImage imageForKeyPath(const std::string& key) override { return Record("imageForKeyPath:" + key), nullptr; }
  HkObjectPtr themeForKey(const std::string& key) override { return Record("themeForKey:" + key), nullptr; }

  // ZVHostDownloadProtocol
  HK_FAKE_U(uint64_t, currentDownloadSpeed)
  std::vector<HkObjectPtr> downloadingTasks() override {
    Record("downloadingTasks");
    return {};
  }
  // The result is null whatever the table holds; only the requested id can be checked.
  ZVDownloadTaskModelPtr makeDownloadTaskWithTaskId(uint32_t id) override {
    return Record("makeDownloadTaskWithTaskId:" + std::to_string(id)), nullptr;
  }
  void createTasks(const Json::Value& tasks, bool prompt) override {
    // Logs the element count, not the tasks: an array of two with prompt set gives
    // "createTasks:2,1".
    Record("createTasks:" + std::to_string(tasks.size()) + "," + (prompt ? "1" : "0"));
  }
  uint32_t createTaskByURL(const std::string& url, const std::string& file, bool bg, bool force) override {
    // Arguments are joined without escaping, so a comma inside the URL or file name looks like a
    // separator. Flags are written as 1 or 0, bg before force.
    Record("createTaskByURL:" + url + "," + file + "," + (bg ? "1" : "0") + "," + (force ? "1" : "0"));
    return static_cast<uint32_t>(Number("createTaskByURL"));
  }
  void stopTask(uint32_t id) override { Record("stopTask:" + std::to_string(id)); }
  int64_t deleteTask(uint32_t id, bool file, bool prompt) override {
    Record("deleteTask:" + std::to_string(id) + "," + (file ? "1" : "0") + "," + (prompt ? "1" : "0"));
    return Number("deleteTask");
  }
  void setLimitDownloadSpeed(int64_t down, int64_t up) override {
    Record("setLimitDownloadSpeed:" + std::to_string(down) + "," + std::to_string(up));
  }
  void setMaxTasks(uint32_t n) override { Record("setMaxTasks:" + std::to_string(n)); }
  int64_t downloadURL(const std::string& url, const Json::Value&) override {
    Record("downloadURL:" + url);
    return Number("downloadURL");
  }
  int64_t play(int64_t id) override { return Record("play:" + std::to_string(id)), Number("play"); }
  std::string parserVelmoraURL(const std::string& link) override {
    Record("parserVelmoraURL:" + link);
    return Text("parserVelmoraURL");
  }
  void tryAccelerateWithTaskId(uint32_t id) override { Record("tryAccelerateWithTaskId:" + std::to_string(id)); }

  // ZVHostPlatformProtocol
  HK_FAKE_S(hostVersion)
  HK_FAKE_S(systemVersion)
  HK_FAKE_S(externalPlugInsPath)
  Json::Value pluginBundles() override { return Record("pluginBundles"), answers["pluginBundles"]; }
  // Without an answer this is false, so a test that needs a reachable network has to set it.
  bool isNetworkReachable() override { return Record("isNetworkReachable"), Number("isNetworkReachable") != 0; }
  HK_FAKE_S(deviceSign)
  HK_FAKE_S(appName)
  HK_FAKE_S(deviceName)
  HK_FAKE_S(deviceModel)
  void changeClipBoardState(bool on) override { Record(std::string("changeClipBoardState:") + (on ? "1" : "0")); }
  // Touches no files and logs only how many were passed. The completion runs before this returns,
  // so calls it makes are logged after this one, and the caller must be ready for it to run
  // re-entrantly. An empty completion is skipped.
  void removeFilesAsAdmin(const std::vector<std::string>& files, Completion done) override {
    Record("removeFilesAsAdmin:" + std::to_string(files.size()));
    if (done) done(Number("removeFilesAsAdmin"));
  }
  void runCommandAsAdmin(const std::string& command, Completion done) override {
    Record("runCommandAsAdmin:" + command);
    if (done) done(Number("runCommandAsAdmin"));
  }

  // ZVHostSeekfoldProtocol
  void onSearchViewRemoved(const HkObjectPtr&) override { Record("onSearchViewRemoved"); }
  void onSearchKeywordChanged(const std::vector<std::string>& words) override {
    std::string joined;
    // The comma depends on the text so far, not on the position: {"a", ""} gives "a,", while {"",
    // "b"} gives just "b".
    for (const auto& w : words) joined += (joined.empty() ? "" : ",") + w;
    Record("onSearchKeywordChanged:" + joined);
  }
  void lookupAndSelectTask(const HkObjectPtr&) override { Record("lookupAndSelectTask"); }

  // ZVChannelProtocol
  void registe(const std::string& type, const std::shared_ptr<ZVMessageServiceAgent>& agent) override {
    Record("registe:" + type);
    agents.emplace_back(type, agent);
  }
  int32_t unregisterServiceType(const std::string& type) override {
    Record("unregisterServiceType:" + type);
    return static_cast<int32_t>(Number("unregisterServiceType"));
  }
  // Weak pointers, so the fake never prolongs an agent's life; lock() gives null once its owners
  // have let go. Entries pile up in order of registration, duplicates included, and unregistering
  // leaves them in place.
  std::vector<std::pair<std::string, std::weak_ptr<ZVMessageServiceAgent>>> agents;
#undef HK_FAKE_U
#undef HK_FAKE_S

 private:
  void Record(const std::string& call) { calls.push_back(call); }
  // Booleans count as 1 or 0 and fractions are cut, so 2.9 gives 2; null, strings and other kinds
  // give 0. A number outside the int64_t range makes asInt64 throw, which also limits the answers
  // for uint64_t operations.
  int64_t Number(const char* name) {
    const Json::Value& v = answers[name];
    return v.isNumeric() || v.isBool() ? v.asInt64() : 0;
  }
  // Only a JSON string is accepted: the number 5 answers as an empty string, not as "5".
  std::string Text(const char* name) {
    const Json::Value& v = answers[name];
    return v.isString() ? v.asString() : std::string();
  }
  // The three colour operations share the one answer "colour", whatever key is asked for; the key
  // shows up only in the log.
  GdkRGBA Colour(const std::string& call) {
    Record(call);
    GdkRGBA c{0, 0, 0, 1};
    const Json::Value& v = answers["colour"];
    // Takes exactly four elements, as red, green, blue and alpha on GdkRGBA's 0 to 1 scale: [1,
    // 0.5, 0, 1] is an opaque orange. Any other shape leaves the opaque black set above.
    if (v.isArray() && v.size() == 4)
      c = GdkRGBA{v[0].asDouble(), v[1].asDouble(), v[2].asDouble(), v[3].asDouble()};
    return c;
  }
};

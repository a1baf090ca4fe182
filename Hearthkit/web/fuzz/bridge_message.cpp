// Fuzz target: a script message's bytes through the bridge's decoder and dispatcher,
// with the fake host, a defaults store in a temporary folder and a sink that checks
// every reply: data a dictionary or null, error null or a record of a known code and a
// text, never both, and at most one reply per message.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Hearthkit/utils/PreferenceManager.h"
#include "Hearthkit/web/BridgeHandlers.h"
#include "fakes/HkFakeHost.h"

namespace {

const std::string& Folder() {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && tmp[0] != '\0' ? tmp : "/tmp") + "/hk_bridge_XXXXXX";
    if (mkdtemp(tmpl.data()) == nullptr) std::abort();
    return tmpl;
  }();
  return dir;
}

class FuzzContext : public HkBridgeContext {
 public:
  FuzzContext() : prefs_(Folder() + "/defaults.json"), host_(std::make_shared<HkFakeHost>()) {
    Json::Value keys(Json::arrayValue);
    keys.append("k");
    prefs_.setValue(keys, kHkBridgePreferenceKeysKey);
  }
  void reply(const std::string&, const Json::Value* data, const Json::Value* error) override {
    if (++replies > 1) std::abort();
    if (data != nullptr && !data->isObject()) std::abort();
    if (data != nullptr && error != nullptr) std::abort();
    if (error != nullptr) {
      if (!error->isObject() || !(*error)["code"].isInt() || !(*error)["message"].isString()) std::abort();
      const int code = (*error)["code"].asInt();
      if (code != -1 && code != -2 && code != -3 && code != -999) std::abort();
    }
  }
  bool acceptsToken(const std::optional<std::string>& token) override { return !token || *token == "t"; }
  bool pageOriginAllowed() override { return true; }
  bool originAllowed(const std::string& url) override { return url.find("example") != std::string::npos; }
  HkObjectPtr host() override { return host_; }
  HkObjectPtr sender() override { return host_; }
  int64_t openSubWindow(const Json::Value& params) override { return params["url"].isString() ? ++windows_ : -1; }
  std::optional<Json::Value> closeSubWindow(int64_t id) override {
    if (id == 1) return std::nullopt;
    Json::Value e(Json::objectValue);
    e["code"] = -3;
    e["message"] = "invalid windowId";
    return e;
  }
  std::optional<std::vector<std::string>> runOpenPanel(const HkOpenPanelRequest& r) override {
    if (r.extensions.empty()) return std::nullopt;
    return std::vector<std::string>{Folder() + "/defaults.json", Folder() + "/missing"};
  }
  void openURL(const std::string&) override {}
  PreferenceManager& defaults() override { return prefs_; }

  int replies = 0;

 private:
  PreferenceManager prefs_;
  std::shared_ptr<HkFakeHost> host_;
  int64_t windows_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static FuzzContext* context = new FuzzContext();
  context->replies = 0;
  HkHandleBridgeMessage(*context, std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}

// A plug-in as another deliverable would build one: its principal class derives from
// ZVPluginBaseController across the library boundary, reads the bundle field directly,
// and calls the host only through the host interfaces, testing the optional ones
// first. Loaded by the contract test with dlopen, as the desktop program loads plug-ins.
#include <memory>
#include <string>

#include "Hearthkit/contract/HostProtocols.h"
#include "Hearthkit/contract/ZVPluginBaseController.h"

namespace {

class TestPlugin : public ZVPluginBaseController,
                   public ZVPluginSeekfoldProtocol,
                   public ZVUserChangeSkinNotification {
 public:
  void pluginDidFinishLoadingNotification(const HkNotification& note) override {
    ZVPluginBaseController::pluginDidFinishLoadingNotification(note);
    HkObjectPtr host = hostController();
    std::string bundlePath = _bundle ? _bundle->bundlePath() : "(none)";
    if (auto* ui = dynamic_cast<ZVHostUIProtocol*>(host.get()))
      ui->selectPageByIdentifer(identifier().value_or("(none)") + "@" + bundlePath, note.userInfo);
    Json::Value event(Json::objectValue);
    event["note"] = note.name;
    if (auto* track = dynamic_cast<ZVHostStatTrackEvent*>(host.get())) track->zvStat_Track_Event(event);
    if (auto* stat = dynamic_cast<ZVHostDataStatInterface*>(host.get()))
      stat->dataStatInterface("loaded", "", "", event, true);
  }
  void userChangeSkinNotification(const HkNotification&) override {
    if (auto* skin = dynamic_cast<ZVHostSkinProtocol*>(hostController().get())) skin->skinIdentifier();
  }
  HkViewControllerPtr seekfoldViewController() override { return nullptr; }
  void updateSearchingResults(const Json::Value& results) override {
    if (auto* seek = dynamic_cast<ZVHostSeekfoldProtocol*>(hostController().get()))
      seek->onSearchKeywordChanged({"results", std::to_string(results.size())});
  }
};

}  // namespace

// The plug-in's entry point: makes its principal object.
extern "C" __attribute__((visibility("default"))) void HkTestPluginPrincipal(HkObjectPtr* out) {
  *out = std::make_shared<TestPlugin>();
}

#include "Hearthkit/contract/ZVPluginBaseController.h"

ZVPluginBaseController::ZVPluginBaseController() = default;
ZVPluginBaseController::~ZVPluginBaseController() = default;

void ZVPluginBaseController::registeHostController(const HkObjectPtr& host, const HkBundlePtr& bundle) {
  _hostController = host;
  _bundle = bundle;
}

HkObjectPtr ZVPluginBaseController::hostController() { return _hostController.lock(); }

std::optional<std::string> ZVPluginBaseController::identifier() {
  if (!_bundle) return std::nullopt;
  return _bundle->bundleIdentifier();
}

uint8_t ZVPluginBaseController::priority() { return 254; }

void ZVPluginBaseController::pluginDidFinishLoadingNotification(const HkNotification&) {}

void ZVPluginBaseController::userLoginStatusDidChangedNotification(const HkNotification&) {}

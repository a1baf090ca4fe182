// ZVPluginBaseController: the base class of every plug-in's principal object. It
// answers the setup operations and the two notification operations every plug-in
// has (both do nothing; a subclass overrides them and calls up first). It does not
// answer userChangeSkinNotification or reachabilityStatusDidChangeNotification: a
// subclass that wants them adds those interfaces. Main thread only; no lock.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "Hearthkit/contract/PluginProtocols.h"

class HK_EXPORT ZVPluginBaseController : public virtual ZVPluginSetupProtocol,
                                         public virtual ZVPluginSetupHostController,
                                         public virtual ZVPluginNotificationProtocol,
                                         public virtual ZVPluginDidFinishLoadingNotification,
                                         public virtual ZVUserLoginStatusDidChangedNotification {
 public:
  ZVPluginBaseController();
  ~ZVPluginBaseController() override;

  void registeHostController(const HkObjectPtr& host, const HkBundlePtr& bundle) override;
  HkObjectPtr hostController() override;
  std::optional<std::string> identifier() override;
  // Always 254.
  uint8_t priority() override;
  void pluginDidFinishLoadingNotification(const HkNotification& note) override;
  void userLoginStatusDidChangedNotification(const HkNotification& note) override;

 protected:
  // The host, not owned: reads back empty once the host object is gone.
  std::weak_ptr<HkObject> _hostController;
  // The plug-in's own bundle; subclasses read it directly.
  HkBundlePtr _bundle;
};

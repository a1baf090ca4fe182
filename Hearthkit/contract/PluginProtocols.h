// The plug-in side of the contract between the desktop program (the host) and the
// plug-ins it loads into its process. The host makes each plug-in's principal object,
// calls registeHostController first, then the notification operations the object
// answers. All calls, both ways, are made on the main thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Hearthkit/contract/HkBundle.h"
#include "Hearthkit/contract/HkObject.h"

class HK_EXPORT ZVPluginSetupProtocol : public virtual HkObject {
 public:
  // Stores the host without owning it and the bundle owning it; empty values too.
  virtual void registeHostController(const HkObjectPtr& host, const HkBundlePtr& bundle) = 0;
  virtual uint8_t priority() = 0;
  // The bundle's identifier; nullopt without a bundle or identifier.
  virtual std::optional<std::string> identifier() = 0;
};

// Optional part of ZVPluginSetupProtocol.
class HK_EXPORT ZVPluginSetupHostController : public virtual HkObject {
 public:
  // The registered host, or empty when none was registered or it is gone.
  virtual HkObjectPtr hostController() = 0;
};

// All of its operations are optional, each an interface of its own below.
class HK_EXPORT ZVPluginNotificationProtocol : public virtual HkObject {};

class HK_EXPORT ZVPluginDidFinishLoadingNotification : public virtual HkObject {
 public:
  virtual void pluginDidFinishLoadingNotification(const HkNotification& note) = 0;
};
class HK_EXPORT ZVUserLoginStatusDidChangedNotification : public virtual HkObject {
 public:
  virtual void userLoginStatusDidChangedNotification(const HkNotification& note) = 0;
};
class HK_EXPORT ZVUserChangeSkinNotification : public virtual HkObject {
 public:
  virtual void userChangeSkinNotification(const HkNotification& note) = 0;
};
class HK_EXPORT ZVReachabilityStatusDidChangeNotification : public virtual HkObject {
 public:
  virtual void reachabilityStatusDidChangeNotification(const HkNotification& note) = 0;
};

class ZVDownloadTaskModel;

// The acceleration trial plug-in's principal object.
class HK_EXPORT ZVPluginSpurlaneProtocol : public virtual ZVPluginSetupProtocol,
                                           public virtual ZVPluginNotificationProtocol {
 public:
  virtual HkViewControllerPtr viewController() = 0;
  virtual GtkWidget* spurlaneView() = 0;
  virtual GtkWidget* topTipsView() = 0;
  virtual void setSpurlaneViewBytask(const HkObjectPtr& task) = 0;
  virtual void startTryHighSpeed(const HkObjectPtr& task) = 0;
  virtual void startAllVipHighSpeed(const Json::Value& tasks, const std::string& from) = 0;
  virtual void setState(int64_t state, const std::shared_ptr<ZVDownloadTaskModel>& forLocalTask) = 0;
  virtual void refreshTaskAcclerateStatus(const HkObjectPtr& task) = 0;
};

// The search plug-in's principal object.
class HK_EXPORT ZVPluginSeekfoldProtocol : public virtual ZVPluginSetupProtocol,
                                           public virtual ZVPluginNotificationProtocol {
 public:
  virtual HkViewControllerPtr seekfoldViewController() = 0;
  virtual void updateSearchingResults(const Json::Value& results) = 0;
};

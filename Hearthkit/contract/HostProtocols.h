// The host side of the plug-in contract: what the desktop program answers to the
// plug-ins and to Hearthkit's own web view controller, the message channel, and the
// task objects the host hands out. The host implements these; Hearthkit declares them.
// Operation names keep the program's historical spellings (registe, Identifer,
// revealInFinder...). Optional operations are interfaces of their own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Hearthkit/contract/HkObject.h"

class HK_EXPORT ZVHostUIProtocol : public virtual HkObject {
 public:
  virtual GtkWindow* mainWindow() = 0;
  virtual void showLoginWindow(const HkObjectPtr& sender) = 0;
  virtual void selectPageByIdentifer(const std::string& page, const Json::Value& userInfo) = 0;
  virtual void processTaskById(uint64_t taskId, const std::string& action) = 0;
  virtual void showNewTaskPanel() = 0;
  virtual std::string selectedPageIdentifier() = 0;
  virtual void showPaymentWith(const Json::Value& info) = 0;
};

// The signed-in user, 31 read-only properties in their declared order.
class HK_EXPORT ZVHostUserInfoProtocol : public virtual HkObject {
 public:
  virtual uint64_t loginStatus() = 0;
  virtual bool isVip() = 0;
  virtual bool isYear() = 0;
  virtual uint64_t userId() = 0;
  virtual uint64_t userNewNo() = 0;
  virtual uint8_t userType() = 0;
  virtual uint8_t vipRank() = 0;
  virtual uint8_t userRank() = 0;
  virtual uint8_t vasType() = 0;
  virtual uint8_t vipStatus() = 0;
  virtual uint64_t growValue() = 0;
  virtual uint32_t dayGrowValue() = 0;
  virtual std::string loginKey() = 0;
  virtual std::string jumpKey() = 0;
  virtual std::string nickName() = 0;
  virtual std::string userName() = 0;
  virtual std::string sessionId() = 0;
  virtual std::string peerId() = 0;
  virtual std::string expireDate() = 0;
  virtual std::string imageURL() = 0;
  virtual std::string country() = 0;
  virtual std::string province() = 0;
  virtual std::string city() = 0;
  virtual std::string birthday() = 0;
  virtual std::string sex() = 0;
  virtual std::string mobile() = 0;
  virtual uint32_t businessType() = 0;
  virtual std::string lastLoginDate() = 0;
  virtual std::string lastLoginIP() = 0;
  virtual std::string lastLoginArea() = 0;
  virtual uint64_t lastLoginStatus() = 0;
};

// Optional parts of ZVHostUserInfoProtocol: usage events for the host's statistics.
class HK_EXPORT ZVHostDataStatInterface : public virtual HkObject {
 public:
  virtual void dataStatInterface(const std::string& name, const std::string& attr1, const std::string& attr2,
                                 const Json::Value& dic, bool flag) = 0;
};
class HK_EXPORT ZVHostStatTrackEvent : public virtual HkObject {
 public:
  virtual void zvStat_Track_Event(const Json::Value& event) = 0;
};

class HK_EXPORT ZVHostSkinProtocol : public virtual HkObject {
 public:
  virtual std::string skinIdentifier() = 0;
  virtual GdkRGBA fontColorForKey(const std::string& key) = 0;
  virtual GdkRGBA backgroundColorForKey(const std::string& key) = 0;
  virtual GdkRGBA borderColorForKey(const std::string& key) = 0;
  virtual HkImage imageForKeyPath(const std::string& keyPath) = 0;
  virtual HkObjectPtr themeForKey(const std::string& key) = 0;
};

class ZVDownloadTaskModel;
using ZVDownloadTaskModelPtr = std::shared_ptr<ZVDownloadTaskModel>;

class HK_EXPORT ZVHostDownloadProtocol : public virtual HkObject {
 public:
  virtual uint64_t currentDownloadSpeed() = 0;
  virtual std::vector<HkObjectPtr> downloadingTasks() = 0;
  virtual ZVDownloadTaskModelPtr makeDownloadTaskWithTaskId(uint32_t taskId) = 0;
  virtual void createTasks(const Json::Value& tasks, bool prompt) = 0;
  virtual uint32_t createTaskByURL(const std::string& url, const std::string& saveToFile, bool background,
                                   bool force) = 0;
  virtual void stopTask(uint32_t taskId) = 0;
  // 0 for success.
  virtual int64_t deleteTask(uint32_t taskId, bool deleteFile, bool prompt) = 0;
  virtual void setLimitDownloadSpeed(int64_t downloadSpeed, int64_t uploadSpeed) = 0;
  virtual void setMaxTasks(uint32_t maxTasks) = 0;
  virtual int64_t downloadURL(const std::string& url, const Json::Value& options) = 0;
  virtual int64_t play(int64_t taskId) = 0;
  // Resolves a link of the product's own scheme.
  virtual std::string parserVelmoraURL(const std::string& link) = 0;
  virtual void tryAccelerateWithTaskId(uint32_t taskId) = 0;
};

class HK_EXPORT ZVHostPlatformProtocol : public virtual HkObject {
 public:
  using Completion = std::function<void(int64_t result)>;
  virtual std::string hostVersion() = 0;
  virtual std::string systemVersion() = 0;
  virtual std::string externalPlugInsPath() = 0;
  virtual Json::Value pluginBundles() = 0;
  virtual bool isNetworkReachable() = 0;
  virtual std::string deviceSign() = 0;
  virtual std::string appName() = 0;
  virtual std::string deviceName() = 0;
  virtual std::string deviceModel() = 0;
  virtual void changeClipBoardState(bool on) = 0;
  virtual void removeFilesAsAdmin(const std::vector<std::string>& files, Completion withBlock) = 0;
  virtual void runCommandAsAdmin(const std::string& command, Completion withBlock) = 0;
};

// Called by the search plug-in.
class HK_EXPORT ZVHostSeekfoldProtocol : public virtual HkObject {
 public:
  virtual void onSearchViewRemoved(const HkObjectPtr& view) = 0;
  virtual void onSearchKeywordChanged(const std::vector<std::string>& keywords) = 0;
  virtual void lookupAndSelectTask(const HkObjectPtr& task) = 0;
};

// Answered by whoever registers with the host's message channel. Each message is an
// object keyed by the MSKey texts.
class HK_EXPORT ZVMessageServiceAgent : public virtual HkObject {
 public:
  virtual void serviceType(const std::string& serviceType, const Json::Value& didReceivedMessage) = 0;
};

// The host's message channel; the delegate is the agent that receives the messages.
class HK_EXPORT ZVChannelProtocol : public virtual HkObject {
 public:
  virtual void registe(const std::string& serviceType, const std::shared_ptr<ZVMessageServiceAgent>& delegate) = 0;
  virtual int32_t unregisterServiceType(const std::string& serviceType) = 0;
};

// The task objects the host hands to plug-ins; properties in their declared order.
class HK_EXPORT ZVDownloadTaskModel : public virtual HkObject {
 public:
  virtual std::string vipAccelerateTitle() = 0;
  virtual void setVipAccelerateTitle(const std::string& title) = 0;
  virtual HkImage taskTypeImg() = 0;
  virtual std::string taskName() = 0;
  virtual std::string taskDir() = 0;
  virtual std::string speedDes() = 0;
  virtual uint64_t taskid() = 0;
  virtual uint64_t speed() = 0;
  virtual uint64_t countOfComment() = 0;
  virtual std::string cid() = 0;
  virtual std::string gcid() = 0;
  virtual std::string url() = 0;
  virtual std::string referUrl() = 0;
  virtual std::string infohash() = 0;
  virtual Json::Value subTaskInfos() = 0;
  virtual int64_t taskType() = 0;
  virtual int64_t taskState() = 0;
  virtual uint64_t failedCode() = 0;
  virtual uint64_t fileSize() = 0;
  virtual uint64_t downloadedSize() = 0;
  virtual uint64_t progress() = 0;
  virtual bool isFavoriteTask() = 0;
  virtual void setIsFavoriteTask(bool favorite) = 0;
  virtual bool isInRecycle() = 0;
  virtual bool canRevealInFinder() = 0;
  virtual bool canStart() = 0;
  virtual bool canStop() = 0;
  virtual bool canVod() = 0;
  virtual bool isTaskFaildNotAllowDownload() = 0;
  virtual int64_t createdTime() = 0;
  virtual int64_t finishedTime() = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void recover() = 0;
  virtual void refresh() = 0;
  virtual bool openFile() = 0;
  virtual bool revealInFinder() = 0;
  virtual void updateSubFileInfos() = 0;
  virtual void updateBtTaskNeedDownloadFileIndexes() = 0;
};

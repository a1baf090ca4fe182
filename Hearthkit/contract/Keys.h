// The key catalogues: the texts of the dictionaries that cross between the desktop
// program and the download service (DSKey), the keys of the messages the program's
// message channel hands to plug-ins (MSKey), and the global LoginSource.
// Each key is an exported constant whose text is its own name; the service carries
// the same texts itself (it does not link Hearthkit), so the texts, misspellings
// ("Donwload") included, are the contract between the two sides.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Hearthkit/HkExport.h"

// Every DSKey in declaration order, by family.
#define HK_DSKEY_LIST(X) \
  /* context */ \
  X(DSKeyContextAppVersion) \
  X(DSKeyContextConfigPath) \
  X(DSKeyContextPeerId) \
  X(DSKeyContextDownloadPath) \
  /* user information */ \
  X(DSKeyUserInfoJumpKey) \
  X(DSKeyUserInfoSessionId) \
  X(DSKeyUserInfoUserId) \
  X(DSKeyUserInfoVipLevel) \
  X(DSKeyUserInfoVipType) \
  /* task information */ \
  X(DSKeyTaskInfoTaskId) \
  X(DSKeyTaskInfoTaskState) \
  X(DSKeyTaskInfoTaskType) \
  X(DSKeyTaskInfoFileName) \
  X(DSKeyTaskInfoFilePath) \
  X(DSKeyTaskInfoFileSize) \
  X(DSKeyTaskInfoDownloadDataSize) \
  X(DSKeyTaskInfoAllDonwloadSpeed) \
  X(DSKeyTaskInfoErrorCode) \
  X(DSKeyTaskInfoStartTime) \
  X(DSKeyTaskInfoFinishedTime) \
  X(DSKeyTaskInfoIsDeleted) \
  X(DSKeyTaskInfoSubTaskCount) \
  X(DSKeyTaskInfoTaskFlag) \
  X(DSKeyTaskInfoGCID) \
  X(DSKeyTaskInfoCID) \
  X(DSKeyTaskInfoSubFileIsSelect) \
  X(DSKeyTaskInfoVodURL) \
  X(DSKeyTaskInfoRefURL) \
  X(DSKeyTaskInfoURL) \
  X(DSKeyTaskInfoTorrentHash) \
  X(DSKeyTaskInfoTorrentPath) \
  /* member acceleration */ \
  X(DSKeySpurlaneInfoState) \
  X(DSKeySpurlaneInfoDownloadDataSize) \
  X(DSKeySpurlaneInfoDonwloadSpeed) \
  /* task creation */ \
  X(DSKeyCreateTaskType) \
  X(DSKeyCreateTaskSource) \
  X(DSKeyCreateTaskFilePath) \
  X(DSKeyCreateTaskFileName) \
  X(DSKeyCreateTaskURL) \
  X(DSKeyCreateTaskRefURL) \
  X(DSKeyCreateTaskSeedPath) \
  X(DSKeyCreateTaskBTFileIndexList) \
  X(DSKeyCreateTaskUserData) \
  /* group creation */ \
  X(DSKeyCreateGroupTaskName) \
  X(DSKeyCreateGroupTaskPath) \
  X(DSKeyCreateGroupTasks) \
  X(DSKeyCreateGroupTaskIds) \
  /* torrent */ \
  X(DSKeyTorrentHash) \
  X(DSKeyTorrentBaseFolder) \
  X(DSKeyTorrentTotalSize) \
  X(DSKeyTorrentSubFileCount) \
  X(DSKeyTorrentSubFiles) \
  X(DSKeyTorrentSubFileIndex) \
  X(DSKeyTorrentSubFileOffset) \
  X(DSKeyTorrentSubFileName) \
  X(DSKeyTorrentSubFileSize) \
  X(DSKeyTorrentSubFileDownloadedSize) \
  X(DSKeyTorrentSubFileIsSelect)

// Every MSKey in declaration order.
#define HK_MSKEY_LIST(X) \
  X(MSKeyDataType) \
  X(MSKeyMsgSeqId) \
  X(MSKeyMsgType) \
  X(MSKeyServiceType) \
  X(MSKeyEntityData)

#define HK_KEY_DECLARE(name) HK_EXPORT extern const char* const name;
HK_DSKEY_LIST(HK_KEY_DECLARE)
HK_MSKEY_LIST(HK_KEY_DECLARE)
#undef HK_KEY_DECLARE

inline constexpr size_t kHkDSKeyCount = 58;
inline constexpr size_t kHkMSKeyCount = 5;
// The catalogues as arrays, in declaration order; each entry is the constant itself.
HK_EXPORT extern const char* const kHkDSKeyCatalogue[kHkDSKeyCount];
HK_EXPORT extern const char* const kHkMSKeyCatalogue[kHkMSKeyCount];

// A word-sized global, zero at start, that the users of the framework may keep a
// login source in; nothing in Hearthkit reads or writes it.
HK_EXPORT extern int64_t LoginSource;

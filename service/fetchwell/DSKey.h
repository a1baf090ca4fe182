// DSKey: the dictionary keys of the service socket, shared character for character
// by the service and its clients. Each key's text is its own name; the misspellings
// ("Donwload", "Seletion" in the selectors) are part of what both sides agree on.
// Header only, so a client uses the texts without linking the service.
#pragma once

#include <cstddef>

// X-list of every key in declaration order, by family.
#define FW_DSKEY_LIST(X) \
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

// Internal linkage (constexpr, not inline): a client program also links Hearthkit,
// which exports constants of the same names (pointers to the same texts). External
// names here would take the place of those for the whole program.
#define FW_DSKEY_DEFINE(name) constexpr char name[] = #name;
FW_DSKEY_LIST(FW_DSKEY_DEFINE)
#undef FW_DSKEY_DEFINE

// Every key, in declaration order.
#define FW_DSKEY_ENTRY(name) name,
constexpr const char* kDSKeyAll[] = {FW_DSKEY_LIST(FW_DSKEY_ENTRY)};
#undef FW_DSKEY_ENTRY
inline constexpr size_t kDSKeyCount = sizeof(kDSKeyAll) / sizeof(kDSKeyAll[0]);

// Beside the catalogue, as the file-size answer's "url" and "filesize": while a running
// task waits on its origin's last failure (DSKeyTaskInfoErrorCode), its information
// dictionary also holds the ms left of that wait, until the origin's next try or the
// task's time-out, whichever comes first (unsigned 64-bit). Absent otherwise, so a
// client that knows only the catalogue reads the dictionary as before.
inline constexpr char kTaskInfoWaitLeftMs[] = "wait_left_ms";
// Likewise "file_missing" (true): the task layer found a finished task's file gone. The
// state stays as the catalogue's rule reports it (3 for a whole file), so a client that
// knows only the catalogue reads the task as before.
inline constexpr char kTaskInfoFileMissing[] = "file_missing";

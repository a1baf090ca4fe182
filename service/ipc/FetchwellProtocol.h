// The service's interface on the socket: the 32 selectors of FetchwellProtocol with
// their argument kinds, and the two events of DownloadHostAgent. The service declares
// its methods from this table and the client library calls by it, so both sides
// spell every selector the same way (the odd spellings "getVersionwithReply:",
// "Seletion" and "Mutiple" included).
//
// Every call is answered. Results are an array: a code (signed 32-bit) first for the
// commands; one value (dictionary, array or null) for the queries. uninitTAVM, a
// one-way message in the original interface, answers an empty array once done.
#pragma once

#include <cstddef>
#include <vector>

#include "service/ipc/IpcServer.h"

namespace fwipc {

struct FetchwellSelector {
  const char* name;
  std::vector<IpcArg> args;
};

// Selector names, one constant each.
inline constexpr char kSelInitTAVM[] = "initTAVM:withReply:";
inline constexpr char kSelUninitTAVM[] = "uninitTAVM";
inline constexpr char kSelGetVersion[] = "getVersionwithReply:";
inline constexpr char kSelSetMaxSpeed[] = "setMaxDownloadSpeed:maxUploadSpeed:withReply:";
inline constexpr char kSelSetMaxTasks[] = "setMaxTasks:withReply:";
inline constexpr char kSelSetUserInfo[] = "setUserInfo:withReply:";
inline constexpr char kSelResumeTasks[] = "resumeTasks:withReply:";
inline constexpr char kSelPauseTasks[] = "pauseTasks:withReply:";
inline constexpr char kSelRecoverTasks[] = "recoverTasks:withReply:";
inline constexpr char kSelTrashTasks[] = "trashTasks:withReply:";
inline constexpr char kSelDestroyTasks[] = "destroyTasks:shouldRemoveFile:withReply:";
inline constexpr char kSelUpdateTask[] = "updateTask:flag:withReply:";
inline constexpr char kSelRenameTask[] = "renameTask:newName:withReply:";
inline constexpr char kSelCreateTask[] = "createTask:withReply:";
inline constexpr char kSelCreateGroupTask[] = "createGroupTask:withReply:";
inline constexpr char kSelCombineGroupTask[] = "combineGroupTask:withReply:";
inline constexpr char kSelChangeGroupSelection[] = "changeGroupTaskSeletion:subTaskList:withReply:";
inline constexpr char kSelShouldTryVip[] = "shouldTryVipAccelerate:withReply:";
inline constexpr char kSelVipTry[] = "vipTryAccelerate:withReply:";
inline constexpr char kSelVipRestartTry[] = "vipRestartTryAccelerate:withReply:";
inline constexpr char kSelVipStopTry[] = "vipStopTryAccelerate:withReply:";
inline constexpr char kSelVipStart[] = "vipStartAccelerate:withReply:";
inline constexpr char kSelVipStop[] = "vipStopAccelerate:withReply:";
inline constexpr char kSelGetFileSize[] = "getFileSizeFrom:withReply:";
inline constexpr char kSelGetAllTasksInfo[] = "getAllTasksInfo:";
inline constexpr char kSelGetTaskInfo[] = "getTaskInfo:withReply:";
inline constexpr char kSelGetMultipleTaskInfo[] = "getMutipleTaskInfo:withReply:";
inline constexpr char kSelGetGroupTaskInfo[] = "getGroupTaskInfo:withReply:";
inline constexpr char kSelGetSubTaskPlayURLs[] = "getSubTaskPlayURLs:subTaskIds:withReply:";
inline constexpr char kSelGetTorrentInfo[] = "getTorrentInfo:withReply:";
inline constexpr char kSelGetAllBTSubFileInfo[] = "getAllBTSubFileInfo:withReply:";
inline constexpr char kSelChangeBTSelection[] = "changeBTTaskSeletion:indexList:withReply:";
// The task list in pages, for lists whose whole answer would not fit in one frame:
// the information dictionaries of the tasks whose ids follow the given id, in
// ascending id order, at most count of them and at most kTasksInfoPageBytes of wire
// form (at least one task); an empty array past the last task; null before init. A
// client asks from 0 and then from the last id it got until a page comes back empty.
inline constexpr char kSelGetTasksInfoAfter[] = "getTasksInfoAfter:count:withReply:";
inline constexpr size_t kTasksInfoPageBytes = 1u << 20;

// Events the service sends every client: one argument, the dictionary.
inline constexpr char kEvtTaskStateChange[] = "onTaskStateChange:";
inline constexpr char kEvtFileNameChange[] = "onFileNameChange:";

// Keys of the file-size answer, the one dictionary not keyed by DSKey texts.
inline constexpr char kFileSizeKeyUrl[] = "url";
inline constexpr char kFileSizeKeySize[] = "filesize";
// Where the size came from: "query hub", "origin" (the hub had none, the origin's
// server told it) or "none" (neither did).
inline constexpr char kFileSizeKeySource[] = "source";

// The 32 selectors in declaration order, then the list in pages, with the kinds of
// their arguments. Task ids
// and the numbers of id arrays are unsigned 32-bit; group ids and play-URL indexes
// may use 64 bits.
inline const std::vector<FetchwellSelector>& FetchwellSelectors() {
  using A = IpcArg;
  static const std::vector<FetchwellSelector> table = {
      {kSelInitTAVM, {A::kDict}},
      {kSelUninitTAVM, {}},
      {kSelGetVersion, {}},
      {kSelSetMaxSpeed, {A::kI64, A::kI64}},
      {kSelSetMaxTasks, {A::kU32}},
      {kSelSetUserInfo, {A::kDictOrNull}},
      {kSelResumeTasks, {A::kArrayU32}},
      {kSelPauseTasks, {A::kArrayU32}},
      {kSelRecoverTasks, {A::kArrayU32}},
      {kSelTrashTasks, {A::kArrayU32}},
      {kSelDestroyTasks, {A::kArrayU32, A::kBool}},
      {kSelUpdateTask, {A::kU32, A::kU32}},
      {kSelRenameTask, {A::kU32, A::kString}},
      {kSelCreateTask, {A::kDict}},
      {kSelCreateGroupTask, {A::kDict}},
      {kSelCombineGroupTask, {A::kDict}},
      {kSelChangeGroupSelection, {A::kU64, A::kArrayU32}},
      {kSelShouldTryVip, {A::kU32}},
      {kSelVipTry, {A::kU32}},
      {kSelVipRestartTry, {A::kU32}},
      {kSelVipStopTry, {A::kU32}},
      {kSelVipStart, {A::kU32}},
      {kSelVipStop, {A::kU32}},
      {kSelGetFileSize, {A::kString}},
      {kSelGetAllTasksInfo, {}},
      {kSelGetTaskInfo, {A::kU32}},
      {kSelGetMultipleTaskInfo, {A::kArrayU32}},
      {kSelGetGroupTaskInfo, {A::kU64}},
      {kSelGetSubTaskPlayURLs, {A::kU32, A::kArrayU64}},
      {kSelGetTorrentInfo, {A::kString}},
      {kSelGetAllBTSubFileInfo, {A::kU32}},
      {kSelChangeBTSelection, {A::kU32, A::kArrayU32}},
      {kSelGetTasksInfoAfter, {A::kU32, A::kU32}},
  };
  return table;
}

// The argument kinds of a selector; nullptr for a name not in the table.
inline const std::vector<IpcArg>* FetchwellSelectorArgs(const char* name) {
  for (const FetchwellSelector& s : FetchwellSelectors())
    if (std::string(s.name) == name) return &s.args;
  return nullptr;
}

}  // namespace fwipc

// Task: the abstract engine task. Every download the engine runs is an object of a
// class derived from it, owned by the task manager and driven on the download thread
// (nothing here is locked).
//
// The base holds what every kind shares: its ids, status and figures, the URL
// quick-info record, the path and file name with their checks, the data-buffer
// allocator under the speed limiter and the thread's task memory budget, prefetch and
// create mode, and the task's index info. Its virtual operations answer "not
// supported" (111057 or 9121) or "done, nothing to do" (9000) unless a kind
// implements them; the pure ones every concrete kind implements.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/task_manager/IVodDataListener.h"
#include "engine/task_manager/TaskCreateMode.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "engine/task_manager/TaskTypes.h"
#include "engine/task_manager/TaskUrlQuickInfo.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class GetDataListener;
class ISessionListener;
class P2pUploadPipe;
struct P2PResourceInfo;
struct TAG_DCDN_PARAM;
struct TAG_DOWNLOAD_HEADER;
struct TAG_ZV_TASK_CHECK_INFO;
struct TAG_ZV_TASK_INFO_EEX;
struct TAG_ZV_TASK_INFO_EX;
enum _HIGH_SPEED_CHANNEL_STATE : int32_t;
enum RES_USE_STRATEGY : int32_t;

class Task : public IDataMemoryManager, public IVodDataListener {
 public:
  // The longest file name, path component and path plus name, in bytes.
  static constexpr size_t kMaxFileName = 255;
  static constexpr size_t kMaxPathComponent = 256;  // counted from the slash before it
  static constexpr size_t kMaxFullPath = 1023;

  // Fields at their start values; asks the statistics module for the report id of
  // the kind (0 for kinds 0 and 11).
  explicit Task(_ZV_TASK_TYPE type);
  ~Task() override;
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;

  // ---- IDataMemoryManager ----
  // False when a download limit leaves less than length this second, or the task
  // holds too much memory.
  bool CanAllocDataBuffer(uint32_t length) override;
  // Download data (force 0) counts against the speed limiter's budget: 111031 when it
  // has not length left. Forced buffers are granted past both and not counted.
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char* file, int32_t line) override;
  void ReturnDataBudget(uint32_t bytes) override;

  // ---- Virtual operations ----
  // The name, content type and size the origin proposed: 0 (not downloading) or 1
  // (pending) with nothing filled, else the quick-info state with the values.
  virtual int32_t GetUrlQuickInfo(std::string& name, std::string& content_type, int64_t& size);
  virtual int32_t GetTaskStatus() { return m_status; }
  virtual void SetDownloadTaskOrigin(const std::string& origin) = 0;
  virtual int32_t SetFileNameLater(const char* name, uint32_t length) = 0;
  virtual int32_t SetTaskTmState(uint32_t state, int32_t flag);
  virtual int32_t SetTaskPqState(_HIGH_SPEED_CHANNEL_STATE state, int32_t flag);
  virtual int32_t StartDcdn(TAG_DCDN_PARAM* param, int32_t flag);
  virtual int32_t StopDcdn(int32_t flag);
  virtual int32_t SwitchOriginToAllResDownload() = 0;
  virtual int32_t AddServerResource(std::string url, std::string ref_url, std::string cookie, uint32_t res_type,
                                    RES_USE_STRATEGY strategy, int32_t flag);
  virtual int32_t AddPeerResource(P2PResourceInfo* peer, uint32_t come_from, uint64_t value, std::string text1,
                                  std::string text2, int32_t flag);
  virtual int32_t AddBatchDcdnPeerRes(int32_t flag, uint64_t value, std::vector<P2PResourceInfo*> peers);
  virtual int32_t RemoveSpecialResources(uint32_t mask, int32_t flag);
  virtual int32_t GetTaskInfo(TAG_ZV_TASK_INFO_EX* info) = 0;
  virtual int32_t GetTaskInfoEx(TAG_ZV_TASK_INFO_EEX* info);
  virtual int32_t GetTaskCheckInfo(TAG_ZV_TASK_CHECK_INFO* info);
  virtual uint64_t GetTaskDownLoadSpeed() { return 0; }
  virtual int32_t RequeryIndex() = 0;
  virtual int32_t StopTask(uint32_t reason) = 0;
  virtual int32_t RemoveTaskCfg();
  // 9124 when the task already has a path or a name; else the prefetch flag.
  virtual int32_t EnterPrefetchMode();
  virtual int32_t StartTask() = 0;
  // Settings "P2P" / "data_buffer_count" (192) and "data_buffer_size" (6 MiB), read
  // on every call.
  virtual uint32_t GetDataBufferCount();
  virtual uint64_t GetDataBufferSize();
  // Mode 2 sets the prefetch flag and stores mode 0.
  virtual void SetCreateMode(uint32_t mode);
  virtual uint32_t& GetReportId() { return m_reportId; }
  virtual int32_t InitManager() = 0;
  virtual int32_t UnInitManager() = 0;
  virtual int32_t GetHttpHeadersInfo(uint32_t index, TAG_DOWNLOAD_HEADER* header);
  virtual int32_t GetGcid(std::string& gcid);
  virtual int32_t GetDataWithRange(GetDataListener* listener, const range& r, char** buffer);
  virtual void CancelReadFileDataMsg(GetDataListener* listener);
  virtual int32_t GetCheckedRangeQueue(RangeQueue& ranges) const;
  virtual int32_t GetDownloadRangeInfo(std::string& info);
  virtual int32_t GetInfoForVodTask(RangeQueue& received, RangeQueue& checked, int64_t& size) const;
  int32_t DoSessionDownload(ISessionListener* session) override;
  int32_t OnSessionUninit(ISessionListener* session) override;
  // While downloading, marks that a download limit was in force.
  virtual void RecordLimitSpeed();

  // ---- Path and name ----
  // Set once; a later call answers 9000 and changes nothing. 9126 for a component
  // over 255 bytes, 9127 when path and name exceed 1023 bytes, 9112 for a NUL or a
  // "." or ".." component (the path names a folder, never a way out of it).
  int32_t SetPath(const std::string& path);
  // Set once, as SetPath. 9125 over 255 bytes, 9127 as above, 9112 for ".", "..", a
  // name holding "/" or NUL or a control byte (torrent names reach here as given).
  int32_t SetFileName(const std::string& name);
  // "idle", "downloading", "success", "failure", "stop"; "" for other values.
  static std::string GetTaskStatusName(uint32_t status);
  // The report-id name of a kind: "P2spTaskStat", "CidTaskStat", ...; "" for kinds
  // without statistics (0, 11 and values naming no kind).
  static std::string GetReportIdName(int32_t type);

  // ---- Fields the task manager and the kinds read ----
  uint64_t GetTaskId() const { return m_taskId; }
  void SetTaskId(uint64_t id) { m_taskId = id; }
  void SetAppSeqId(uint32_t id) { m_appSeqId = id; }
  uint32_t GetAppSeqId() const { return m_appSeqId; }
  _ZV_TASK_TYPE GetTaskType() const { return m_taskType; }
  uint32_t GetCreateMode() const { return m_createMode; }
  bool IsPrefetch() const { return m_prefetch != 0; }
  const std::string& GetFileName() const { return m_fileName; }
  const std::string& GetPath() const { return m_path; }
  int32_t GetErrorCode() const { return m_errorCode; }
  bool IsLimitSpeedRecorded() const { return m_limitSpeed != 0; }
  uint32_t GetAllocCount() const { return m_allocCount; }
  uint32_t GetAllocFailCount() const { return m_allocFailCount; }
  TaskIndexInfo& IndexInfo() { return m_indexInfo; }
  // Set by the task manager: StartTask's mode 1, SetAllowUseResource, SetTaskUid.
  void SetStartMode(bool mode1) { m_startMode = mode1 ? 1 : 0; }
  bool GetStartMode() const { return m_startMode != 0; }
  void SetAllowUseResource(uint32_t mask) { m_allowedResourceMask = mask; }
  uint32_t GetAllowUseResource() const { return m_allowedResourceMask; }
  void SetTaskUid(uint32_t uid) { m_userId = uid; }
  uint32_t GetTaskUid() const { return m_userId; }
  TaskUrlQuickInfo& UrlQuickInfo() { return m_urlQuickInfo; }
  // The peer-upload side's sets: the upload pipes reading this task's data (each with
  // its pipe id) and the ids of the peers they serve. The upload registry fills and
  // empties them; the task closes the pipes when it stops.
  std::map<P2pUploadPipe*, uint64_t>& UploadPipes() { return m_uploadPipes; }
  std::set<std::string>& UploadPeers() { return m_uploadPeers; }

 protected:
  uint64_t m_taskId = 0;     // given by the task manager, 0 before
  uint32_t m_reportId = 0;   // statistics report id of the task
  uint32_t m_appSeqId = 0;   // from the create record ("AppSeqId")
  int32_t m_status = ZV_TASK_STATUS_IDLE;
  int32_t m_errorCode = 0;   // the finish result; 0 when none
  uint64_t m_fileSize = 0;   // refreshed by the kind's tick from its data manager
  uint64_t m_recvBytes = 0;
  uint64_t m_writeBytes = 0;
  uint64_t m_downloadSpeed = 0;  // bytes per second
  int32_t m_indexQueryState = 0;  // copied from the index info
  std::string m_origin;           // SetDownloadTaskOrigin ("TaskOrigin")
  TaskUrlQuickInfo m_urlQuickInfo;
  uint8_t m_prefetch = 0;
  _ZV_TASK_TYPE m_taskType;
  uint32_t m_createMode = ZV_CREATE_TASK_MODE_NEW;
  std::string m_fileName;
  std::string m_path;  // the folder; the create operations end it with "/"
  uint64_t m_loadCfgTime = 0;  // ms
  uint32_t m_userId = 0;       // SetTaskUid; handed to every source
  uint32_t m_restrictionMask = 0;
  uint8_t m_limitSpeed = 0;    // "IsLimitSpeed"
  uint8_t m_dataManagerFlag = 1;
  uint8_t m_startMode = 0;     // the last StartTask came with mode 1
  uint32_t m_allocCount = 0;
  uint32_t m_allocFailCount = 0;
  uint32_t m_allowedResourceMask = 0xFFFFFFFFu;  // _DOWNLOADLIB_RESOURCE_TYPE bits
  uint32_t m_controlMask = 0xFFFFFFFFu;          // lowered by the URL task
  TaskIndexInfo m_indexInfo;
  // The peer-upload side: pipes reading this task's data for peers, and its
  // bookkeeping for them. The URL task closes the pipes and clears both when it stops.
  std::map<P2pUploadPipe*, uint64_t> m_uploadPipes;
  std::map<P2pUploadPipe*, uint64_t> m_uploadPipeInfo;
  std::set<std::string> m_uploadPeers;
};

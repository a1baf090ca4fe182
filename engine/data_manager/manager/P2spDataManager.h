// P2spDataManager: the data side of a single-file task. The task creates and owns it;
// sources hand it received blocks; it owns the task's DownloadFile, hash checker,
// upload reader and play data, books which source delivered which new bytes so that
// bad blocks can be blamed and fetched again, and reports to the task through
// IDataManagerEvent. Download thread only.
//
// Every drop of bytes (a bad block, an abandoned source, an invalidated origin, a
// stop) also reaches the checker, so that no digest of dropped bytes is applied.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/check/ICheckerEvent.h"
#include "engine/data_manager/check/P2spTaskChecker.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/IFileEventListener.h"
#include "engine/data_manager/manager/DownloadCheckFile.h"
#include "engine/data_manager/manager/ErrorCorrectInfo.h"
#include "engine/data_manager/manager/FileNameAdvice.h"
#include "engine/data_manager/manager/IDataManager.h"
#include "engine/data_manager/manager/IDataManagerEvent.h"
#include "engine/data_manager/read/GetDataListener.h"
#include "engine/data_manager/read/ReadDataFile.h"
#include "engine/data_manager/read/VodData.h"
#include "runtime/types/speed_calculator.h"

class P2spDataManager : public IDataManager,
                        public ITaskCheckerEvent,
                        public IFileEventListener,
                        public ReadDataFileEvent {
 public:
  P2spDataManager(IDataManagerEvent* event, uint64_t taskId, int32_t statId, bool check, TaskIndexInfo* index);
  ~P2spDataManager() override;
  P2spDataManager(const P2spDataManager&) = delete;
  P2spDataManager& operator=(const P2spDataManager&) = delete;

  // ---- IDataManager
  void GetUncompleteRangeQueue(RangeQueue& out) override;
  void GetRecvedRangeQueue(RangeQueue& out) const override;
  int ComiteWriteOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) override;
  int ComiteVelmorazOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) override;
  void GetWritedRangeQueue(RangeQueue& out) const override;
  void GetCheckedRangeQueue(RangeQueue& out) const override;
  void GetInfoForVodTask(RangeQueue& written, RangeQueue& tailWritten, long long& tailPos) const override;
  int GetCheckInfo(std::string& cid, std::string& gcid, std::string& blockHashes) const override;
  int GetCheckInfo(std::string& cid, std::string& gcid) const override;
  int SetTaskSize(uint64_t size) override;
  void ResetTaskSize() override;
  void InvalidOrigin() override;
  void InvalidMultiSource() override;
  int GetErrorCode() const override { return 0; }
  void SetFileName(const std::string& path) override;
  void SetOrginalUrl(const std::string& url) override;
  void GetDownloadDataInfo(uint64_t& size, uint64_t& received, uint64_t& written, uint64_t& speed) override;
  void Stop() override;
  int LoadCfg(bool checkUrl) override;
  void SetCheck(int check) override;
  void TryCalculatorBcid() override {}
  void AbandonRecvedData(IResource* source) override;
  void AbandonRecvedData(const std::vector<IResource*>& sources) override;
  void GetErrorRangeMap(ErrorRangeMap** out) override { *out = &m_errorMap; }
  void NotifyLoadCfgSucc() override;
  void ResetFileInfo() override;
  int OpenFile() override;
  void SetUrlQuickInfo(TaskUrlQuickInfo* info) override { m_advice.SetUrlQuickInfo(info); }
  void OnHttpGetHeader(HttpResource* source, int status, int code, const RCPtr<HttpResponseHeader>& head) override;
  bool GetDataWithRange(GetDataListener* listener, const range& r, char** buffer) override;
  void CancelReadFileDataMsg(GetDataListener* listener) override;
  int DoSessionDownload(ISessionListener* session) override;
  int OnSessionUninit(ISessionListener* session) override;
  int GetPriorRangeQueue(RangeQueue& out, int& id) const override;
  void GetTaskLocalFileInfo(uint64_t& size, std::string& cid, std::string& gcid, std::string& path) override;
  int GetSpecialUncompleteRangeQueue(RangeQueue&) override { return 0; }
  int GetPriorityUncompleteRangeQueue(RangeQueue&) override { return 0; }
  std::string GetSuffixName() override { return m_file.getSuffixName(); }

  // ---- Its own operations.
  // What the file-name advice needs of the HTTP toolkit, which lives above this folder
  // and is handed in by the owner: the content-type tables, and a reader that fills a
  // Head (all but status and code) from a response head and the source that got it.
  // Without a reader, response heads give no advice; the task's URL still does.
  struct FileNameAdviceTools {
    FileNameAdvice::ContentTypes types;
    void (*read_head)(HttpResource* source, const HttpResponseHeader& head, FileNameAdvice::Head& out) = nullptr;
  };
  void SetFileNameAdviceTools(const FileNameAdviceTools& tools);
  virtual void Init();
  virtual void Uninit();

  // ---- ITaskCheckerEvent
  void OnCheckBcidResult(const range& block, int ok) override;
  void OnCalcedGcid(const std::string& gcid) override;
  void OnCalcedCid(const std::string& cid) override;

  // ---- IFileEventListener
  void OnFileOpen(int32_t result) override;
  void OnFileWrite(TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t position, uint64_t length,
                   uint32_t pending) override;
  void OnFileOpFinish(int32_t code, const std::string& errorText) override;
  void OnLoadCfg(int32_t code, bool reset) override;

  // ---- ReadDataFileEvent
  void OnReadData(int result, GetDataListener* listener, const range& r, const char* data) override;

  virtual void CreateTaskCheckerAndStart();

 protected:
  // A derived data side installs a checker of its own kind (CreateTaskCheckerAndStart);
  // every drop, write and stop then reaches it as it reaches the single-file one.
  void SetTaskChecker(std::unique_ptr<TaskChecker> checker) { m_checker = std::move(checker); }
  // Forgets which sources delivered r (the bad-block path then blames nobody for it: a
  // derived data side that knows more sources of the same check blames them itself).
  void ForgetSourcesOf(const range& r) {
    for (auto& [res, set] : m_resRanges)
      set -= r;
  }

 public:

  // ---- Error-block correction.
  void HandleCheckBlockError(const range& block);
  void CheckErrorBlockComeFrom(const range& block, ErrorCorrectInfo& entry);
  void HandleWholeOrigionBlockError(const range& block);
  void HandlePartOrigionBlockError(const range& block, ErrorCorrectInfo& entry);
  void HandleNotOrigionBlockError(const range& block, ErrorCorrectInfo& entry);
  void RemoveResFromErrorBlockMap(IResource* source);
  void DropUntrustDataAtTryFixMode();

  // For tests and the benchmark.
  DownloadFile& GetDownloadFile() { return m_file; }
  // The single-file checker (null for a task whose checker is of another kind).
  P2spTaskChecker* GetTaskChecker() { return dynamic_cast<P2spTaskChecker*>(m_checker.get()); }
  TaskChecker* GetAnyTaskChecker() { return m_checker.get(); }
  VodData* GetVodData() { return m_vod.get(); }
  const RangeQueue& GetOriginRanges() const { return m_originRanges; }
  const std::map<IResource*, RangeQueue>& GetResRanges() const { return m_resRanges; }
  const std::map<IResource*, RangeQueue>& GetAntiResRanges() const { return m_antiResRanges; }
  bool IsTryFixMode() const { return m_tryFix; }
  const std::string& GetOriginalUrl() const { return m_url; }

 private:
  // Runs a drop on the download file and tells the checker what left the written set.
  template <typename Fn>
  void Dropping(Fn&& fn);
  void DropRange(const range& r);
  void DropRanges(const RangeQueue& set);
  // Keeps only the given ranges of the received set (and of everything below it).
  void KeepOnly(const RangeQueue& keep);
  void Blame(IResource* source, const range& block);
  // The one general-map source whose bytes overlap block; null for none or several.
  IResource* SoleSourceOf(const range& block) const;
  // The last origin cannot serve byte ranges and has already passed the block's start.
  bool OriginCannotServe(const range& block) const;
  void SetStat(const char* key, uint64_t value, int32_t mode);

  IDataManagerEvent* m_event;
  uint64_t m_taskId;
  int32_t m_statId;
  bool m_check;
  TaskIndexInfo* m_index;
  DownloadFile m_file;
  DownloadCheckFile m_checkView;
  std::unique_ptr<TaskChecker> m_checker;
  speed_calculator m_speed;
  FileNameAdvice m_advice{FileNameAdvice::ContentTypes{}};
  void (*m_readHead)(HttpResource*, const HttpResponseHeader&, FileNameAdvice::Head&) = nullptr;
  IResource* m_lastOrigin = nullptr;
  RangeQueue m_originRanges;
  std::map<IResource*, RangeQueue> m_antiResRanges;  // anti-hijack and anti-HTTPS sources
  std::map<IResource*, RangeQueue> m_resRanges;      // every other non-origin source
  ErrorRangeMap m_errorMap;
  bool m_tryFix = false;
  std::unique_ptr<VodData> m_vod;
  std::unique_ptr<ReadDataFile> m_reader;
  std::string m_url;
};

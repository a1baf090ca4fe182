// IDataManager: the data side of a task as the task, its sources and its dispatcher
// see it. The single-file task's P2spDataManager implements it; the BitTorrent
// sub-task's data manager derives from it. Download thread only.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/data_manager/manager/ErrorCorrectInfo.h"
#include "runtime/platform/RefBase.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class GetDataListener;
class HttpResource;
class HttpResponseHeader;
class IResource;
class ISessionListener;
struct TaskUrlQuickInfo;

class IDataManager {
 public:
  // [0, size) minus the received set; empty while the size is unknown or 0.
  virtual void GetUncompleteRangeQueue(RangeQueue& out) = 0;
  virtual void GetRecvedRangeQueue(RangeQueue& out) const = 0;
  // Accepts a block from a source; takes *buffer whatever happens. Returns 0.
  virtual int ComiteWriteOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) = 0;
  // Accepts a block that belongs to no tracked source; the write's result.
  virtual int ComiteVelmorazOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) = 0;
  // Written set and the tail file's written set together.
  virtual void GetWritedRangeQueue(RangeQueue& out) const = 0;
  virtual void GetCheckedRangeQueue(RangeQueue& out) const = 0;
  virtual void GetInfoForVodTask(RangeQueue& written, RangeQueue& tailWritten, long long& tailPos) const = 0;
  // 0 with the calculated ids (and block hashes) when all are known, else -1.
  virtual int GetCheckInfo(std::string& cid, std::string& gcid, std::string& blockHashes) const = 0;
  virtual int GetCheckInfo(std::string& cid, std::string& gcid) const = 0;
  virtual int SetTaskSize(uint64_t size) = 0;
  virtual void ResetTaskSize() = 0;
  // Drops what the origin delivered in this run.
  virtual void InvalidOrigin() = 0;
  // Keeps only what the origin delivered in this run.
  virtual void InvalidMultiSource() = 0;
  virtual int GetErrorCode() const = 0;
  virtual void SetFileName(const std::string& path) = 0;
  virtual void SetOrginalUrl(const std::string& url) = 0;
  // size (all ones while unknown), received and written byte counts, receive speed.
  virtual void GetDownloadDataInfo(uint64_t& size, uint64_t& received, uint64_t& written, uint64_t& speed) = 0;
  virtual void Stop() = 0;
  virtual int LoadCfg(bool checkUrl) = 0;
  virtual void SetCheck(int check) = 0;
  virtual void TryCalculatorBcid() = 0;
  // Drops the bytes a source delivered so that they are fetched again.
  virtual void AbandonRecvedData(IResource* source) = 0;
  virtual void AbandonRecvedData(const std::vector<IResource*>& sources) = 0;
  // The error-block map, which the dispatcher keeps and reads.
  virtual void GetErrorRangeMap(ErrorRangeMap** out) = 0;
  virtual void NotifyLoadCfgSucc() = 0;
  virtual void ResetFileInfo() = 0;
  virtual int OpenFile() = 0;
  virtual void SetUrlQuickInfo(TaskUrlQuickInfo* info) = 0;
  virtual void OnHttpGetHeader(HttpResource* source, int status, int code,
                               const RCPtr<HttpResponseHeader>& head) = 0;
  // Upload reads of verified bytes.
  virtual bool GetDataWithRange(GetDataListener* listener, const range& r, char** buffer) = 0;
  virtual void CancelReadFileDataMsg(GetDataListener* listener) = 0;
  // Play sessions.
  virtual int DoSessionDownload(ISessionListener* session) = 0;
  virtual int OnSessionUninit(ISessionListener* session) = 0;
  // What the dispatcher should fetch first for the players, and for which session.
  virtual int GetPriorRangeQueue(RangeQueue& out, int& id) const = 0;
  virtual void GetTaskLocalFileInfo(uint64_t& size, std::string& cid, std::string& gcid, std::string& path) = 0;
  virtual int GetSpecialUncompleteRangeQueue(RangeQueue& out) = 0;
  virtual int GetPriorityUncompleteRangeQueue(RangeQueue& out) = 0;
  virtual std::string GetSuffixName() = 0;

  virtual ~IDataManager() = default;
};

// DownloadFile: a single-file task's file on disk with everything needed to resume
// it: the target path, the data file (the target itself, or the target + ".zvtd"
// while downloading), the config record beside it (dir/.name.js), the tail file,
// the range bookkeeping and the block hashes, and a queue of reads for players and
// for merging the tail file.
//
// The range sets always hold checked ⊆ calculated ⊆ written ⊆ received:
//   received   every byte handed over by a source and accepted (cached, being
//              written, written, or in the tail file);
//   written    bytes known to be in the data file;
//   calculated blocks whose SHA-1 was calculated (whole blocks);
//   checked    blocks whose SHA-1 matched the hub's block hashes.
//
// Threads: everything runs on the download thread. Data and side-file writes run on
// the file-system thread through DataFile and tavTailFile. The config record is never
// written on the download thread: saveCfg takes a snapshot there and the file-system
// thread, behind the writes already posted, flushes the data file (fdatasync),
// builds the record's text and replaces the record (crash-safe); one save per file
// is in flight, newer requests fold into the next one, and a delete of the record is
// queued behind it so that a late save never brings a deleted record back. The
// finish (flush, cut to the size, rename over the target, record delete) runs there
// too, in the same order.
//
// Owned by the task's data manager (its listener); the checkers and readers use it
// directly. Not copyable.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/file/BufferHelper.h"
#include "engine/data_manager/file/CompleteParam.h"
#include "engine/data_manager/file/ConfigRecord.h"
#include "engine/data_manager/file/DataFile.h"
#include "engine/data_manager/file/IFileEventListener.h"
#include "engine/data_manager/file/tavTailFile.h"
#include "runtime/fs/tagConfigEntity.h"
#include "runtime/fs/tavCfgUpgrade.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/RangeQueue.h"

class BtPieceManager;
class TaskIndexInfo;
struct DownloadFileSaveJob;
struct DownloadFileChannel;

class DownloadFile : public IDataFileOwner, public ITailFileOwner {
 public:
  // A size above this is refused (100 GiB).
  static constexpr uint64_t kMaxFileSize = 107374182400ull;
  static constexpr uint64_t kUnknownSize = ~uint64_t{0};
  // Most bytes one read of the read chain asks for (512 KiB).
  static constexpr uint32_t kReadChunk = 524288;

  // Reads "task_config" / "update_interval" (ms, default 10000).
  DownloadFile(uint64_t taskId, int32_t statId, IFileEventListener* listener, TaskIndexInfo* indexInfo);
  // Ends the reads, posts a last save that was still waiting, withdraws the writes.
  virtual ~DownloadFile();
  DownloadFile(const DownloadFile&) = delete;
  DownloadFile& operator=(const DownloadFile&) = delete;

  // ---- Names (static ones are also used to delete a task's files).
  static std::string GetConfigName(const std::string& target);
  static std::string GetTailFileName(const std::string& target);
  static std::string GetDataFileNameWithSuffix(const std::string& target);
  // 256 KiB, doubled while the file would have more than 512 blocks, at most 2 MiB.
  static uint64_t GetBlockSizeFromFileSize(uint64_t size);
  static uint64_t GetBlockCountFromFileSize(uint64_t size);
  std::string getDataFileName() const;
  std::string getConfigName() const { return GetConfigName(m_path); }
  std::string getTailFileName() const { return GetTailFileName(m_path); }
  std::string getSuffixName() const { return m_suffixMode == 1 ? ".zvtd" : ""; }

  // ---- Set-up and state.
  // Ignores an empty path; makes the folder; renames nothing on disk.
  void SetFileName(const std::string& path);
  const std::string& GetFileName() const { return m_path; }
  void SetUrl(const std::string& url) { m_url = url; }
  // 1: the data file is the target + ".zvtd" until complete; 2 (default): the target.
  void SetSuffixMode(int32_t mode) { m_suffixMode = mode == 1 ? 1 : 2; }
  // The origin's validators the data is fetched under (kept in the record; a loaded
  // record sets them). Download thread.
  void SetOriginValidator(const std::string& validator) { m_originValidator = validator; }
  const std::string& GetOriginValidator() const { return m_originValidator; }
  int32_t GetSuffixMode() const { return m_suffixMode; }
  // 111177 above 100 GiB; 111150 when a known size changed (everything was reset);
  // else 0.
  int SetFileSize(uint64_t size);
  uint64_t GetFileSize() const { return m_fileSize; }
  uint64_t GetBlockSize() const { return m_blockSize; }
  uint64_t GetBlockCount() const { return m_blockCount; }
  void ClearReset();
  // Opens (or creates) the data file; 114013 once finished (the file has its final
  // name: nothing is made beside it).
  int reqOpenDataFile(bool async);
  bool IsOpened() const { return m_dataFile != nullptr && m_dataFile->IsOpened(); }
  // With the mark set, a new download makes its data file (and its record) with the
  // first byte (reqWrite opens it) instead of once its size is known, so a task that
  // never gets one leaves nothing in the folder. The single-file task's data side sets
  // it; without it the size opens the file at once.
  void SetOpenWithFirstByte(bool on) { m_openWithFirstByte = on; }
  // Whether the data file is to be opened before the next byte comes: without the mark
  // above always; with it when bytes of it are on disk (a resumed download) or it is
  // known to be empty.
  bool DataOnDisk() const;
  // A data file operation or the finish is in flight.
  bool IsIOBusy() const { return m_finishing || (m_dataFile != nullptr && m_dataFile->IsIOBusy()); }
  uint32_t GetWriteFileBlockNum() const { return m_dataFile != nullptr ? m_dataFile->GetWriteFileBlockNum() : 0; }
  // Withdraws the data file's writes and drops its cached blocks (they leave the
  // received set).
  void StopWriteDataFile();
  void setTailMode() { m_tail.setState(tavTailFile::kWaiting); }
  // Reserves nothing ahead of writes.
  void preAllocFileSize() {}
  void SetBtPieceManager(BtPieceManager* bt) { m_bt = bt; }
  void SetCheckFlag(bool check) { m_checkFlag = check; }
  bool IsFinished() const { return m_finished; }
  // The finish is on the file-system thread or done: the data file's descriptor is
  // closed once its answer is in, so nothing may be posted on it any more.
  bool IsFinishBegun() const { return m_finished || m_finishing; }

  // ---- Writing.
  // Accepts a received block; *buffer is always consumed (and cleared). newRanges:
  // what the block added. 0; 114013 after finishing; 111087 at or beyond the size;
  // 111088 nothing new; or the open's failure.
  int reqWrite(char** buffer, uint64_t position, uint32_t length, RangeQueue& newRanges);
  void cacheWrite(char* buffer, uint64_t position, uint32_t length);
  void reqWriteDataFile();

  // ---- Checking and completion.
  bool CanCheckBcid();
  // Block hash of the block at range.pos; the range joins the calculated set (only
  // when it is written).
  void AddCalcedBcid(const range& r, const char* hash, uint32_t hashLength);
  // A calculated block whose hash matched the hub's: joins the checked set.
  void AddCheckedRange(const range& r);
  void SetCalcedGcid(const std::string& gcid) { m_calcGcid = gcid; }
  void SetCalcedCid(const std::string& cid) { m_calcCid = cid; }
  const std::string& GetCalcedGcid() const { return m_calcGcid; }
  const std::string& GetCalcedCid() const { return m_calcCid; }
  const std::string& GetCalcedBcid() const { return m_calcBcid; }
  void ClearCheckInfo();
  // Forgets a bad range (taking whole blocks out of the calculated and checked sets);
  // an empty range only rebuilds the received set.
  void HandleRangeError(const range& r);
  void HandleRangesError(const RangeQueue& set);
  bool IsDownloadComplete();
  void SetDownloadFinished();
  void onCheckResult();

  // ---- Config record.
  // Queues a save (see the class comment); false once finished, without a path, or
  // when nothing could be posted.
  bool saveCfg();
  // Loads the record (or imports the old one) and applies it (OnConfigFileLoad).
  void loadCfg(bool checkUrl);
  int parseCfg(const Json::Value& record, tagConfigEntity& entity);
  virtual void OnConfigFileLoad(int32_t result, tagConfigEntity& entity);
  virtual void OnPostAsynEvent(IAsynEvent* event);
  // A save is on the file-system thread.
  bool IsSaving() const { return m_saveInFlight > 0; }

  // ---- Reading.
  // Queues a read of [position, position + length) into buffer; the request id, or
  // -111089 when no byte of the span was received. The callback runs later, never
  // inside this call.
  int64_t reqRead(char* buffer, int64_t position, int64_t length, CompleteCallback cb, void* user);
  // Removes the request without calling its callback.
  void cancel(uint64_t requestId);
  // Ends every request with 9981 (calling the callbacks) and closes the readers.
  void clearAllRead();

  // ---- Sets and parts.
  const RangeQueue& GetRecvedRanges() const { return m_received; }
  const RangeQueue& GetWritedRanges() const { return m_written; }
  const RangeQueue& GetCalcedRanges() const { return m_calculated; }
  const RangeQueue& GetCheckedRanges() const { return m_checked; }
  tavTailFile& GetTailFile() { return m_tail; }
  DataFile* GetDataFile() const { return m_dataFile.get(); }
  uint64_t GetTaskId() const { return m_taskId; }

  // Test seam: the monotonic clock in milliseconds (null: the system's).
  static void SetClockForTest(uint64_t (*now_ms)());

  // The answer of a record or finish job (download thread; called by the job's
  // answer step only).
  void OnJobAnswerForChannel(DownloadFileSaveJob* job);

  // IDataFileOwner
  void respOpenDataFile(int32_t result, const std::string& errorText) override;
  void respDataFileWrite(int32_t result, TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count, uint64_t position,
                         uint64_t length, uint32_t pending, const std::string& errorText) override;

 private:
  // ITailFileOwner
  const RangeQueue& TailReceivedSet() const override { return m_received; }
  void TailDropReceived(const RangeQueue& ranges) override;
  uint64_t TailFileSize() const override { return m_fileSize; }
  DataFile* TailDataFile() override;
  void TailStartDataWrite() override { reqWriteDataFile(); }
  int64_t TailRead(char* buffer, int64_t position, int64_t length, CompleteCallback cb, void* user) override {
    return reqRead(buffer, position, length, cb, user);
  }
  void TailCancelRead(uint64_t requestId) override { cancel(requestId); }
  bool TailSaveCfg() override { return saveCfg(); }

  void EnsureDataFile();
  void DropFromCalculated(const range& r);
  void Fence(const RangeQueue& dropped);
  void ReleaseParked();
  void MaybeSaveOnInterval();
  // The time that has to pass since the last save before the next one on the interval.
  uint64_t SaveGapMs() const;
  void SetStat(const char* key, uint64_t value);
  // Snapshot of the state for the record.
  void Snapshot(tagConfigEntity& entity, TailRecord& tail) const;
  bool PostJob(int kind);
  void ApplyEntity(tagConfigEntity& entity, int32_t result);
  int ImportOldRecord(tagConfigEntity& entity);
  void RemoveLeftOverOldRecord(const tagConfigEntity& entity);
  uint64_t DataFileLength();
  // Read chain.
  void PostServe();
  void Serve();
  void EndRequest(uint64_t id, int32_t result);
  static void OnReadAnswer(int32_t result, AsynFile* file, AsynFileOp& op, void* data);
  void respRead(int32_t result, AsynFileOp& op);
  AsynFile* Reader(bool tail);

  uint64_t m_taskId;
  int32_t m_statId;
  IFileEventListener* m_listener;
  TaskIndexInfo* m_indexInfo;
  std::string m_path;
  std::string m_url;
  uint64_t m_fileSize = kUnknownSize;
  bool m_openWithFirstByte = false;
  uint64_t m_blockSize = 0;
  uint64_t m_blockCount = 0;
  std::string m_calcBcid;  // block count x 20 bytes
  std::string m_calcGcid;
  std::string m_calcCid;
  int32_t m_suffixMode = 2;
  std::string m_originValidator;
  bool m_finished = false;
  bool m_finishing = false;  // the finish is on the file-system thread
  bool m_deleteFirst = false;
  bool m_checkFlag = false;
  int32_t m_lastCanCheckBcid = -1;
  RangeQueue m_received, m_written, m_calculated, m_checked;
  std::unique_ptr<DataFile> m_dataFile;
  BtPieceManager* m_bt = nullptr;

  // Bytes of a batch in flight that a range error dropped: not written at completion.
  RangeQueue m_droppedInFlight;
  // Dropped bytes a saved record may still claim: writes into them wait (parked)
  // until a record saved after the drop has landed.
  RangeQueue m_fence;
  uint64_t m_fenceSeq = 0;
  std::vector<DataFile::Block> m_parked;

  // Record saving.
  std::shared_ptr<DownloadFileChannel> m_channel;
  int32_t m_saveInFlight = 0;
  bool m_savePending = false;
  uint64_t m_saveSeq = 0;        // sequence of the last snapshot posted
  RangeQueue m_claimLanded;      // what the record on disk claims (written and tail)
  RangeQueue m_claimFlight;      // what a save in flight will claim
  int64_t m_saveIntervalMs = 10000;
  uint64_t m_lastSaveMs = 0;
  bool m_savedWritten = false;  // a save was posted since bytes were first written
  uint32_t m_rampSaves = 0;     // saves on the interval since then, up to 16
  bool m_savedAtOpen = false;   // a save was posted when the data file was made

  // Read side.
  std::map<uint64_t, std::unique_ptr<CompleteParam>> m_reads;
  RangeQueue m_missing;
  bool m_servingStarted = false;
  uint64_t m_readOpId = 0;
  bool m_readFromTail = false;
  range m_readRange;
  std::unique_ptr<AsynFile> m_readerData, m_readerTail;
  BufferHelper m_readBuffer;
  bool m_servePosted = false;
  uint64_t m_readForId = 0;      // the request the read in flight serves

  // Loading.
  TailRecord m_loadedTail;       // the record's "TailFile", applied with the record
  tavOldCfgPlace m_importPlace;  // an old record being imported

  tavTailFile m_tail;
  WyrAsynEventManager m_events;
};

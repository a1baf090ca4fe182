// tavTailFile: keeps the bytes near the end of a large file out of the data file
// while the file is played as it downloads.
//
// Every accepted block that starts beyond the tail position goes into a side file
// (the target path + ".tail"), where content byte p is stored at offset p - TailPos.
// When the head of the download reaches the finish position, the cached tail blocks
// and the side file's contents move into the data file and the side file is deleted.
// Any failure of the side file ends the tail (state 5): its bytes leave the owner's
// received set and are fetched again into the data file; nothing else is lost.
//
// A member of the download file, on the download thread; its writes run on the
// file-system thread. Side-file writes are plain writes, forced to disk one by one,
// so the written set never claims bytes that are not on the disk.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "engine/data_manager/file/AsynFile.h"
#include "engine/data_manager/file/CompleteParam.h"
#include "runtime/types/RangeQueue.h"

class DataFile;

// What the tail file needs of its owner (the download file).
class ITailFileOwner {
 public:
  // The owner's received set, and the removal of ranges from it.
  virtual const RangeQueue& TailReceivedSet() const = 0;
  virtual void TailDropReceived(const RangeQueue& ranges) = 0;
  // The file size, all bits set while unknown.
  virtual uint64_t TailFileSize() const = 0;
  // The owner's data file (made when missing; null when it cannot be) and the start
  // of its next write.
  virtual DataFile* TailDataFile() = 0;
  virtual void TailStartDataWrite() = 0;
  // A read through the owner's read queue: the request id (positive) or a negative code.
  virtual int64_t TailRead(char* buffer, int64_t position, int64_t length, CompleteCallback cb, void* user) = 0;
  virtual void TailCancelRead(uint64_t requestId) = 0;
  // Saves the owner's config record.
  virtual bool TailSaveCfg() = 0;

 protected:
  ~ITailFileOwner() = default;
};

class tavTailFile {
 public:
  enum EState : int32_t { kOff = 0, kWaiting = 1, kActive = 2, kMerging = 3, kMerged = 4, kFailed = 5 };
  // Most bytes one merge read moves.
  static constexpr uint32_t kMergeChunk = 524288;

  // State 0, positions -1. Reads "download_play" / "min_strategy_size" (300 MiB),
  // "max_tail_size" (20 MiB), "finish_percent" (70).
  tavTailFile(ITailFileOwner* owner, uint64_t taskId);
  // clear(false).
  ~tavTailFile();
  tavTailFile(const tavTailFile&) = delete;
  tavTailFile& operator=(const tavTailFile&) = delete;

  // The side file's name (set by the owner with the target path).
  void SetPath(const std::string& path) { m_path = path; }
  const std::string& GetPath() const { return m_path; }

  // True when the block [position, position + length) goes to the side file; may
  // decide the tail (state 1) or start the merge (a head block past FinishPos).
  bool check(uint64_t position, uint64_t length);
  // Caches the block (the cache owns the buffer) and writes the next one when none is
  // in flight.
  void reqWrite(char* buffer, uint64_t position, uint32_t length);
  // Changes state with its effects, then saves the owner's record.
  void setState(int32_t state);
  int32_t getState() const { return m_state; }
  void reqMerge();
  // Copies into buffer (standing for [position, position + length)) every byte of the
  // span held in the write cache; returns the ranges copied.
  RangeQueue getCacheData(char* buffer, uint64_t position, uint64_t length) const;
  // Drops every cached block overlapping r and removes r from the written set (state
  // 0: nothing).
  void CancelData(const range& r);
  // Ends all activity; with deleteFile the side file is deleted and the positions
  // return to -1.
  void clear(bool deleteFile);

  int64_t GetTailPos() const { return m_tailPos; }
  int64_t GetFinishPos() const { return m_finishPos; }
  void SetTailPos(int64_t pos) { m_tailPos = pos; }
  void SetFinishPos(int64_t pos) { m_finishPos = pos; }
  const RangeQueue& GetWritedRange() const { return m_written; }
  RangeQueue& GetWritedRange() { return m_written; }
  // The state a record restores (no effects, nothing saved).
  void RestoreState(int32_t state) { m_state = state; }
  // Cached blocks, the block in flight included.
  RangeQueue CachedRanges() const;
  bool IsWriting() const { return m_opId != 0; }
  // Reader side of the owner: the side file's content offset of a content position.
  uint64_t FileOffset(uint64_t position) const { return position - static_cast<uint64_t>(m_tailPos); }

 private:
  struct Block {
    char* buffer = nullptr;
    uint64_t pos = 0;
    uint32_t length = 0;
  };
  void handleFile();
  static void OnWrite(int32_t result, AsynFile* file, AsynFileOp& op, void* data);
  void respWrite(int32_t result, uint32_t done);
  void handleMergeCache();
  void handleMergeFile();
  static void OnMergeRead(CompleteParam* param);
  void respMergeRead(CompleteParam* param);
  void ApplyState(int32_t state);

  ITailFileOwner* m_owner;
  uint64_t m_taskId;
  std::string m_path;
  int32_t m_state = kOff;
  int64_t m_tailPos = -1;
  int64_t m_finishPos = -1;
  RangeQueue m_written;
  std::map<uint64_t, Block> m_cache;
  std::unique_ptr<AsynFile> m_file;
  uint64_t m_opId = 0;           // the side-file write in flight
  int64_t m_opPos = -1;          // its content position
  uint64_t m_mergeReadId = 0;    // the merge read in flight
  char* m_mergeBuffer = nullptr;
  int64_t m_minStrategySize = 314572800;
  int64_t m_maxTailSize = 20971520;
  int32_t m_finishPercent = 70;
};

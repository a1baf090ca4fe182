// DataFile: the write side of a task's data file, on one AsynFile.
//
// Received blocks wait in a write cache ordered by file position; the file writes
// the next run of up to 127 contiguous blocks as one gathered write, preferring the
// longest contiguous run once enough blocks wait, and reports every completed batch
// to its owner (the download file). At most one operation (the open or one batch) is
// in flight. Buffers are never copied on this path: the buffer a block came in goes
// from the cache into the batch and is released after the write (unless the owner
// keeps it, see IDataFileOwner).
//
// Runs on the owner's thread (the download thread); the writes run on the
// file-system thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/file/AsynFile.h"
#include "runtime/types/RangeQueue.h"

// The owner of a data file hears its open and write results here.
class IDataFileOwner {
 public:
  // result: 0 opened, 1 failed (text says why).
  virtual void respOpenDataFile(int32_t result, const std::string& errorText) = 0;
  // A batch [position, position + length) finished with result (0 written; 2 full
  // disk; else a failure). entries are its pieces in file order: the owner may keep a
  // piece's buffer by setting its data to null (it then releases it itself with
  // data_memory_free_buffer); the rest is released after this call. pending is the
  // number of blocks still waiting or in flight.
  virtual void respDataFileWrite(int32_t result, TAG_WYR_FS_WRITEV_INFO* entries, uint32_t count,
                                 uint64_t position, uint64_t length, uint32_t pending,
                                 const std::string& errorText) = 0;

 protected:
  ~IDataFileOwner() = default;
};

class DataFile {
 public:
  // One cached block; the cache owns its buffer.
  struct Block {
    char* buffer = nullptr;
    uint64_t pos = 0;
    uint32_t length = 0;
  };
  using Cache = std::map<uint64_t, Block>;  // by position

  // Most blocks in one batch: one less than the pieces a gathered write can hold.
  static constexpr uint32_t kMaxBatchBlocks = 127;

  // Reads "P2P" / "WriteQueueCount" (default 3) and "WriteContinueRangeCount"
  // (default 2); opens nothing.
  DataFile(const std::string& path, IDataFileOwner* owner);
  // Withdraws everything, releases the cache and closes the file.
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // 0 at once when open. Asynchronous: the open's posting result (the answer comes
  // through respOpenDataFile). Synchronous: deletes the file first when deleteFirst,
  // then opens it on this thread; 111128 on failure.
  int reqOpen(bool async, bool deleteFirst);
  void respOpen(int32_t result);
  // The cache takes the block and its buffer. Blocks never overlap each other.
  void cacheWrite(char* buffer, uint64_t position, uint32_t length);
  // Starts the next batch: 111302 while an operation is in flight, 111303 unless
  // open, 111301 for an empty cache, else the posting result.
  int reqWrite();
  // The cache block the next batch starts at (end() for an empty cache).
  Cache::iterator GetPriorityWriteToFileIterator();
  // Cached blocks plus ranges in flight.
  uint32_t GetWriteFileBlockNum() const;
  // Drops (and releases) every cached block that overlaps r; returns the ranges of the
  // remaining cached blocks followed by the ranges in flight.
  std::vector<range> CancelData(const range& r);
  // Copies into buffer (standing for [position, position + length)) every byte of the
  // span held by a cached block or a block in flight; returns the ranges copied.
  RangeQueue getCacheData(char* buffer, uint64_t position, uint64_t length) const;
  // Withdraws every operation of this file, forgets the batch (its buffers go when its
  // withdrawn write answers), releases every cached buffer.
  void CancelIOAndData();
  int SyncCloseFile();
  void SetFileName(const std::string& path);

  bool IsOpened() const { return m_file != nullptr && m_file->IsOpened(); }
  bool IsIOBusy() const { return m_opId != 0; }
  AsynFile* GetAsynFile() const { return m_file.get(); }
  void InitLastDataPos(uint64_t position) { m_lastDataPos = position; }
  uint64_t GetLastDataPos() const { return m_lastDataPos; }
  const std::string& GetLastSystemErrInfo() const;
  int preAllocFileSize(uint64_t size);
  const std::string& GetPath() const { return m_path; }
  // Bytes held in the cache or in flight.
  RangeQueue HeldRanges() const;
  const RangeQueue& InFlightRanges() const { return m_flightRanges; }
  const Cache& GetCache() const { return m_cache; }

 private:
  static void OnOpen(int32_t result, AsynFile* file, AsynFileOp& op, void* data);
  static void OnWrite(int32_t result, AsynFile* file, AsynFileOp& op, void* data);
  void respWrite(int32_t result, AsynFileOp& op);
  void EnsureFile();
  void ReleaseCache();

  std::string m_path;
  IDataFileOwner* m_owner;
  std::unique_ptr<AsynFile> m_file;
  uint64_t m_opId = 0;             // the open or write in flight
  uint64_t m_batchPos = 0;         // the batch in flight
  uint64_t m_batchLength = 0;
  uint32_t m_batchBlocks = 0;
  uint64_t m_lastDataPos = 0;      // largest end of any batch handed to the file
  int32_t m_writeQueueCount = 3;
  int32_t m_writeContinueRangeCount = 2;
  Cache m_cache;
  std::vector<Block> m_flight;     // the batch's blocks (the batch owns the buffers)
  RangeQueue m_flightRanges;
};

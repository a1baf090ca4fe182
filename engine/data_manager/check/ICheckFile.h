// ICheckFile: the task's download file as the hash checkers see it: its size and
// block rule, its written, calculated and checked sets, the block digests calculated
// so far and those the hubs gave, and reads of the data file for the checkers.
// The data manager implements it over its DownloadFile; tests over a plain file.
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class ICheckFile {
 public:
  virtual ~ICheckFile() = default;
  // All ones while unknown.
  virtual uint64_t GetFileSize() const = 0;
  // 0 until the size is known.
  virtual uint64_t GetBlockSize() const = 0;
  virtual uint64_t GetBlockCount() const = 0;
  virtual const RangeQueue& GetWritedRangeQueue() const = 0;
  virtual const RangeQueue& GetCalcedRangeQueue() const = 0;
  virtual const RangeQueue& GetCheckedRangeQueue() const = 0;
  // Calculated block digests: 20 bytes per block at 20 x block index.
  virtual const std::string& GetCalcedBcid() const = 0;
  // Calculated GCID and CID, empty until known.
  virtual const std::string& GetCalcedGcid() const = 0;
  virtual const std::string& GetCalcedCid() const = 0;
  // The hubs' block digests (20 bytes per block), empty while unknown.
  virtual std::string GetIndexBcid() const = 0;
  // True when the hubs' digests are known for every block and the task is not
  // origin-only.
  virtual bool CanCheckBcid() = 0;
  // Stores the digest of the block starting at r.pos and adds r to the calculated set.
  virtual void AddCalcedBcid(const range& r, const char* hash, uint32_t hashLen) = 0;
  // Adds a range to the checked set (whole blocks already calculated).
  virtual void AddCheckedRange(const range& r) = 0;
  // Empties the calculated and checked sets; the calculated digests stay.
  virtual void ClearCheckInfo() = 0;
  // The data file's descriptor for the checkers' reads; 0 while it is not open (an
  // open is then asked for, and a later tick finds it open).
  virtual uint32_t GetReadFd() = 0;
};

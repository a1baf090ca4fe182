// TaskIndexInfo: what a single-file task knows about the identity of its content
// (CID, GCID with its level, BCID, file size) and where each value came from. Lives
// inside its task, on the download thread.
//
// Only the reads and writes the data side uses are declared here, as virtual
// operations; the task manager's class takes this header over and implements them.
// Tests of the data side implement them with a fake.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/IThreeCIDEvent.h"

// The source of values given to SetIndexInfo.
enum IndexSourcePriority : int32_t {
  INDEX_FROM_CONFIG = 1,  // the task's stored config record
  INDEX_FROM_HUB = 2,     // a hub answer
  INDEX_FROM_TASK = 3,    // given directly by the task
};

// How the ids came: 0 by URL, 1 by CID, 2 BCID by GCID, 3 without a hub query.
enum IndexQueryByWhat : int32_t {
  INDEX_BY_URL = 0,
  INDEX_BY_CID = 1,
  INDEX_BCID_BY_GCID = 2,
  INDEX_READY_WITHOUT_QUERY = 3,
};

class TaskIndexInfo : public IThreeCIDEvent {
 public:
  ~TaskIndexInfo() override = default;

  // The content-id role: a locally computed CID. Nothing computes one yet, so the
  // data side's fakes need not answer; the task manager's class implements them.
  void OnGetCidError(int /*code*/) override {}
  void OnGetCidSuccess(char* /*cid*/) override {}

  // Raw content ids: 20 bytes each once known, else empty. BCID: the hub's block
  // digests, 20 bytes per block in block order, empty while unknown or origin-only.
  virtual std::string CID() const = 0;
  virtual std::string GCID() const = 0;
  virtual std::string BCID() const = 0;
  // 0 while origin-only; 100 marks fully trusted block hashes.
  virtual uint32_t GCIDLevel() const = 0;
  virtual uint32_t ControlFlag() const = 0;
  // Stores the flag only while the control flag is 0.
  virtual void setControlFlag(uint32_t flag) = 0;
  // The task downloads from its origin only (true also stops the index queries).
  virtual bool IsOriginOnly() const = 0;
  virtual void SetOriginOnly(bool originOnly) = 0;
  // True with the size when one is known (the hub's unless origin-only).
  virtual bool FileSize(uint64_t& size) const = 0;
  virtual bool HasFileSize() const = 0;
  virtual uint64_t GetFileSize() const = 0;
  // Adopts content ids from a source; false when they are refused (a config record
  // whose values conflict with the ones in use).
  virtual bool SetIndexInfo(int32_t priority, const std::string& cid, bool hasSize, uint64_t size,
                            const std::string& gcid, uint32_t gcidLevel, const std::string& bcid) = 0;
  // The ready-source value (IndexQueryByWhat).
  virtual int32_t ReadySource() const = 0;
};

// The events of the hash checkers, upwards: a checker to its task checker, and a
// task checker to its data manager. Download thread.
#pragma once

#include <string>

#include "runtime/types/range.h"

// The kind of a Checker.
enum _CHECKER_TYPE : unsigned {
  CHECKER_TYPE_BCID = 1,  // block digests, "bcid_check"
  CHECKER_TYPE_GCID = 2,  // file digest, "gcid_check"
  CHECKER_TYPE_CID = 3,   // content id, "cid_check"
  CHECKER_TYPE_BT = 4,    // BitTorrent piece hash, "BT_check"
};

class ICheckerEvent {
 public:
  virtual ~ICheckerEvent() = default;
  // failed 0: digest (20 bytes) covers r. failed 1: nothing came of the work; r and
  // digest are empty and the task checker simply tries again.
  virtual void OnCalcedFinish(int failed, unsigned type, const range& r, const std::string& digest) = 0;
};

class ITaskCheckerEvent {
 public:
  virtual ~ITaskCheckerEvent() = default;
  // A run of calculated blocks compared with the hub's block digests: matches 1 when
  // every block of r matched, 0 when none did.
  virtual void OnCheckBcidResult(const range& r, int matches) = 0;
  virtual void OnCalcedGcid(const std::string& digest) = 0;
  virtual void OnCalcedCid(const std::string& digest) = 0;
};

// GcidChecker: the file digest (GCID), the SHA-1 of all block digests in block order,
// once every block is calculated (or checked, when verification applies). Download
// thread only.
#pragma once

#include "engine/data_manager/check/Checker.h"

class GcidChecker : public Checker {
 public:
  GcidChecker(ICheckFile* file, ICheckerEvent* target, uint32_t statId, bool checkFlag, CheckGenerations* gens,
              CheckerClockRef clock);
  ~GcidChecker() override;
  bool TryToCalc() override;
  bool CanCalcGcid();

 private:
  bool m_checkFlag;
};

// AsynNotifyCheckResult: one comparison of a BitTorrent sub-task's checker, run on a
// later turn of the download thread: it hands the result to the data manager
// (a piece check or a block check) and lets the checker go on comparing. Bound to the
// checker's event manager, so a stopped or destroyed checker drops it unrun.
#pragma once

#include "engine/bt/data/BtSubTaskChecker.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/range.h"

class AsynNotifyCheckResult : public IAsynEvent {
 public:
  // kind: BtSubTaskChecker::kBlockCheck or kPieceCheck; r in file positions.
  AsynNotifyCheckResult(BtSubTaskChecker* checker, IBtTaskCheckerEvent* sink, int matches, const range& r, int kind)
      : m_checker(checker), m_sink(sink), m_matches(matches), m_range(r), m_kind(kind) {}
  void Run() override;

  int Kind() const { return m_kind; }
  const range& Range() const { return m_range; }
  int Matches() const { return m_matches; }

 private:
  BtSubTaskChecker* m_checker;
  IBtTaskCheckerEvent* m_sink;
  int m_matches;
  range m_range;
  int m_kind;
};

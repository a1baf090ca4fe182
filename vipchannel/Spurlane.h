// Spurlane: the member channel's per-task driver. Constructed with its user task and
// destroyed with it; the task layer steps it once a second while the task runs (never
// for magnet tasks, and only when the channel started) and sets its five request
// flags (ISpurlane). It reads the task through a view it refreshes at each step and
// writes the task's and its files' member-channel states. Task-layer thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "service/tavm/task/tavm_vipchannel_hooks.h"
#include "vipchannel/task/VipTransAccRes.h"
#include "vipchannel/task/VipTransTrial.h"

// One sub-task that entered acceleration.
struct SpurlaneSubTask {
  bool pending = false;
  int trialState = 0;  // tavm_vipchannel_state, the trial flow only
  std::unique_ptr<VipTransTrialQuery> trialQuery;
  std::unique_ptr<VipTransTrialCommit> trialCommit;
  std::unique_ptr<VipTransAccRes> accRes;
  std::unique_ptr<VipTransStat> stat;
};

class Spurlane : public ISpurlane {
 public:
  // The engine API and the monotonic clock.
  explicit Spurlane(tavmTask* task);
  // Borrowed engine calls and clock (tests).
  Spurlane(tavmTask* task, VipTransEngine* engine, VipTransClock* clock);
  // The engine API and a borrowed clock (the task layer's drivers under a test's clock).
  Spurlane(tavmTask* task, VipTransClock* clock);
  ~Spurlane() override;
  // One step: offline submission, trial (query, commit, resources, time-up) or member
  // acceleration, by the request flags.
  void scheduleSpurlane() override;
  // Ends member acceleration and the trial for the task and resets its states.
  void stopSpurlane() override;
  // A request went out in the last second and its answer has not been read.
  bool awaitsAnswer() const override;

  // Keeps the latest DCDN batch a trial added, for a restart.
  void copyDcdnResource(uint64_t dcdn_task_id, const std::vector<VipDcdnPeerCopy>& peers);
  void setVipChannelState(int sub_index, uint32_t state);

  int trialSubTask() const { return m_trialSubTaskIndex; }
  const VipTransTask& view() const { return m_view; }

 private:
  void refreshView();
  bool getTorrentInfo();
  std::string getGcid(int i) const;
  std::string getCid(int i) const;
  bool canScheduleSubTask(int i, const std::string& gcid, bool flag);
  bool canOfflineSubmitSubTask(int i, const std::string& gcid, bool flag);
  bool canAccelerateSubTask(int i, const std::string& gcid, bool flag);
  int processOfflineSubmit(int i, const std::string& gcid, const std::string& cid);
  int processVipAccelerate(int i, const std::string& gcid, const std::string& cid);
  int processTrialAccelerate(int i, const std::string& gcid, const std::string& cid);
  int processTrialQuery(int i, const std::string& gcid, const std::string& cid);
  int processTrialCommit(int i, const std::string& gcid, const std::string& cid);
  int processGetAccResource(int i, bool trial, const std::string& gcid, const std::string& cid);
  int processTrialRestart(int i);
  void freeTorrentInfo();

  tavmTask* m_task;
  std::unique_ptr<VipTransEngine> m_ownEngine;
  std::unique_ptr<VipTransClock> m_ownClock;
  VipTransEngine* m_engine;
  VipTransClock* m_clock;
  VipTransTask m_view;
  TAG_VELMORAZ_INFO* m_torrentInfo = nullptr;
  std::unique_ptr<VipTransOffline> m_offline;
  std::unique_ptr<VipTransStat> m_taskStat;
  std::map<int, std::unique_ptr<SpurlaneSubTask>> m_subTasks;
  int m_trialSubTaskIndex = -1;
  int m_offlineSubTaskIndex = -1;
  bool m_offlinePending = false;
  uint64_t m_dcdnTaskId = 0;
  std::vector<VipDcdnPeerCopy> m_dcdnPeers;  // the latest batch only
};

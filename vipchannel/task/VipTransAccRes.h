// VipTransAccRes: asks for acceleration resources of one sub-task (a member request, or
// a trial request with the commit's key) and adds what the answer gives to the engine
// task: offline-copy URLs (members only, with their group's cookie), high-speed peers
// and DCDN peers. Sources are checked before they reach the engine: URLs http or https
// only, peers through the engine's peer-address check, at most 256 of each group.
// A member transaction asks again when its download stays at speed 0
// (VipLowSpeedStrategy); a new answer replaces what the last one added.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vipchannel/task/VipTransBase.h"

constexpr size_t kVipMaxSourcesPerGroup = 256;
constexpr uint32_t kVipClassPeer = 3;
constexpr uint32_t kVipClassServer = 4;

// The slow-download watch of a member transaction.
struct VipLowSpeedStrategy {
  static constexpr uint64_t RETRY_WAIT_TIME[3] = {90, 210, 330};
  static constexpr uint64_t kZeroSpeedS = 30;
  int level = 0;
  uint64_t start = 0;       // watch start (seconds), 0 = not started
  uint64_t zeroSince = 0;   // speed zero since (seconds), 0 = speed not zero
  // True when a new request is due: the level's wait passed and the speed has stayed 0
  // for 30 s; the level then rises and the watch stops until the next success.
  bool needRetryOnSpeed(uint64_t speed, uint64_t now);
};

// A DCDN peer as it went to the engine (its texts owned), for a restarted trial.
struct VipDcdnPeerCopy {
  std::string peer_id;
  _TaskParamDcdnPeerRes record;  // peerId and text point into this copy
};

class VipTransAccRes : public VipTransBase {
 public:
  VipTransAccRes(const VipTransTask* task, const TAG_VELMORAZ_INFO* torrent, VipTransStat* stat,
                 VipTransClock* clock, VipTransEngine* engine);
  ~VipTransAccRes() override { closeTrans(); }

  // Empty for a member request.
  void setTrialKey(const std::string& key) { m_trialKey = key; }
  const std::string& trialKey() const { return m_trialKey; }

  // Removes what this transaction added to the sub-task's engine file.
  void discardResource(int sub_index);
  // After a successful member step: 1001 when a new request is due (state 0), else 1000.
  int checkLowSpeedRetry(uint64_t speed);

  int addedCount() const { return m_addedCount; }
  bool lowSpeed() const { return m_lowSpeed != 0; }
  const VipLowSpeedStrategy* strategy() const { return m_strategy.get(); }
  // The DCDN task id and peers of the last batch the engine took (trial restarts).
  uint64_t dcdnTaskId() const { return m_dcdnTaskId; }
  const std::vector<VipDcdnPeerCopy>& dcdnPeers() const { return m_dcdnPeers; }

  // The service code of an answer: the top-level result, or the first task's when 0.
  static uint32_t getResultCode(const VipAccResResult* result);
  static bool needRetryOnCode(uint32_t code) { return code >= 61 && code <= 100; }
  // The wait before a retry the service asked for: report_time clamped to 10 s - 1 h, 0 = 120 s.
  static uint64_t retryWaitSeconds(uint32_t report_time);
  // The high-speed peers' access text of a task info.
  static std::string buildVipAuthString(const VipAccResTaskInfo& info, const std::string& terminal,
                                        const std::string& version);

 protected:
  int sendRequest(int sub_index, const char* gcid, const char* cid) override;
  int checkResponse(int sub_index, const char* gcid, const char* cid) override;
  void closeTrans() override;
  void resetTrans() override;
  void statOnReq() override;
  void statOnResult() override;

 private:
  void addTomraiRes(const VipTransSubTask& sub, const VipAccResTaskInfo& info);
  void addPelsoRes(const VipTransSubTask& sub, const VipAccResTaskInfo& info, const std::string& access);
  void addDcdnPeerRes(const VipTransSubTask& sub, const VipAccResTaskInfo& info);

  VipTransEngine* m_engine;
  int m_lowSpeed = 0;
  int m_addedCount = 0;
  bool m_addedAny = false;  // something of an answer reached the engine since the last removal
  std::string m_infoHash;
  std::string m_trialKey;
  VipChannelStatInfo m_statInfo{};
  VipAccResResult* m_accResult = nullptr;
  std::unique_ptr<VipLowSpeedStrategy> m_strategy;
  uint64_t m_dcdnTaskId = 0;
  std::vector<VipDcdnPeerCopy> m_dcdnPeers;
};

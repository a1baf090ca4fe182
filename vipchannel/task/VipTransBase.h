// VipTransBase: one member-service request of one user task, as the per-task driver
// steps it once a second: sent through the channel interface, polled for its answer,
// interpreted, retried when silent, and reported to the engine task's statistics.
// Never blocks on the network. Task-layer thread only.
//
// States: 0 idle (sends once the next request time has come), 1 in flight, 2 done,
// 3 final with its result. Step results: 1000 done or nothing to do, 1001 in
// progress, 1002 not started, 1003 the result call refused, 1004 the exchange failed,
// 1005 the service refused, 1006 no answer after the last retry, 1007 stopped.
#pragma once

#include <cstdint>
#include <string>

#include "vipchannel/VipChannel.h"
#include "vipchannel/task/VipTransStat.h"
#include "vipchannel/task/VipTransTask.h"

constexpr int kVipTransOk = 1000;
constexpr int kVipTransPending = 1001;
constexpr int kVipTransNotStarted = 1002;
constexpr int kVipTransResultRefused = 1003;
constexpr int kVipTransExchangeFailed = 1004;
constexpr int kVipTransServiceRefused = 1005;
constexpr int kVipTransNoAnswer = 1006;
constexpr int kVipTransStopped = 1007;

class VipTransBase {
 public:
  // task, stat and clock are borrowed; torrent is null for a task that is not a torrent.
  VipTransBase(const VipTransTask* task, const TAG_VELMORAZ_INFO* torrent, VipTransStat* stat,
               VipTransClock* clock);
  virtual ~VipTransBase() = default;
  VipTransBase(const VipTransBase&) = delete;
  VipTransBase& operator=(const VipTransBase&) = delete;

  int scheduleTrans(int sub_index, const char* gcid, const char* cid);
  // Any state but 2: final with 1007, the handle closed, the times cleared.
  void stopTrans();

  int state() const { return m_state; }
  int result() const { return m_result; }
  int retryCount() const { return m_retryCount; }
  uint64_t nextReqTime() const { return m_nextReqTime; }
  // In flight with a request sent at most a second ago (on the clock's seconds).
  bool justSent() const { return m_state == 1 && m_clock->NowSeconds() <= m_reqTime + 1; }
  uint64_t handle() const { return m_handle; }

  static bool charStringEmpty(const char* text) { return text == nullptr || *text == '\0'; }

 protected:
  virtual int sendRequest(int sub_index, const char* gcid, const char* cid) = 0;
  virtual int checkResponse(int sub_index, const char* gcid, const char* cid) = 0;
  virtual void closeTrans() = 0;
  virtual void resetTrans();
  virtual void statOnReq() = 0;
  virtual void statOnResult() = 0;

  // The interface's result-call code: 1000 go on with the answer, else the step result.
  int checkVipErrCode(int code);
  // 1000, or 1004 (final) when the exchange failed.
  int checkChannelInfo(const VipChannelStatInfo& stat);
  // A reply window passed without an answer: 1001 (wait or retry later) or 1006.
  int updateNextReqTime();
  // The statistics code of a finished exchange.
  uint64_t getStatResultCode(uint32_t transport_error, uint64_t service_code) const;
  // The interface's request-call code: 1001 in flight, or 1002 final.
  int afterSend(int code);
  int finish(int state, int result);
  uint64_t now() const { return m_clock->NowSeconds(); }

  // The sub-task, or null when the index is outside the task's sub-tasks.
  const VipTransSubTask* subTask(int sub_index) const;
  // The torrent's file of a sub-task, or null when the task has no torrent or the
  // sub-task's file index is outside its files.
  const TAG_VELMORAZ_FILE_INFO* torrentFile(int sub_index) const;
  // "bt://" and the info hash in upper-case hexadecimal.
  std::string torrentUrl() const;
  std::string infoHashText() const;
  // The file record of a URL task (texts borrowed from the task and the arguments).
  void fillUrlFile(const VipTransSubTask& sub, const char* gcid, const char* cid, VipComUrlFileInfo* file) const;

  const VipTransTask* m_task;
  const TAG_VELMORAZ_INFO* m_torrent;
  int m_subIndex = 0;  // of the current step
  uint64_t m_nextReqTime = 0;
  uint64_t m_reqTime = 0;
  uint64_t m_replyDeadline = 0;
  int m_retryCount = 0;
  int m_lastChannelCode = 0;
  int m_state = 0;
  int m_result = kVipTransOk;
  uint64_t m_handle = 0;
  VipTransStat* m_stat;
  VipTransClock* m_clock;
};

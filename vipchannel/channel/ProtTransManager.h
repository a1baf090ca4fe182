// ProtTransManager: the channel's table of open transactions, a singleton of the
// channel thread: one map per family (accelerate resources, trial, offline
// submission) from handle to the owned transaction client, and one process-wide handle
// counter from 1 shared by the families (a handle is never 0 or reused). The commands
// of the interface run its operations with the interface's arguments. DestroyInstance
// (the channel's closing command) destroys every open transaction; their answers are
// never delivered. Channel thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/protocol/AccResTransactionClient.h"
#include "vipchannel/channel/protocol/OfflineTransactionClient.h"
#include "vipchannel/channel/protocol/TrialTransactionClient.h"

class ProtTransManager : public IAccResTransEvent, public ITrialTransEvent {
 public:
  static ProtTransManager* GetInstance();
  static bool HasInstance();
  static void DestroyInstance();

  // Answers are collected by polling.
  void OnAccResResponse(AccResTransactionClient*, AccResTransResult*, void*) override {}
  void OnTrialTransResponse(TrialTransactionClient*, TrialTransResult*, void*) override {}

  int Trial_ReqQuery(VipComUrlFileInfo* file, int file_index, const char* title, uint64_t* handle);
  int Trial_ReqCommit(VipComUrlFileInfo* file, int file_index, const char* trial_key, uint64_t* handle);
  int Trial_GetQueryResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialQueryResult** result);
  int Trial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialCommitResult** result);
  int Trial_CloseTrans(uint64_t handle);

  int AccRes_ReqByBt_Mem(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count, uint64_t* handle);
  int AccRes_ReqByUrl_Mem(VipComUrlFileInfo* files, uint64_t count, uint64_t* handle);
  int AccRes_ReqByBt_Trial(const char* trial_key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                           uint64_t* handle);
  int AccRes_ReqByUrl_Trial(const char* trial_key, VipComUrlFileInfo* files, uint64_t count, uint64_t* handle);
  int AccRes_ReqByBt_Requery(const char* key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                             uint64_t* handle);
  int AccRes_ReqByUrl_Requery(const char* key, VipComUrlRequeryInfo* totals, VipComUrlFileInfo* files,
                              uint64_t count, uint64_t* handle);
  int AccRes_GetResult(uint64_t handle, VipChannelStatInfo* stat, VipAccResResult** result);
  int AccRes_CloseTrans(uint64_t handle);

  int Offline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list, uint64_t* handle);
  int Offline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat, VipOfflineSubmitResult** result);
  int Offline_CloseTrans(uint64_t handle);

  // The next handle of the process.
  static uint64_t AllocHandle();
  size_t OpenCount() const { return m_accres.size() + m_trial.size() + m_offline.size(); }

 private:
  ProtTransManager() = default;
  ~ProtTransManager() override = default;
  int Trial_SendRequest(std::unique_ptr<TrialTransactionClient> client, uint64_t* handle);
  int AccRes_SendRequest(std::unique_ptr<AccResTransactionClient> client, uint64_t* handle);
  int Offline_SendRequest(std::unique_ptr<OfflineTransactionClient> client, uint64_t* handle);

  std::map<uint64_t, std::unique_ptr<AccResTransactionClient>> m_accres;
  std::map<uint64_t, std::unique_ptr<TrialTransactionClient>> m_trial;
  std::map<uint64_t, std::unique_ptr<OfflineTransactionClient>> m_offline;
  static ProtTransManager* s_instance;
};

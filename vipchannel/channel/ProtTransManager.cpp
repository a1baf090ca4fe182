#include "vipchannel/channel/ProtTransManager.h"

#include <atomic>

namespace {

constexpr int kNotFinished = 7006;
constexpr int kNoSuchHandle = 7007;
constexpr int kOfflineNotBuilt = 7012;

std::atomic<uint64_t> g_next_handle{1};

// A finished transaction's statistics and the part of its answer the caller asked for.
template <class Clients, class Answer, class Part>
int take_result(Clients& clients, uint64_t handle, VipChannelStatInfo* stat, Part** result, Part Answer::*part) {
  auto it = clients.find(handle);
  if (it == clients.end())
    return kNoSuchHandle;
  if (!it->second->done())
    return kNotFinished;
  *stat = it->second->result().stat;
  *result = &(it->second->result().*part);
  return 0;
}

template <class Clients>
int close_trans(Clients& clients, uint64_t handle) {
  return clients.erase(handle) == 1 ? 0 : kNoSuchHandle;
}

}  // namespace

ProtTransManager* ProtTransManager::s_instance = nullptr;

ProtTransManager* ProtTransManager::GetInstance() {
  if (s_instance == nullptr)
    s_instance = new ProtTransManager;
  return s_instance;
}

bool ProtTransManager::HasInstance() { return s_instance != nullptr; }

void ProtTransManager::DestroyInstance() {
  delete s_instance;
  s_instance = nullptr;
}

uint64_t ProtTransManager::AllocHandle() { return g_next_handle.fetch_add(1); }

int ProtTransManager::Trial_SendRequest(std::unique_ptr<TrialTransactionClient> client, uint64_t* handle) {
  const uint32_t rc = client->SendRequest();
  if (rc != 0)
    return static_cast<int>(rc);
  const uint64_t h = AllocHandle();
  m_trial.emplace(h, std::move(client));
  *handle = h;
  return 0;
}

int ProtTransManager::AccRes_SendRequest(std::unique_ptr<AccResTransactionClient> client, uint64_t* handle) {
  const uint32_t rc = client->SendRequest();
  if (rc != 0)
    return static_cast<int>(rc);
  const uint64_t h = AllocHandle();
  client->SetListener(this, nullptr);
  m_accres.emplace(h, std::move(client));
  *handle = h;
  return 0;
}

int ProtTransManager::Offline_SendRequest(std::unique_ptr<OfflineTransactionClient> client, uint64_t* handle) {
  const uint32_t rc = client->SendRequest();
  if (rc != 0)
    return static_cast<int>(rc);
  const uint64_t h = AllocHandle();
  m_offline.emplace(h, std::move(client));
  *handle = h;
  return 0;
}

int ProtTransManager::Trial_ReqQuery(VipComUrlFileInfo* file, int file_index, const char* title, uint64_t* handle) {
  auto client = std::make_unique<TrialTransactionClient>(this, nullptr);
  client->ConstructMsgQuery(*file, file_index, title);
  return Trial_SendRequest(std::move(client), handle);
}

int ProtTransManager::Trial_ReqCommit(VipComUrlFileInfo* file, int file_index, const char* trial_key,
                                      uint64_t* handle) {
  auto client = std::make_unique<TrialTransactionClient>(this, nullptr);
  client->ConstructMsgCommit(*file, file_index, trial_key);
  return Trial_SendRequest(std::move(client), handle);
}

int ProtTransManager::Trial_GetQueryResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialQueryResult** result) {
  return take_result(m_trial, handle, stat, result, &TrialTransResult::query);
}

int ProtTransManager::Trial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat,
                                            VipTrialCommitResult** result) {
  return take_result(m_trial, handle, stat, result, &TrialTransResult::commit);
}

int ProtTransManager::Trial_CloseTrans(uint64_t handle) { return close_trans(m_trial, handle); }

int ProtTransManager::AccRes_ReqByBt_Mem(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                                         uint64_t* handle) {
  return AccRes_SendRequest(std::make_unique<AccResTransactionClient>(*bt, files, count, false, nullptr), handle);
}

int ProtTransManager::AccRes_ReqByUrl_Mem(VipComUrlFileInfo* files, uint64_t count, uint64_t* handle) {
  return AccRes_SendRequest(std::make_unique<AccResTransactionClient>(files, count, nullptr, nullptr), handle);
}

int ProtTransManager::AccRes_ReqByBt_Trial(const char* trial_key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files,
                                           uint64_t count, uint64_t* handle) {
  return AccRes_SendRequest(std::make_unique<AccResTransactionClient>(*bt, files, count, false, trial_key), handle);
}

int ProtTransManager::AccRes_ReqByUrl_Trial(const char* trial_key, VipComUrlFileInfo* files, uint64_t count,
                                            uint64_t* handle) {
  return AccRes_SendRequest(std::make_unique<AccResTransactionClient>(files, count, nullptr, trial_key), handle);
}

int ProtTransManager::AccRes_ReqByBt_Requery(const char* key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files,
                                             uint64_t count, uint64_t* handle) {
  return AccRes_SendRequest(std::make_unique<AccResTransactionClient>(*bt, files, count, true, key), handle);
}

int ProtTransManager::AccRes_ReqByUrl_Requery(const char* key, VipComUrlRequeryInfo* totals,
                                              VipComUrlFileInfo* files, uint64_t count, uint64_t* handle) {
  return AccRes_SendRequest(std::make_unique<AccResTransactionClient>(files, count, totals, key), handle);
}

int ProtTransManager::AccRes_GetResult(uint64_t handle, VipChannelStatInfo* stat, VipAccResResult** result) {
  return take_result(m_accres, handle, stat, result, &AccResTransResult::result);
}

int ProtTransManager::AccRes_CloseTrans(uint64_t handle) { return close_trans(m_accres, handle); }

int ProtTransManager::Offline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list, uint64_t* handle) {
  auto client = std::make_unique<OfflineTransactionClient>(nullptr, nullptr);
  if (!client->ConstructMsgSubmit(*file, file_index_list))
    return kOfflineNotBuilt;
  return Offline_SendRequest(std::move(client), handle);
}

int ProtTransManager::Offline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat,
                                              VipOfflineSubmitResult** result) {
  return take_result(m_offline, handle, stat, result, &OfflineTransResult::submit);
}

int ProtTransManager::Offline_CloseTrans(uint64_t handle) { return close_trans(m_offline, handle); }

#include "vipchannel/channel/ProtTransManager.h"

#include <atomic>

namespace {

constexpr int kNotFinished = 7006;
constexpr int kNoSuchHandle = 7007;
constexpr int kOfflineNotBuilt = 7012;

std::atomic<uint64_t> g_next_handle{1};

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
  auto it = m_trial.find(handle);
  if (it == m_trial.end())
    return kNoSuchHandle;
  if (!it->second->done())
    return kNotFinished;
  *stat = it->second->result().stat;
  *result = &it->second->result().query;
  return 0;
}

int ProtTransManager::Trial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat,
                                            VipTrialCommitResult** result) {
  auto it = m_trial.find(handle);
  if (it == m_trial.end())
    return kNoSuchHandle;
  if (!it->second->done())
    return kNotFinished;
  *stat = it->second->result().stat;
  *result = &it->second->result().commit;
  return 0;
}

int ProtTransManager::Trial_CloseTrans(uint64_t handle) { return m_trial.erase(handle) == 1 ? 0 : kNoSuchHandle; }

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
  auto it = m_accres.find(handle);
  if (it == m_accres.end())
    return kNoSuchHandle;
  if (!it->second->done())
    return kNotFinished;
  *stat = it->second->result().stat;
  *result = &it->second->result().result;
  return 0;
}

int ProtTransManager::AccRes_CloseTrans(uint64_t handle) {
  return m_accres.erase(handle) == 1 ? 0 : kNoSuchHandle;
}

int ProtTransManager::Offline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list, uint64_t* handle) {
  auto client = std::make_unique<OfflineTransactionClient>(nullptr, nullptr);
  if (!client->ConstructMsgSubmit(*file, file_index_list))
    return kOfflineNotBuilt;
  return Offline_SendRequest(std::move(client), handle);
}

int ProtTransManager::Offline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat,
                                              VipOfflineSubmitResult** result) {
  auto it = m_offline.find(handle);
  if (it == m_offline.end())
    return kNoSuchHandle;
  if (!it->second->done())
    return kNotFinished;
  *stat = it->second->result().stat;
  *result = &it->second->result().submit;
  return 0;
}

int ProtTransManager::Offline_CloseTrans(uint64_t handle) {
  return m_offline.erase(handle) == 1 ? 0 : kNoSuchHandle;
}

#include "vipchannel/VipChannel.h"

#include <memory>

#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/vip_channel_thread.h"

namespace {

constexpr int kTooManyFiles = 7013;
constexpr uint64_t kMaxFiles = 50;

const char kEmpty[] = "";

void fill(const char** text) {
  if (*text == nullptr)
    *text = kEmpty;
}

// The client name enters every request line unescaped.
bool client_name_valid(const char* name) {
  for (const char* p = name; *p != '\0'; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok)
      return false;
  }
  return true;
}

// The sender, or 7004 for the caller.
template <typename Fn>
int with_sender(Fn fn) {
  std::shared_ptr<VipChannelCommandSender> sender = VipChannelCommandSender::Current();
  if (!sender)
    return kVipChannelNotStarted;
  return fn(sender.get());
}

int check_files(const void* files, uint64_t count) {
  if (files == nullptr || count == 0)
    return kVipChannelBadArgument;
  if (count > kMaxFiles)
    return kTooManyFiles;
  return kVipChannelOk;
}

}  // namespace

const char* VipEmptyText() { return kEmpty; }

void ReplaceStrEmptyPtr(VipChannelInitArgs* a) {
  fill(&a->client_name);
  fill(&a->peer_id);
  fill(&a->init_path);
}

void ReplaceStrEmptyPtr(VipChannelUserInfo* u) {
  fill(&u->session_id);
  fill(&u->user_tag);
  fill(&u->client_tag);
}

void ReplaceStrEmptyPtr(VipComFileHubIdx* h) {
  fill(&h->gcid);
  fill(&h->cid);
}

void ReplaceStrEmptyPtr(VipAccResBtFileInfo* f) {
  fill(&f->gcid);
  fill(&f->cid);
  fill(&f->filename);
  fill(&f->download_id);
}

void ReplaceStrEmptyPtr(VipAccResBtInfo* b) {
  fill(&b->infohash);
  fill(&b->bt_title);
}

void ReplaceStrEmptyPtr(VipComUrlFileInfo* f) {
  fill(&f->url);
  fill(&f->filename);
  fill(&f->gcid);
  fill(&f->cid);
  fill(&f->refer_url);
  fill(&f->cookies);
  fill(&f->download_id);
}

int VipChannelInit(VipChannelInitArgs* args) {
  if (args == nullptr)
    return kVipChannelBadArgument;
  ReplaceStrEmptyPtr(args);
  if (!client_name_valid(args->client_name))
    return kVipChannelBadArgument;
  bool running = false;
  get_main_thread_id(&running);
  // A second start changes nothing of the running channel: neither its client
  // information nor its init count, so its uninit still closes the queue.
  if (running)
    return kVipChannelAlreadyStarted;
  InitClientInfo(args);
  std::shared_ptr<VipChannelCommandSender> sender = VipChannelCommandSender::GetInstance();
  const int rc = OfflineChannelInit(args->init_path);
  // The count rises only for a thread that started.
  if (rc == kVipChannelOk)
    sender->Init();
  return rc;
}

int VipChannelUninit() { return OfflineChannelUninit(); }

int VipChannelUpdateUserInfo(VipChannelUserInfo* info) {
  if (info == nullptr)
    return kVipChannelBadArgument;
  ReplaceStrEmptyPtr(info);
  return with_sender([&](VipChannelCommandSender* s) { return s->UpdateUserInfo(info); });
}

int VipTrial_ReqQuery(VipComUrlFileInfo* file, int file_index, const char* title, uint64_t* handle) {
  if (file == nullptr || title == nullptr || handle == nullptr)
    return kVipChannelBadArgument;
  ReplaceStrEmptyPtr(file);
  return with_sender([&](VipChannelCommandSender* s) { return s->Trial_ReqQuery(file, file_index, title, handle); });
}

int VipTrial_GetQueryResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialQueryResult** result) {
  if (stat == nullptr || result == nullptr)
    return kVipChannelBadArgument;
  return with_sender([&](VipChannelCommandSender* s) { return s->Trial_GetQueryResult(handle, stat, result); });
}

int VipTrial_ReqCommit(VipComUrlFileInfo* file, int file_index, const char* trial_key, uint64_t* handle) {
  if (file == nullptr || trial_key == nullptr || handle == nullptr)
    return kVipChannelBadArgument;
  ReplaceStrEmptyPtr(file);
  return with_sender(
      [&](VipChannelCommandSender* s) { return s->Trial_ReqCommit(file, file_index, trial_key, handle); });
}

int VipTrial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat, VipTrialCommitResult** result) {
  if (stat == nullptr || result == nullptr)
    return kVipChannelBadArgument;
  return with_sender([&](VipChannelCommandSender* s) { return s->Trial_GetCommitResult(handle, stat, result); });
}

int VipTrial_CloseTrans(uint64_t handle) {
  return with_sender([&](VipChannelCommandSender* s) { return s->Trial_CloseTrans(handle); });
}

int VipAccRes_ReqByBt_Mem(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count, uint64_t* handle) {
  if (bt == nullptr || handle == nullptr)
    return kVipChannelBadArgument;
  if (int rc = check_files(files, count); rc != kVipChannelOk)
    return rc;
  ReplaceStrEmptyPtr(bt);
  for (uint64_t i = 0; i < count; ++i)
    ReplaceStrEmptyPtr(&files[i]);
  return with_sender([&](VipChannelCommandSender* s) { return s->AccRes_ReqByBt_Mem(bt, files, count, handle); });
}

int VipAccRes_ReqByUrl_Mem(VipComUrlFileInfo* files, uint64_t count, uint64_t* handle) {
  if (handle == nullptr)
    return kVipChannelBadArgument;
  if (int rc = check_files(files, count); rc != kVipChannelOk)
    return rc;
  for (uint64_t i = 0; i < count; ++i)
    ReplaceStrEmptyPtr(&files[i]);
  return with_sender([&](VipChannelCommandSender* s) { return s->AccRes_ReqByUrl_Mem(files, count, handle); });
}

int VipAccRes_ReqByBt_Trial(const char* trial_key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                            uint64_t* handle) {
  if (trial_key == nullptr || bt == nullptr || handle == nullptr)
    return kVipChannelBadArgument;
  if (int rc = check_files(files, count); rc != kVipChannelOk)
    return rc;
  ReplaceStrEmptyPtr(bt);
  for (uint64_t i = 0; i < count; ++i)
    ReplaceStrEmptyPtr(&files[i]);
  return with_sender(
      [&](VipChannelCommandSender* s) { return s->AccRes_ReqByBt_Trial(trial_key, bt, files, count, handle); });
}

int VipAccRes_ReqByUrl_Trial(const char* trial_key, VipComUrlFileInfo* files, uint64_t count, uint64_t* handle) {
  if (trial_key == nullptr || handle == nullptr)
    return kVipChannelBadArgument;
  if (int rc = check_files(files, count); rc != kVipChannelOk)
    return rc;
  for (uint64_t i = 0; i < count; ++i)
    ReplaceStrEmptyPtr(&files[i]);
  return with_sender(
      [&](VipChannelCommandSender* s) { return s->AccRes_ReqByUrl_Trial(trial_key, files, count, handle); });
}

int VipAccRes_ReqByBt_Requery(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count, bool with_key,
                              const char* key, uint64_t* handle) {
  if (bt == nullptr || handle == nullptr || (with_key && key == nullptr))
    return kVipChannelBadArgument;
  if (int rc = check_files(files, count); rc != kVipChannelOk)
    return rc;
  ReplaceStrEmptyPtr(bt);
  for (uint64_t i = 0; i < count; ++i)
    ReplaceStrEmptyPtr(&files[i]);
  const char* used_key = with_key ? key : nullptr;
  return with_sender(
      [&](VipChannelCommandSender* s) { return s->AccRes_ReqByBt_Requery(used_key, bt, files, count, handle); });
}

int VipAccRes_ReqByUrl_Requery(VipComUrlRequeryInfo* totals, VipComUrlFileInfo* files, uint64_t count,
                               bool with_key, const char* key, uint64_t* handle) {
  if (totals == nullptr || handle == nullptr || (with_key && key == nullptr))
    return kVipChannelBadArgument;
  if (int rc = check_files(files, count); rc != kVipChannelOk)
    return rc;
  for (uint64_t i = 0; i < count; ++i)
    ReplaceStrEmptyPtr(&files[i]);
  const char* used_key = with_key ? key : nullptr;
  return with_sender([&](VipChannelCommandSender* s) {
    return s->AccRes_ReqByUrl_Requery(used_key, totals, files, count, handle);
  });
}

int VipAccRes_GetResult(uint64_t handle, VipChannelStatInfo* stat, VipAccResResult** result) {
  if (stat == nullptr || result == nullptr)
    return kVipChannelBadArgument;
  return with_sender([&](VipChannelCommandSender* s) { return s->AccRes_GetResult(handle, stat, result); });
}

int VipAccRes_CloseTrans(uint64_t handle) {
  return with_sender([&](VipChannelCommandSender* s) { return s->AccRes_CloseTrans(handle); });
}

int VipOffline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list, uint64_t* handle) {
  if (file == nullptr || file_index_list == nullptr || handle == nullptr)
    return kVipChannelBadArgument;
  ReplaceStrEmptyPtr(file);
  return with_sender(
      [&](VipChannelCommandSender* s) { return s->Offline_ReqSubmit(file, file_index_list, handle); });
}

int VipOffline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat, VipOfflineSubmitResult** result) {
  if (stat == nullptr || result == nullptr)
    return kVipChannelBadArgument;
  return with_sender([&](VipChannelCommandSender* s) { return s->Offline_GetSubmitResult(handle, stat, result); });
}

int VipOffline_CloseTrans(uint64_t handle) {
  return with_sender([&](VipChannelCommandSender* s) { return s->Offline_CloseTrans(handle); });
}

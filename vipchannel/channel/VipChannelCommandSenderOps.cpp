// The sender's interface methods: each builds its command on the stack and sends it.
#include "vipchannel/channel/VipChannelCommandSender.h"
#include "vipchannel/channel/VipChannelCommands.h"

namespace {

template <template <typename> class Command, typename Fn>
int send_op(VipChannelCommandSender* sender, Fn fn) {
  Command<Fn> command(fn);
  return sender->Send(command);
}

}  // namespace

int VipChannelCommandSender::UpdateUserInfo(const VipChannelUserInfo* info) {
  UpdateUserInfoCommand command(info);
  return Send(command);
}

int VipChannelCommandSender::Trial_ReqQuery(VipComUrlFileInfo* file, int file_index, const char* title,
                                            uint64_t* handle) {
  return send_op<Trial_ReqQuery_Command>(
      this, [=](ProtTransManager* m) { return m->Trial_ReqQuery(file, file_index, title, handle); });
}

int VipChannelCommandSender::Trial_GetQueryResult(uint64_t handle, VipChannelStatInfo* stat,
                                                  VipTrialQueryResult** result) {
  return send_op<Trial_GetQueryResult_Command>(
      this, [=](ProtTransManager* m) { return m->Trial_GetQueryResult(handle, stat, result); });
}

int VipChannelCommandSender::Trial_ReqCommit(VipComUrlFileInfo* file, int file_index, const char* trial_key,
                                             uint64_t* handle) {
  return send_op<Trial_ReqCommit_Command>(
      this, [=](ProtTransManager* m) { return m->Trial_ReqCommit(file, file_index, trial_key, handle); });
}

int VipChannelCommandSender::Trial_GetCommitResult(uint64_t handle, VipChannelStatInfo* stat,
                                                   VipTrialCommitResult** result) {
  return send_op<Trial_GetCommitResult_Command>(
      this, [=](ProtTransManager* m) { return m->Trial_GetCommitResult(handle, stat, result); });
}

int VipChannelCommandSender::Trial_CloseTrans(uint64_t handle) {
  return send_op<Trial_CloseTrans_Command>(this, [=](ProtTransManager* m) { return m->Trial_CloseTrans(handle); });
}

int VipChannelCommandSender::AccRes_ReqByBt_Mem(VipAccResBtInfo* bt, VipAccResBtFileInfo* files, uint64_t count,
                                                uint64_t* handle) {
  return send_op<AccRes_ReqByBt_Mem_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_ReqByBt_Mem(bt, files, count, handle); });
}

int VipChannelCommandSender::AccRes_ReqByUrl_Mem(VipComUrlFileInfo* files, uint64_t count, uint64_t* handle) {
  return send_op<AccRes_ReqByUrl_Mem_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_ReqByUrl_Mem(files, count, handle); });
}

int VipChannelCommandSender::AccRes_ReqByBt_Trial(const char* trial_key, VipAccResBtInfo* bt,
                                                  VipAccResBtFileInfo* files, uint64_t count, uint64_t* handle) {
  return send_op<AccRes_ReqByBt_Trial_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_ReqByBt_Trial(trial_key, bt, files, count, handle); });
}

int VipChannelCommandSender::AccRes_ReqByUrl_Trial(const char* trial_key, VipComUrlFileInfo* files, uint64_t count,
                                                   uint64_t* handle) {
  return send_op<AccRes_ReqByUrl_Trial_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_ReqByUrl_Trial(trial_key, files, count, handle); });
}

int VipChannelCommandSender::AccRes_ReqByBt_Requery(const char* key, VipAccResBtInfo* bt, VipAccResBtFileInfo* files,
                                                    uint64_t count, uint64_t* handle) {
  return send_op<AccRes_ReqByBt_Requery_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_ReqByBt_Requery(key, bt, files, count, handle); });
}

int VipChannelCommandSender::AccRes_ReqByUrl_Requery(const char* key, VipComUrlRequeryInfo* totals,
                                                     VipComUrlFileInfo* files, uint64_t count, uint64_t* handle) {
  return send_op<AccRes_ReqByUrl_Requery_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_ReqByUrl_Requery(key, totals, files, count, handle); });
}

int VipChannelCommandSender::AccRes_GetResult(uint64_t handle, VipChannelStatInfo* stat, VipAccResResult** result) {
  return send_op<AccRes_GetResult_Command>(
      this, [=](ProtTransManager* m) { return m->AccRes_GetResult(handle, stat, result); });
}

int VipChannelCommandSender::AccRes_CloseTrans(uint64_t handle) {
  return send_op<AccRes_CloseTrans_Command>(this, [=](ProtTransManager* m) { return m->AccRes_CloseTrans(handle); });
}

int VipChannelCommandSender::Offline_ReqSubmit(VipComUrlFileInfo* file, const char* file_index_list,
                                               uint64_t* handle) {
  return send_op<Offline_ReqSubmit_Command>(
      this, [=](ProtTransManager* m) { return m->Offline_ReqSubmit(file, file_index_list, handle); });
}

int VipChannelCommandSender::Offline_GetSubmitResult(uint64_t handle, VipChannelStatInfo* stat,
                                                     VipOfflineSubmitResult** result) {
  return send_op<Offline_GetQuerySubmit_Command>(
      this, [=](ProtTransManager* m) { return m->Offline_GetSubmitResult(handle, stat, result); });
}

int VipChannelCommandSender::Offline_CloseTrans(uint64_t handle) {
  return send_op<Offline_CloseTrans_Command>(this, [=](ProtTransManager* m) { return m->Offline_CloseTrans(handle); });
}

// The interface's commands: each holds the call's arguments (pointers into the
// caller's records, scalars) and runs the ProtTransManager operation of the same name
// on the channel thread, its return value the command's result.
#pragma once

#include <cstdint>

#include "vipchannel/VipChannel.h"
#include "vipchannel/channel/ClientInfo.h"
#include "vipchannel/channel/HSCommand.h"
#include "vipchannel/channel/ProtTransManager.h"

class UpdateUserInfoCommand : public HSCommand {
 public:
  explicit UpdateUserInfoCommand(const VipChannelUserInfo* info) : m_info(info) {}
  int32_t Execute() override {
    UpdateUserInfo(m_info);
    return m_result = 0;
  }

 private:
  const VipChannelUserInfo* m_info;
};

// Commands that only forward: Fn is the call made on the manager.
template <typename Fn>
class ProtTransCommand : public HSCommand {
 public:
  explicit ProtTransCommand(Fn fn) : m_fn(fn) {}
  int32_t Execute() override { return m_result = m_fn(ProtTransManager::GetInstance()); }

 private:
  Fn m_fn;
};

#define VIP_PROT_TRANS_COMMAND(Name)                            \
  template <typename Fn>                                        \
  class Name : public ProtTransCommand<Fn> {                    \
   public:                                                      \
    explicit Name(Fn fn) : ProtTransCommand<Fn>(fn) {}          \
  };

VIP_PROT_TRANS_COMMAND(Trial_ReqQuery_Command)
VIP_PROT_TRANS_COMMAND(Trial_GetQueryResult_Command)
VIP_PROT_TRANS_COMMAND(Trial_ReqCommit_Command)
VIP_PROT_TRANS_COMMAND(Trial_GetCommitResult_Command)
VIP_PROT_TRANS_COMMAND(Trial_CloseTrans_Command)
VIP_PROT_TRANS_COMMAND(AccRes_ReqByBt_Mem_Command)
VIP_PROT_TRANS_COMMAND(AccRes_ReqByUrl_Mem_Command)
VIP_PROT_TRANS_COMMAND(AccRes_ReqByBt_Trial_Command)
VIP_PROT_TRANS_COMMAND(AccRes_ReqByUrl_Trial_Command)
VIP_PROT_TRANS_COMMAND(AccRes_ReqByBt_Requery_Command)
VIP_PROT_TRANS_COMMAND(AccRes_ReqByUrl_Requery_Command)
VIP_PROT_TRANS_COMMAND(AccRes_GetResult_Command)
VIP_PROT_TRANS_COMMAND(AccRes_CloseTrans_Command)
VIP_PROT_TRANS_COMMAND(Offline_ReqSubmit_Command)
VIP_PROT_TRANS_COMMAND(Offline_GetQuerySubmit_Command)
VIP_PROT_TRANS_COMMAND(Offline_CloseTrans_Command)

#undef VIP_PROT_TRANS_COMMAND

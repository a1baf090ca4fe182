#include "service/downloadlib/lib/DownloadLib.h"

#include <string>

#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/platform/WyrDir.h"
#include "service/downloadlib/command/Commands.h"
#include "service/downloadlib/startup/download_main.h"

using zvdownloadlib::Command;
using zvdownloadlib::CommandList;

namespace {
constexpr int32_t kOk = 9000;
constexpr int32_t kAlreadyInit = 9101;
constexpr int32_t kNotInit = 9102;

std::string ResolveFolder(const TAG_ZV_STRING& text) {
  // The folder itself is the path (a closing separator keeps the last component).
  std::string raw(text.str ? text.str : "", text.length);
  if (raw.empty() || raw.back() != '/')
    raw += '/';
  WyrDir dir(raw.c_str());
  if (!dir.IsValid())
    return std::string(text.str ? text.str : "", text.length);
  const char* full = dir.fullPath("");
  return full ? std::string(full) : raw;
}
}  // namespace

DownloadLib& get_downloadlib() {
  static DownloadLib* instance = new DownloadLib();  // lives until the process ends
  return *instance;
}

RCPtr<CommandList> DownloadLib::GetList() {
  std::lock_guard<std::mutex> lk(m_listPtrLock);
  return m_list;
}

void DownloadLib::SetList(CommandList* list) {
  RCPtr<CommandList> old;
  {
    std::lock_guard<std::mutex> lk(m_listPtrLock);
    old = m_list;
    m_list = list;
  }
  // The old list is dropped outside the lock: its last reference may free commands.
}

int32_t DownloadLib::Init(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* param) {
  if (m_initCount.load(std::memory_order_acquire) != 0)
    return kAlreadyInit;
  int32_t rc = DoInit(param);
  if (rc == kOk)
    m_initCount.store(1, std::memory_order_release);
  return rc;
}

int32_t DownloadLib::UnInit() {
  if (m_initCount.load(std::memory_order_acquire) == 0)
    return kNotInit;
  m_initCount.store(0, std::memory_order_release);
  return DoUnInit();
}

int32_t DownloadLib::DoInit(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* param) {
  if (!GetList())
    SetList(new CommandList(&download_sdk_notify));
  std::string cfg_path = ResolveFolder(param->statCfgSavePath);
  std::string stat_path = ResolveFolder(param->statSavePath);
  WyrDir::sSetCurrDir(stat_path.c_str());
  get_global_info().SetSystemInfo(param->appKey.str, param->appKey.length, param->appName.str, param->appName.length,
                                  param->appVersion.str, param->appVersion.length, param->peerId.str,
                                  param->peerId.length, param->guid.str, param->guid.length, stat_path.c_str(),
                                  static_cast<uint32_t>(stat_path.size()), cfg_path.c_str(),
                                  static_cast<uint32_t>(cfg_path.size()), param->netWorkType);
  get_permission_ctrl().SetPermissionLevel(param->permissionLevel);
  int32_t rc = download_init();
  if (rc != kOk) {
    RCPtr<CommandList> list = GetList();
    if (list)
      list->Exit();
    SetList(nullptr);
  }
  return rc;
}

int32_t DownloadLib::DoUnInit() {
  RCPtr<CommandList> list = GetList();
  if (list) {
    RCPtr<Command> stop_all(new zvdownloadlib::StopAllTaskCommand());
    list->Exit(stop_all);
  }
  int32_t rc = download_uninit();
  SetList(nullptr);
  return rc;
}

int32_t DownloadLib::Send(RCPtr<Command> command) {
  if (m_initCount.load(std::memory_order_acquire) == 0)
    return kNotInit;
  RCPtr<CommandList> list = GetList();
  if (!list || !list->SendCommand(command))
    return kNotInit;
  return command->GetResult();
}

int32_t DownloadLib::Post(RCPtr<Command> command) {
  if (m_initCount.load(std::memory_order_acquire) == 0)
    return kNotInit;
  return PostToList(command) ? kOk : kNotInit;
}

bool DownloadLib::PostToList(RCPtr<Command>& command) {
  RCPtr<CommandList> list = GetList();
  return list && list->PostCommand(command);
}

void DownloadLib::HandleSdkCommand() {
  RCPtr<CommandList> list = GetList();
  if (list)
    list->RunCommands();
}

#include "service/downloadlib/bridge/DownloadLibBridge.h"

#include <cstring>
#include <string>
#include <vector>

#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "service/downloadlib/command/Command.h"
#include "service/downloadlib/lib/DownloadLib.h"
#include "stat/DnsStatInfo.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"

namespace {

constexpr int32_t kOk = 9000;
constexpr int32_t kNotInit = 9102;

class HandleHttpDNSCallbackCommand : public zvdownloadlib::Command {
 public:
  HandleHttpDNSCallbackCommand(const char* host, const char* address, void* handler, uint64_t task_id,
                               int32_t error)
      : m_host(host ? host : ""),
        m_address(address ? address : ""),
        m_hasAddress(address != nullptr),
        m_handler(handler),
        m_taskId(task_id),
        m_error(error) {}
  // Download thread: the requester (null when it withdrew) gets the answer.
  void Execute() override {
    ZvuagcParserContainer::DeliverHttpDns(m_host.c_str(), m_hasAddress ? m_address.c_str() : nullptr, m_handler,
                                          m_taskId, m_error);
  }

 private:
  std::string m_host;
  std::string m_address;
  bool m_hasAddress;
  void* m_handler;
  uint64_t m_taskId;
  int32_t m_error;
};

class HandleCommunicationCallbackCommand : public zvdownloadlib::Command {
 public:
  HandleCommunicationCallbackCommand(const char* data, int32_t length, uint64_t task_id, void* handler,
                                     int32_t error)
      : m_hasBody(data != nullptr),
        m_length(data && length > 0 ? length : 0),
        m_taskId(task_id),
        m_handler(handler),
        m_error(error) {
    if (m_length > 0)
      m_body.assign(data, data + m_length);
  }
  void Execute() override {
    // A failure keeps its null body; an empty answer is an empty text, not null.
    const char* body = !m_hasBody ? nullptr : (m_length > 0 ? m_body.data() : "");
    ZvuagcParserContainer::DeliverCommunication(body, m_length, m_taskId, m_handler, m_error);
  }

 private:
  std::vector<char> m_body;  // exactly the given bytes, freed with the command
  bool m_hasBody;
  int32_t m_length;
  uint64_t m_taskId;
  void* m_handler;
  int32_t m_error;
};

void CopySlot(char* slot, size_t size, const std::string& value) {
  if (value.size() < size)
    std::memcpy(slot, value.data(), value.size());
}

}  // namespace

int32_t DownloadLib::HandleHttpDNSCallback(const char* host, const char* address, void* handler, uint64_t task_id,
                                           int32_t error) {
  RCPtr<zvdownloadlib::Command> command(new HandleHttpDNSCallbackCommand(host, address, handler, task_id, error));
  if (PostToList(command))
    return kOk;
  if (host != nullptr) {
    if (DnsStatInfo* stat = DnsStatInfo::GetInstance()) {
      const char* key = (address == nullptr || error != 0) ? "TimeOutFailParseCount" : "TimeOutSuccessParseCount";
      stat->AddDnsStatInfo(key, 1, host, 0, true);
    }
  }
  ZvuagcParserContainer::DeleteDnsInfo(task_id);
  return kNotInit;
}

int32_t DownloadLib::HandleCommunicationCallback(const char* data, int32_t length, uint64_t task_id, void* handler,
                                                 int32_t error) {
  RCPtr<zvdownloadlib::Command> command(new HandleCommunicationCallbackCommand(data, length, task_id, handler, error));
  if (PostToList(command))
    return kOk;
  ZvuagcParserContainer::DeleteDnsInfo(task_id);
  return kNotInit;
}

int32_t NoticeHttpDnsParseCallBack(const char* host, const char* address, void* handler, uint64_t task_id,
                                   int32_t error) {
  return get_downloadlib().HandleHttpDNSCallback(host, address, handler, task_id, error);
}

int32_t NoticeCommunicationCallback(const char* data, int32_t length, uint64_t task_id, void* handler,
                                    int32_t error) {
  return get_downloadlib().HandleCommunicationCallback(data, length, task_id, handler, error);
}

void FillZvuagcInitParam(TAG_ZVUAGC_INIT_PARAM* param) {
  std::memset(param, 0, sizeof(*param));
  param->permission_level = get_permission_ctrl().GetPermissionLevel();
  GlobalInfo& info = get_global_info();
  CopySlot(param->app_name, sizeof(param->app_name), info.GetAppName());
  CopySlot(param->app_key, sizeof(param->app_key), info.GetAppKey());
  CopySlot(param->product_name, sizeof(param->product_name), info.GetAppName());
  CopySlot(param->product_version, sizeof(param->product_version), info.GetAppVersion());
  CopySlot(param->peer_id, sizeof(param->peer_id), info.GetPeerid());
  CopySlot(param->guid, sizeof(param->guid), info.GetGuid());
  CopySlot(param->stat_save_path, sizeof(param->stat_save_path), info.GetStatSavePath());
  CopySlot(param->stat_config_path, sizeof(param->stat_config_path), info.GetStatCfgSavePath());
}

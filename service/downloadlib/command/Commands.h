// The command classes: one per engine call. Each keeps its arguments (copies of
// texts where marked; other pointers are the sender's, used only while it waits)
// and its Execute runs one engine operation on the download thread.
#pragma once

#include <cstdint>
#include <string>

#include "engine/task_manager/TaskApiRecords.h"
#include "runtime/types/KeyValue.h"
#include "service/downloadlib/command/Command.h"

namespace zvdownloadlib {

// ---- Task creation ----
template <class Param>
class CreateTaskCommandBase : public Command {
 public:
  CreateTaskCommandBase(Param* param, uint64_t* taskId) : m_param(param), m_taskId(taskId) {}

 protected:
  Param* m_param;
  uint64_t* m_taskId;
};
class CreateP2SPTaskCommand : public CreateTaskCommandBase<TAG_TASK_PARAM> {
 public:
  using CreateTaskCommandBase::CreateTaskCommandBase;
  void Execute() override;
};
class CreateCIDTaskCommand : public CreateTaskCommandBase<TAG_TASK_PARAM_CID> {
 public:
  using CreateTaskCommandBase::CreateTaskCommandBase;
  void Execute() override;
};
class CreateVelmoraeTaskCommand : public CreateTaskCommandBase<TAG_TASK_PARAM_VELMORAE> {
 public:
  using CreateTaskCommandBase::CreateTaskCommandBase;
  void Execute() override;
};
class CreateXtTaskCommand : public CreateTaskCommandBase<TAG_TASK_PARAM_XT> {
 public:
  using CreateTaskCommandBase::CreateTaskCommandBase;
  void Execute() override;
};
class CreateXtVelmoramTaskCommand : public CreateTaskCommandBase<TAG_TASK_PARAM_VELMORAM> {
 public:
  using CreateTaskCommandBase::CreateTaskCommandBase;
  void Execute() override;
};
class CreateShortVideoTaskCommand : public CreateTaskCommandBase<TAG_VIDEO_TASK_PARAM> {
 public:
  using CreateTaskCommandBase::CreateTaskCommandBase;
  void Execute() override;
};

// ---- One task id ----
class TaskIdCommand : public Command {
 public:
  explicit TaskIdCommand(uint64_t taskId) : m_taskId(taskId) {}

 protected:
  uint64_t m_taskId;
};
// A request about one file of a task (sub-index; 0 for a single-file task) with one value.
template <class Value>
class TaskFileValueCommand : public TaskIdCommand {
 public:
  TaskFileValueCommand(uint64_t taskId, int32_t subIndex, Value value)
      : TaskIdCommand(taskId), m_subIndex(subIndex), m_value(value) {}

 protected:
  int32_t m_subIndex;
  Value m_value;
};
class StopAllTaskCommand : public Command {
 public:
  void Execute() override;
};
class ReleaseTaskCommand : public TaskIdCommand {
 public:
  using TaskIdCommand::TaskIdCommand;
  void Execute() override;
};
class RemoveTaskCfgCommand : public TaskIdCommand {
 public:
  using TaskIdCommand::TaskIdCommand;
  void Execute() override;
};
class RequeryIndexCommand : public TaskIdCommand {
 public:
  using TaskIdCommand::TaskIdCommand;
  void Execute() override;
};
class SwitchOriginToAllResDownloadCommand : public TaskIdCommand {
 public:
  using TaskIdCommand::TaskIdCommand;
  void Execute() override;
};
class EnterPrefetchModeCommand : public TaskIdCommand {
 public:
  using TaskIdCommand::TaskIdCommand;
  void Execute() override;
};
class StartTaskCommand : public TaskIdCommand {
 public:
  StartTaskCommand(uint64_t taskId, uint32_t flag) : TaskIdCommand(taskId), m_flag(flag) {}
  void Execute() override;

 private:
  uint32_t m_flag;
};
class StopTaskCommand : public TaskIdCommand {
 public:
  StopTaskCommand(uint64_t taskId, uint32_t reason) : TaskIdCommand(taskId), m_reason(reason) {}
  void Execute() override;

 private:
  uint32_t m_reason;
};

// ---- Sources ----
class AddServerResCommand : public TaskIdCommand {
 public:
  AddServerResCommand(uint64_t taskId, int32_t subIndex, std::string url, std::string ref, std::string cookie,
                      uint32_t resType, RES_USE_STRATEGY strategy)
      : TaskIdCommand(taskId),
        m_subIndex(subIndex),
        m_url(std::move(url)),
        m_ref(std::move(ref)),
        m_cookie(std::move(cookie)),
        m_resType(resType),
        m_strategy(strategy) {}
  void Execute() override;

 private:
  int32_t m_subIndex;
  std::string m_url, m_ref, m_cookie;
  uint32_t m_resType;
  RES_USE_STRATEGY m_strategy;
};
class AddPeerResCommand : public TaskIdCommand {
 public:
  AddPeerResCommand(uint64_t taskId, int32_t subIndex, std::string peerId, uint64_t value, std::string text1,
                    std::string text2, uint32_t ip, uint16_t tcpPort, uint16_t udpPort, uint8_t value1,
                    uint8_t value2, uint32_t capability, uint32_t resType)
      : TaskIdCommand(taskId),
        m_subIndex(subIndex),
        m_peerId(std::move(peerId)),
        m_value(value),
        m_text1(std::move(text1)),
        m_text2(std::move(text2)),
        m_ip(ip),
        m_tcpPort(tcpPort),
        m_udpPort(udpPort),
        m_value1(value1),
        m_value2(value2),
        m_capability(capability),
        m_resType(resType) {}
  void Execute() override;
  int32_t GetResult() override { return m_peerResult; }

 private:
  int32_t m_subIndex;
  std::string m_peerId;
  uint64_t m_value;
  std::string m_text1, m_text2;
  uint32_t m_ip;
  uint16_t m_tcpPort, m_udpPort;
  uint8_t m_value1, m_value2;
  uint32_t m_capability, m_resType;
  int32_t m_peerResult = 9000;
};
class AddDcdnPeerResCommand : public TaskIdCommand {
 public:
  AddDcdnPeerResCommand(uint64_t taskId, int32_t subIndex, uint64_t value, _TaskParamDcdnPeerRes* peers,
                        uint32_t count)
      : TaskIdCommand(taskId), m_subIndex(subIndex), m_value(value), m_peers(peers), m_count(count) {}
  void Execute() override;

 private:
  int32_t m_subIndex;
  uint64_t m_value;
  _TaskParamDcdnPeerRes* m_peers;
  uint32_t m_count;
};
class RemvoeSpecialResourcesCommand : public TaskFileValueCommand<uint32_t> {
 public:
  using TaskFileValueCommand::TaskFileValueCommand;
  void Execute() override;
};

// ---- Reads ----
template <class Record>
class TaskRecordCommand : public TaskIdCommand {
 public:
  TaskRecordCommand(uint64_t taskId, Record* record) : TaskIdCommand(taskId), m_record(record) {}

 protected:
  Record* m_record;
};
class GetTaskInfoCommand : public TaskRecordCommand<TAG_ZV_TASK_INFO_EX> {
 public:
  using TaskRecordCommand::TaskRecordCommand;
  void Execute() override;
};
class GetTaskInfoCommandEx : public TaskRecordCommand<TAG_ZV_TASK_INFO_EEX> {
 public:
  using TaskRecordCommand::TaskRecordCommand;
  void Execute() override;
};
class GetTaskCheckInfoCommand : public TaskRecordCommand<TAG_ZV_TASK_CHECK_INFO> {
 public:
  using TaskRecordCommand::TaskRecordCommand;
  void Execute() override;
};
class GetUrlQuickInfoCommand : public TaskRecordCommand<TAG_URL_QUICK_INFO> {
 public:
  using TaskRecordCommand::TaskRecordCommand;
  void Execute() override;
};
class GetHttpHeaderInfoCommand : public TaskRecordCommand<TAG_DOWNLOAD_HEADER> {
 public:
  GetHttpHeaderInfoCommand(uint64_t taskId, uint32_t index, TAG_DOWNLOAD_HEADER* header)
      : TaskRecordCommand(taskId, header), m_index(index) {}
  void Execute() override;

 private:
  uint32_t m_index;
};

// ---- Task settings ----
class SetAllowUseResourceCommand : public TaskIdCommand {
 public:
  SetAllowUseResourceCommand(uint64_t taskId, _DOWNLOADLIB_RESOURCE_TYPE mask) : TaskIdCommand(taskId), m_mask(mask) {}
  void Execute() override;

 private:
  _DOWNLOADLIB_RESOURCE_TYPE m_mask;
};
class SetTaskUidCommand : public TaskIdCommand {
 public:
  SetTaskUidCommand(uint64_t taskId, uint32_t uid) : TaskIdCommand(taskId), m_uid(uid) {}
  void Execute() override;

 private:
  uint32_t m_uid;
};
class SetOriginUserAgentCommand : public TaskIdCommand {
 public:
  SetOriginUserAgentCommand(uint64_t taskId, std::string text) : TaskIdCommand(taskId), m_text(std::move(text)) {}
  void Execute() override;

 private:
  std::string m_text;
};
class SetHttpHeaderPropertyCommand : public TaskIdCommand {
 public:
  SetHttpHeaderPropertyCommand(uint64_t taskId, KeyValue pair) : TaskIdCommand(taskId), m_pair(std::move(pair)) {}
  void Execute() override;

 private:
  KeyValue m_pair;
};
class SetReleaseLogCommand : public Command {
 public:
  SetReleaseLogCommand(TAG_SET_RELEASE_LOG_PARAM* param, int32_t on) : m_param(param), m_on(on) {}
  void Execute() override;

 private:
  TAG_SET_RELEASE_LOG_PARAM* m_param;
  int32_t m_on;
};
class IsLogTurnOnCommand : public Command {
 public:
  explicit IsLogTurnOnCommand(int32_t* out) : m_out(out) {}
  void Execute() override;

 private:
  int32_t* m_out;
};
class SetFileNameCommand : public TaskIdCommand {
 public:
  SetFileNameCommand(uint64_t taskId, const char* name, uint32_t length)
      : TaskIdCommand(taskId), m_name(name), m_length(length) {}
  void Execute() override;

 private:
  const char* m_name;
  uint32_t m_length;
};
class SeDownloadTaskOriginCommand : public TaskIdCommand {
 public:
  SeDownloadTaskOriginCommand(uint64_t taskId, std::string text) : TaskIdCommand(taskId), m_text(std::move(text)) {}
  void Execute() override;

 private:
  std::string m_text;
};
class SetTaskTmStateCommand : public TaskFileValueCommand<uint32_t> {
 public:
  using TaskFileValueCommand::TaskFileValueCommand;
  void Execute() override;
};
class SetTaskPqStateCommand : public TaskFileValueCommand<_HIGH_SPEED_CHANNEL_STATE> {
 public:
  using TaskFileValueCommand::TaskFileValueCommand;
  void Execute() override;
};
class StartDcdnCommand : public TaskFileValueCommand<TAG_DCDN_PARAM*> {
 public:
  using TaskFileValueCommand::TaskFileValueCommand;
  void Execute() override;
};
class StopDcdnCommand : public TaskIdCommand {
 public:
  StopDcdnCommand(uint64_t taskId, int32_t subIndex) : TaskIdCommand(taskId), m_subIndex(subIndex) {}
  void Execute() override;

 private:
  int32_t m_subIndex;
};

// ---- BitTorrent ----
class GetXtSubTaskStatusCommand : public TaskIdCommand {
 public:
  GetXtSubTaskStatusCommand(uint64_t taskId, TAG_XT_TASK_STATUS* status, uint32_t first, uint32_t count)
      : TaskIdCommand(taskId), m_status(status), m_first(first), m_count(count) {}
  void Execute() override;

 private:
  TAG_XT_TASK_STATUS* m_status;
  uint32_t m_first, m_count;
};
class GetXtSubTaskInfoCommand : public TaskIdCommand {
 public:
  GetXtSubTaskInfoCommand(uint64_t taskId, int32_t fileIndex, TAG_XT_SUBTASK_DETAIL* detail)
      : TaskIdCommand(taskId), m_fileIndex(fileIndex), m_detail(detail) {}
  void Execute() override;

 private:
  int32_t m_fileIndex;
  TAG_XT_SUBTASK_DETAIL* m_detail;
};
class XtSubTaskDoSelectCommand : public TaskIdCommand {
 public:
  XtSubTaskDoSelectCommand(uint64_t taskId, uint32_t* indexes, uint32_t count, bool select)
      : TaskIdCommand(taskId), m_indexes(indexes), m_count(count), m_select(select) {}
  void Execute() override;

 private:
  uint32_t* m_indexes;
  uint32_t m_count;
  bool m_select;
};
class AddBtTrackerNodesCommand : public TaskIdCommand {
 public:
  AddBtTrackerNodesCommand(uint64_t taskId, const char* text)
      : TaskIdCommand(taskId), m_valid(text != nullptr), m_text(text ? text : "") {}
  // False for a null text.
  bool Init() const { return m_valid; }
  void Execute() override;

 private:
  bool m_valid;
  std::string m_text;
};
class SetXtPriorSubTaskCommand : public TaskIdCommand {
 public:
  SetXtPriorSubTaskCommand(uint64_t taskId, int32_t fileIndex) : TaskIdCommand(taskId), m_fileIndex(fileIndex) {}
  void Execute() override;

 private:
  int32_t m_fileIndex;
};

// ---- Play and ranges ----
class GetLocalUrlCommand : public Command {
 public:
  // Zeroes the caller's buffer (outSize >= 1, checked by the caller).
  GetLocalUrlCommand(const char* url, int32_t urlLength, char* out, int32_t outSize);
  void Execute() override;

 private:
  const char* m_url;
  int32_t m_urlLength;
  char* m_out;
  int32_t m_outSize;
};
class GetDonwloadRangeInfoCommand : public TaskIdCommand {
 public:
  GetDonwloadRangeInfoCommand(uint64_t taskId, int32_t index, char* out, uint32_t outSize);
  void Execute() override;

 private:
  int32_t m_index;
  char* m_out;
  uint32_t m_outSize;
};
class GetSessionInfoByUrlCommand : public Command {
 public:
  GetSessionInfoByUrlCommand(const std::string& url, uint64_t& value1, uint64_t& value2)
      : m_url(url), m_value1(value1), m_value2(value2) {}
  void Execute() override;

 private:
  const std::string& m_url;
  uint64_t& m_value1;
  uint64_t& m_value2;
};
class GetSettingValueCommand : public Command {
 public:
  GetSettingValueCommand(const std::string& section, const std::string& key, bool& value, bool def)
      : m_section(section), m_key(key), m_value(value), m_default(def) {}
  void Execute() override;

 private:
  const std::string& m_section;
  const std::string& m_key;
  bool& m_value;
  bool m_default;
};

// ---- Speed ----
class SetSpeedLimitCommand : public Command {
 public:
  SetSpeedLimitCommand(int64_t download, int64_t upload) : m_download(download), m_upload(upload) {}
  void Execute() override;

 private:
  int64_t m_download, m_upload;
};
class GetMaxDownloadSpeedCommand : public Command {
 public:
  explicit GetMaxDownloadSpeedCommand(int64_t* out) : m_out(out) {}
  void Execute() override;

 private:
  int64_t* m_out;
};

// ---- Statistics ----
class StatExternalInfoCommand : public Command {
 public:
  StatExternalInfoCommand(uint64_t taskId, int32_t subIndex, const char* key, const char* value)
      : m_taskId(taskId), m_subIndex(subIndex), m_valid(key != nullptr), m_key(key ? key : ""),
        m_value(value ? value : "") {}
  bool Init() const { return m_valid; }
  void Execute() override;

 private:
  uint64_t m_taskId;
  int32_t m_subIndex;
  bool m_valid;
  std::string m_key, m_value;
};
class StatExternalInfoU64Command : public Command {
 public:
  StatExternalInfoU64Command(uint64_t taskId, int32_t subIndex, const char* key, uint64_t value, uint32_t kind)
      : m_taskId(taskId), m_subIndex(subIndex), m_valid(key != nullptr), m_key(key ? key : ""), m_value(value),
        m_kind(kind) {}
  bool Init() const { return m_valid; }
  void Execute() override;

 private:
  uint64_t m_taskId;
  int32_t m_subIndex;
  bool m_valid;
  std::string m_key;
  uint64_t m_value;
  uint32_t m_kind;
};
// The content-id store's StopPureUpload of a file's full path and size.
class StopPureUploadCommand : public Command {
 public:
  StopPureUploadCommand(const char* path, uint64_t size)
      : m_valid(path != nullptr && size != 0), m_path(path ? path : ""), m_size(size) {}
  bool Init() const { return m_valid; }
  void Execute() override;

 private:
  bool m_valid;
  std::string m_path;
  uint64_t m_size;
};

// ---- Network and identity (posted; result unchanged) ----
class NotifyNetWorkChangedCommand : public Command {
 public:
  explicit NotifyNetWorkChangedCommand(int32_t type) : m_type(type) {}
  void Execute() override;

 private:
  int32_t m_type;
};
class NotifyNetWorkCarrierChangedCommand : public Command {
 public:
  explicit NotifyNetWorkCarrierChangedCommand(int32_t carrier) : m_carrier(carrier) {}
  void Execute() override;

 private:
  int32_t m_carrier;
};
class NotifyWifiBSSIDChangedCommand : public Command {
 public:
  explicit NotifyWifiBSSIDChangedCommand(std::string bssid) : m_bssid(std::move(bssid)) {}
  void Execute() override;

 private:
  std::string m_bssid;
};
// A text copied with the engine allocator (wyr_strndup), freed with the command.
class EngineTextCommand : public Command {
 public:
  EngineTextCommand(const char* text, uint32_t length) : m_source(text), m_length(length) {}
  ~EngineTextCommand() override;
  // False when the text cannot be copied.
  bool Init();

 protected:
  const char* m_source;
  uint32_t m_length;
  char* m_text = nullptr;
};
class SetUserIdCommand : public EngineTextCommand {
 public:
  using EngineTextCommand::EngineTextCommand;
  void Execute() override;
};
class SetMacCommand : public EngineTextCommand {
 public:
  using EngineTextCommand::EngineTextCommand;
  void Execute() override;
};
class SetImeiCommand : public EngineTextCommand {
 public:
  using EngineTextCommand::EngineTextCommand;
  void Execute() override;
};
class SetUlmoVersionCommand : public EngineTextCommand {
 public:
  using EngineTextCommand::EngineTextCommand;
  void Execute() override;
};
class SetStatReportSwitchCommand : public Command {
 public:
  explicit SetStatReportSwitchCommand(bool on) : m_on(on) {}
  bool Init() const { return true; }
  void Execute() override;

 private:
  bool m_on;
};
class SetLocalPropertyCommand : public Command {
 public:
  SetLocalPropertyCommand(const char* key, uint32_t keyLength, const char* value, uint32_t valueLength)
      : m_valid(key != nullptr && keyLength != 0),
        m_key(key ? std::string(key, keyLength) : std::string()),
        m_value(value ? std::string(value, valueLength) : std::string()) {}
  bool Init() const { return m_valid; }
  void Execute() override;

 private:
  bool m_valid;
  std::string m_key, m_value;
};
class InsertDHTNodeCommand : public Command {
 public:
  InsertDHTNodeCommand(const char* nodeId, const char* address, uint16_t port)
      : m_nodeId(nodeId), m_address(address), m_port(port) {}
  void Execute() override;

 private:
  std::string m_nodeId, m_address;
  uint16_t m_port;
};

}  // namespace zvdownloadlib

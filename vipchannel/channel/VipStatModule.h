// VipStatModule: the member channel's own report instance in the report library and
// its per-task figures, sent as one event per task. A singleton of the channel
// thread, made when the thread starts and destroyed when it ends; everything runs
// there, without locks. The library's report thread sends the events.
//
// Its instance registers the engine's product key, name and version, the client's
// identity, the channel's storage folder (for data and configuration), the
// configuration file "vip_stat_config.xml" and a built-in configuration naming the
// collector of the channel's settings; an empty collector host sends nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "vipchannel/channel/VipStatInfo.h"

// The channel's report events and the names of its files.
inline constexpr char kVipStatDefaultEvent[] = "VipSdkStat";
inline constexpr char kVipStatHighTryEvent[] = "HighTryStat";
inline constexpr char kVipStatConfigFile[] = "vip_stat_config.xml";
inline constexpr char kVipStatStorageFile[] = "statstorage_vipchannel2.xml";
inline constexpr char kVipStatSeqIdFile[] = "vipchannel_seq_id";

class VipStatModule {
 public:
  // The channel thread's module, made and initialised on first use.
  static VipStatModule* GetInstance();
  // Uninit and free; nothing when there is none.
  static void DestroyInstance();
  static bool HasInstance();

  VipStatModule() = default;
  ~VipStatModule();
  VipStatModule(const VipStatModule&) = delete;
  VipStatModule& operator=(const VipStatModule&) = delete;

  // Registers the library instance and makes the per-task table. 0, or -1 when the
  // library refused the instance (the module then runs and reports nothing).
  int Init();
  void Uninit();

  // The report id of an event name: asked of the library once per name.
  uint32_t GenerateReportId(const std::string& name);
  // Registers a task under the default event, or under the named one.
  void AddReportEventNode(uint64_t task_id);
  void AddReportEventNode(uint64_t task_id, const std::string& name);
  void DeleteReportEventNode(uint64_t task_id);
  void AddTaskStatInfo(uint64_t task_id, const std::string& name, const std::string& text);
  void AddTaskStatInfo(uint64_t task_id, const std::string& name, uint64_t value, bool accumulate);
  // Queues the task's figures as one event of its report id; the task stays registered.
  void ReportEvent(uint64_t task_id);
  // type for 1, 2 and 3, else 0.
  uint32_t ChangeStatNetWorkType(uint32_t type);
  // Hands the type to the library and stores it as the channel's network type.
  void SetCurrentNetWorkType(uint32_t type);

  uint64_t handle() const { return m_handle; }
  // The built-in configuration for a collector at host:port.
  static std::string BuildConfigXml(const std::string& host, uint32_t port);

 private:
  std::map<uint32_t, std::string> m_idToName;
  std::map<std::string, uint32_t> m_nameToId;
  uint64_t m_handle = 0;
  uint32_t m_defaultReportId = 0;
  std::unique_ptr<VipStatInfo> m_info;
};

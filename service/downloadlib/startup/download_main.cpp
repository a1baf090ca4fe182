#include "service/downloadlib/startup/download_main.h"

#include <atomic>

#include "engine/bt/BtHooks.h"
#include "engine/bt/BtRegisterHooks.h"
#include "engine/bt/DHTManager.h"
#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/http_sources/play/SessionManager.h"
#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/ptl/P2pTransferLayerNew.h"
#include "engine/ptl/PtlNewNatCheck.h"
#include "engine/ptl/PtlRegisterHooks.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/resource/P2pResourceFactory.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/ptl/ptl_runtime_hooks.h"
#include "engine/res_query/dphub/DPhubManager.h"
#include "engine/res_query/dcdn/DcdnAccountsManager.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/IHubProtocol.h"
#include "engine/res_query/SettingQueryBridge.h"
#include "engine/res_query/hub_device_info.h"
#include "engine/res_query/transport/HubAliveConnection.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/TaskCrucialInfo.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "engine/task_manager/task_manager_runtime_hooks.h"
#include "runtime/charset/wyr_icu.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/fs/zv_file_system_settings.h"
#include "runtime/identity/GlobalInfo.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/PingAlive.h"
#include "runtime/identity/Setting.h"
#include "runtime/identity/SettingManager.h"
#include "runtime/identity/Upnpc.h"
#include "runtime/identity/wyr_engine_hooks.h"
#include "runtime/net/DnsNewParser.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_bytebuffer.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "runtime/threads/wyr_msg.h"
#include "runtime/threads/wyr_notice.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/url.h"
#include "service/downloadlib/bridge/DownloadLibBridge.h"
#include "service/downloadlib/lib/DownloadLib.h"
#include "service/downloadlib/startup/ThreeCIDMemoryManager.h"
#include "stat/DnsStatInfo.h"
#include "stat/P2pStatInfo.h"
#include "stat/TaskStatModule.h"
#include "stat/stat_runtime_hooks.h"
#include "unified_access_sdk/ZvuagcParserContainer.h"
#include "unified_access_sdk/zvuagc.h"

using zvdownloadlib::TaskStatModule;

namespace {

constexpr int32_t kOk = 9000;
constexpr int32_t kAlreadyInit = 9101;
constexpr int32_t kNotInit = 9102;
constexpr int32_t kStartFailed = 9117;
constexpr uint32_t kMessagePoolRecords = 50;

// Written by the caller of download_init / download_uninit only, and by the download
// thread between the start and stop hand-shakes (which order them).
bool g_haveThread = false;
WYR_TASK_ID g_thread{};
bool g_startFailed = false;
TAG_FILE_SYSTEM* g_fileSystem = nullptr;
// Sent from any thread: made and cleared on the download thread while no command can
// be queued (before the facade's list opens, after it closed).
std::atomic<NOTICE_HANDLE> g_commandNotice{nullptr};
bool g_commandsPending = false;
DownloadStartSeams g_seams;

// What the init function made, so the shutdown releases exactly that (a start that
// failed half-way leaves the rest never made).
struct Made {
  bool container = false;
  bool pool = false;
  bool checker = false;     // factory made (its thread may have failed)
  bool fileSystem = false;  // record allocated (its thread may have failed)
  bool taskMemory = false;
  bool memoryHelpers = false;
  bool timer = false;
  bool network = false;
  bool dns = false;
  bool commandNotice = false;
  bool settings = false;    // Setting and SettingManager
  bool services = false;    // the singletons of step 12 on
  bool natCheck = false;
  bool upnp = false;
  bool uploadSide = false;  // CidStoreDBManager, UploadManager
  bool accessClient = false;
  bool transferLayer = false;
  bool dht = false;
};
Made g_made;

void Trace(const char* step) {
  if (g_seams.trace)
    g_seams.trace(step);
}

bool SeamFails(DownloadStartPoint point) { return g_seams.fail == point; }

void OnCommandNotice(NOTICE_HANDLE) { g_commandsPending = true; }

// The values lower layers take as setters, from the settings file just read.
void ApplyLowerLayerSettings() {
  Setting* store = Setting::GetInstance();
  zv_fs_load_settings();  // "file_system" / "write_retry_pause_ms"
  std::string ca;
  if (store)
    store->GetString("network", "tls_extra_ca_file", ca, "");
  zv_net_set_tls_extra_ca_file(ca);
  bool icu = false;
  if (store)
    store->GetBool("charset", "use_icu", icu, false);
  wyr_set_icu_enabled(icu);
  std::string prefix;
  if (store && store->GetString("url", "offline_download_prefix", prefix, "") && !prefix.empty())
    url::SetOfflineDownloadPrefix(prefix);
  hub_fill_phone_model();
}

// Where the unified access client's servers are: "zvuagc" "gslb_host", "gslb_ips" (a
// comma-separated list), "gslb_port" (80); the collector every report instance uses,
// "stat" "collector_host", "collector_port" (80) and "report_interval_s" (120). Empty
// hosts leave the client dialling nothing.
void ApplyAccessClientDeployment() {
  Setting* store = Setting::GetInstance();
  ZvuagcDeployment d;
  if (store != nullptr) {
    std::string ips;
    uint32_t port = 80, collector_port = 80, interval = 120;
    store->GetString("zvuagc", "gslb_host", d.gslb_host, "");
    store->GetString("zvuagc", "gslb_ips", ips, "");
    store->GetUInt32("zvuagc", "gslb_port", port, 80);
    store->GetString("stat", "collector_host", d.collector_host, "");
    store->GetUInt32("stat", "collector_port", collector_port, 80);
    store->GetUInt32("stat", "report_interval_s", interval, 120);
    size_t at = 0;
    while (at <= ips.size()) {
      size_t comma = ips.find(',', at);
      std::string ip = ips.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      while (!ip.empty() && ip.front() == ' ')
        ip.erase(0, 1);
      while (!ip.empty() && ip.back() == ' ')
        ip.pop_back();
      if (!ip.empty())
        d.gslb_ips.push_back(ip);
      if (comma == std::string::npos)
        break;
      at = comma + 1;
    }
    d.gslb_port = port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : 80;
    d.collector_port = collector_port > 0 && collector_port <= 65535 ? static_cast<uint16_t>(collector_port) : 80;
    d.report_interval_s = interval > 0 ? interval : 120;
  }
  zvuagc_set_deployment(&d);
}

// Starts the unified access client with the engine's identity.
void StartAccessClient() {
  ApplyAccessClientDeployment();
  TAG_ZVUAGC_INIT_PARAM param;
  FillZvuagcInitParam(&param);
  zvuagc_init(&param);
  zvuagc_notify_network_type(get_global_info().GetNetWorkType());
}

void InitFunction(void*) {
  Trace("container");
  create_waitable_container(get_wait_container_ptr());
  add_notice_handle(get_wait_container(), get_wait_fd());
  g_made.container = true;
  wyr_ignore_signal();
  wyr_endian_init();
  zv_init_thread_msg_pool(kMessagePoolRecords);
  g_made.pool = true;

  Trace("DataCheckerFactory");
  DataCheckerFactory* checker = DataCheckerFactory::CreateInstance();
  g_made.checker = true;
  if (SeamFails(DOWNLOAD_START_CHECKER) || checker == nullptr || checker->init() != 0) {
    g_startFailed = true;
    return;
  }
  Trace("file_system");
  g_fileSystem = zv_alloc_file_system();
  g_made.fileSystem = g_fileSystem != nullptr;
  if (SeamFails(DOWNLOAD_START_FS) || g_fileSystem == nullptr || zv_start_file_system_thread(g_fileSystem) != 0) {
    g_startFailed = true;
    return;
  }
  Trace("task_memory");
  zv_init_thread_task_memory_manager();
  g_made.taskMemory = true;
  ThreeCIDMemoryManager::CreateInstance();
  TaskMemoryFree::CreateInstance();
  g_made.memoryHelpers = true;
  zv_initial_thread_timer();
  zv_set_thread_file_system(g_fileSystem);
  g_made.timer = true;

  // The network thread reads the TLS settings when it starts: the settings file is
  // read and the lower layers' setters are filled before it.
  Trace("Setting");
  Setting::CreateInstance();
  SettingManager::CreateInstance()->LoadSettingFromFile();
  g_made.settings = true;
  ApplyLowerLayerSettings();

  Trace("network");
  if (SeamFails(DOWNLOAD_START_NETWORK) || zv_net_reactor_init() != 0) {
    g_startFailed = true;
    return;
  }
  g_made.network = true;
  Trace("dns");
  if (SeamFails(DOWNLOAD_START_DNS) || zv_dns_wrap_init() != 0) {
    g_startFailed = true;
    return;
  }
  g_made.dns = true;

  Trace("command_notice");
  NOTICE_HANDLE handle = nullptr;
  NOTICE_HANDLE wait_handle = nullptr;
  if (create_notice_handle_with_callback(&handle, &wait_handle, &OnCommandNotice) == 0) {
    add_notice_handle(get_wait_container(), handle);
    g_commandNotice.store(handle, std::memory_order_release);
    g_made.commandNotice = true;
  }

  Trace("HubClientsManager");
  HubClientsManager::CreateInstance();
  Trace("TaskStatModule");
  TaskStatModule::CreateInstance()->Init();
  Trace("P2pStatInfo");
  {
    // The NAT check's findings reach the statistics through this record: stat/ sits
    // below the transfer layer.
    P2pNatFacts facts;
    facts.nat_check_type = &PtlNewNatCheck_get_nat_check_type;
    facts.multi_nat = &PtlNewNatCheck_get_multi_nat;
    facts.is_private_ip = &PtlNewNatCheck_get_is_private_ip;
    facts.local_ip = &PtlNewNatCheck_get_local_ip;
    P2pStatInfo::SetNatFacts(&facts);
  }
  P2pStatInfo::CreateInstance()->Init();
  Trace("SettingManager::Init");
  SettingManager::GetInstance()->Init();
  Trace("DnsStatInfo");
  DnsStatInfo::CreateInstance()->Init();
  Trace("DcdnAccountsManager");
  DcdnAccountsManager::CreateInstance();
  Trace("SpeedLimitor");
  SpeedLimitor::CreateInstance();
  Trace("TaskManager");
  TaskManager::CreateInstance();
  Trace("DPhubManager");
  DPhubManager::CreateInstance();
  Trace("TaskCrucialInfo");
  TaskCrucialInfo::CreateInstance();
  g_made.services = true;

  Trace("nat_check");
  PtlNewNatCheck_init(get_wait_container());
  g_made.natCheck = true;
  if (get_global_info().GetUlmoVersion().empty())
    get_global_info().SetUlmoVersion("MacOS/IOS", 9);
  Trace("Upnpc");
  Upnpc::CreateInstance();
  g_made.upnp = true;
  if (get_permission_ctrl().ActiveNetworkOnInit()) {
    SettingManager::GetInstance()->TryQueryNewSetting();
    TaskStatModule::GetInstance()->SetReportSwitch(true);
  }
  Trace("CidStoreDBManager");
  CidStoreDBManager::CreateInstance();
  Trace("UploadManager");
  UploadManager::CreateInstance();
  g_made.uploadSide = true;
  Trace("access_client");
  StartAccessClient();
  g_made.accessClient = true;
  if (get_permission_ctrl().ActiveMacOSPureUpload()) {
    Trace("P2pTransferLayerNew_init");
    P2pTransferLayerNew_init(get_wait_container());
    UploadManager::GetInstance()->Init();
    g_made.transferLayer = true;
  }
  Trace("DHTManager");
  DHTManager::CreateInstance();
  g_made.dht = true;
}

// Stop requested: every service goes while the engine threads still run.
void ShutdownPart1() {
  Trace("stop");
  if (g_made.dht) {
    Trace("-DHTManager");
    DHTManager::ReleaseInstance();
    g_made.dht = false;
  }
  if (SessionManager::GetInstance()) {
    Trace("-SessionManager");
    ReleaseSessionManager();
  }
  if (g_made.uploadSide) {
    Trace("-UploadManager");
    UploadManager::GetInstance()->Uninit();
    UploadManager::ReleaseInstance();
    Trace("-CidStoreDBManager");
    CidStoreDBManager::GetInstance()->UnInit();
    CidStoreDBManager::ReleaseInstance();
  }
  if (g_made.transferLayer) {
    Trace("-P2pTransferLayerNew");
    P2pTransferLayerNew_uninit();
    g_made.transferLayer = false;
  }
  if (g_made.services) {
    Trace("-TaskManager");
    TaskManager::ReleaseInstance();
    Trace("-SpeedLimitor");
    SpeedLimitor::ReleaseInstance();
  }
  if (g_made.natCheck) {
    Trace("-nat_check");
    PtlNewNatCheck_uninit();
    g_made.natCheck = false;
  }
  if (g_made.services) {
    Trace("-TaskCrucialInfo");
    TaskCrucialInfo::ReleaseInstance();
    Trace("-DPhubManager");
    DPhubManager::ReleaseInstance();
    Trace("-DcdnAccountsManager");
    DcdnAccountsManager::GetInstance()->Uninit();
    DcdnAccountsManager::ReleaseInstance();
  }
  if (g_made.settings) {
    Trace("-SettingManager");
    SettingManager::GetInstance()->Uninit();
    SettingManager::ReleaseInstance();
  }
  if (g_made.services) {
    Trace("-HubClientsManager");
    HubClientsManager::ReleaseInstance();
  }
  if (g_made.fileSystem) {
    Trace("-file_system");
    zv_stop_file_system_thread(g_fileSystem);
    zv_set_thread_file_system(nullptr);
    zv_free_file_system(g_fileSystem);
    g_fileSystem = nullptr;
    g_made.fileSystem = false;
  }
  if (g_made.checker) {
    Trace("-DataCheckerFactory");
    DataCheckerFactory::GetInstance()->uninit();
    DataCheckerFactory::ReleaseInstance();
    g_made.checker = false;
  }
  if (g_made.dns) {
    Trace("-dns");
    zv_dns_wrap_uninit();
    g_made.dns = false;
  }
  Trace("-ZvuagcParserContainer");
  ZvuagcParserContainer::DestroyInstance();
  if (g_made.accessClient) {
    Trace("-access_client");
    zvuagc_uninit();
    g_made.accessClient = false;
  }
  if (g_made.network) {
    Trace("-network");
    zv_net_reactor_uninit();
    g_made.network = false;
  }
}

// After the last messages.
void ShutdownPart2() {
  Trace("last_messages");
  if (g_made.memoryHelpers) {
    Trace("-memory_helpers");
    TaskMemoryFree::DestroyInstance();
    ThreeCIDMemoryManager::ReleaseInstance();
    g_made.memoryHelpers = false;
  }
  if (g_made.taskMemory) {
    Trace("-task_memory");
    zv_uninit_thread_task_memory_manager();
    g_made.taskMemory = false;
  }
  if (g_made.services) {
    Trace("-DnsStatInfo");
    DnsStatInfo::GetInstance()->UnInit();
    DnsStatInfo::ReleaseInstance();
    Trace("-P2pStatInfo");
    P2pStatInfo::GetInstance()->UnInit();
    P2pStatInfo::ReleaseInstance();
    P2pStatInfo::SetNatFacts(nullptr);
  }
  if (g_made.upnp) {
    Trace("-Upnpc");
    Upnpc::ReleaseInstance();
    g_made.upnp = false;
  }
  if (g_made.services) {
    Trace("-TaskStatModule");
    TaskStatModule::GetInstance()->Uninit();
    TaskStatModule::ReleaseInstance();
    g_made.services = false;
  }
  g_made.uploadSide = false;
  if (g_made.settings) {
    Trace("-Setting");
    Setting::ReleaseInstance();
    g_made.settings = false;
  }
  if (g_made.commandNotice) {
    NOTICE_HANDLE handle = g_commandNotice.exchange(nullptr, std::memory_order_acq_rel);
    del_notice_handle(get_wait_container(), handle);
    destory_notice_handle(handle, handle);
    g_made.commandNotice = false;
  }
  if (g_made.container) {
    Trace("-container");
    del_notice_handle(get_wait_container(), get_wait_fd());
    destory_waitable_container(get_wait_container());
    *get_wait_container_ptr() = nullptr;
    g_made.container = false;
  }
  if (g_made.timer) {
    zv_unitial_thread_timer();
    g_made.timer = false;
  }
  if (g_made.pool) {
    zv_uninit_thread_msg_pool();
    g_made.pool = false;
  }
}

void MainFunction(void*) {
  for (;;) {
    const uint32_t stop = static_cast<uint32_t>(zv_need_stop_thread());
    if (stop)
      ShutdownPart1();
    zv_dispatch_messages(stop);
    if (stop)
      break;
    zvTimer* timer = zv_get_thread_timer();
    if (timer)
      timer->PollTimer();
    g_commandsPending = false;
    // Asleep until the earliest timer is due (or a message or command wakes the loop):
    // an idle engine with only slow timers armed wakes as often as they fire, not on
    // a fixed short period.
    const uint32_t limit = timer ? timer->MsUntilDue() : WYR_WAIT_INFINITE;
    if (g_seams.wait)
      g_seams.wait(limit);
    wait_for_notice(get_wait_container(), nullptr, nullptr, limit);
    if (g_commandsPending)
      get_downloadlib().HandleSdkCommand();
  }
  // Messages that came in meanwhile, each with its stop flag set.
  while (zv_dispatch_messages(1) != 0) {
  }
  ShutdownPart2();
  Trace("end");
}

void RegisterSeams() {
  TaskManagerRegisterRuntimeHooks();
  BtRegisterHooks();
  TaskStatRegisterRuntimeHooks();
  PtlRegisterHooks();
  PtlRegisterRuntimeHooks();
  {
    // Every peer a hub or service names becomes a resource whose pipes run the peer
    // protocol.
    ResourceFactories makers = ResourceBuilder::GetFactories();
    makers.p2p = &NewP2pResource;
    ResourceBuilder::SetFactories(&makers);
  }
  SettingManager::SetQueryFactory(&MakeSettingQueryCommand);
  PingAlive::SetConnectionFactory(&MakeHubAliveConnection);
  ZvuagcParserContainer::CreateInstance();
  ZvuagcParserContainer::SetBridge(&NoticeHttpDnsParseCallBack, &NoticeCommunicationCallback);
}

void ClearSeams() {
  ZvuagcParserContainer::SetBridge(nullptr, nullptr);
  ZvuagcParserContainer::DestroyInstance();
  PingAlive::SetConnectionFactory(nullptr);
  SettingManager::SetQueryFactory(nullptr);
  {
    ResourceFactories makers = ResourceBuilder::GetFactories();
    makers.p2p = nullptr;
    ResourceBuilder::SetFactories(&makers);
  }
  wyr_set_p2p_hooks(nullptr);
  ptl_set_hooks(nullptr);
  wyr_set_stat_hooks(nullptr);
  wyr_set_task_hooks(nullptr);
  BtClearHooks();
}

}  // namespace

void download_set_start_seams(const DownloadStartSeams* seams) { g_seams = seams ? *seams : DownloadStartSeams{}; }

int32_t download_init() {
  if (g_haveThread)
    return kAlreadyInit;
  if (zv_thread_manager_init() != 0)
    return kStartFailed;
  RegisterSeams();
  g_startFailed = false;
  g_made = Made{};
  Trace("thread");
  if (SeamFails(DOWNLOAD_START_THREAD) ||
      zv_create_thread(&InitFunction, nullptr, &MainFunction, nullptr, 1, &g_thread) != 0) {
    g_startFailed = true;
  } else {
    g_haveThread = true;
  }
  if (g_startFailed) {
    // The thread sees the stop at once and its shutdown releases what was made.
    if (g_haveThread)
      zv_stop_thread(g_thread);
    g_haveThread = false;
    g_thread = WYR_TASK_ID{};
    zv_thread_manager_uinit();
    ClearSeams();
    g_startFailed = false;
    return kStartFailed;
  }
  uint32_t length = 0;
  IHubProtocol::BuildReserve6x(&length, true);
  return kOk;
}

int32_t download_uninit() {
  if (!g_haveThread) {
    zv_thread_manager_uinit();
    return kNotInit;
  }
  zv_stop_thread(g_thread);
  g_haveThread = false;
  g_thread = WYR_TASK_ID{};
  zv_thread_manager_uinit();
  ClearSeams();
  return kOk;
}

void download_sdk_notify() {
  NOTICE_HANDLE handle = g_commandNotice.load(std::memory_order_acquire);
  if (handle)
    notice(handle);
}

WYR_TASK_ID get_main_download_thread_id() { return g_thread; }
void handle_sdk_msg() { get_downloadlib().HandleSdkCommand(); }
void notify_download_main_thread() {}

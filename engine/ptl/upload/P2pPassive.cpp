#include "engine/ptl/upload/P2pPassive.h"

#include <algorithm>
#include <list>
#include <map>
#include <new>
#include <set>
#include <unordered_set>

#include "engine/data_manager/cid_store/CidStoreDBManager.h"
#include "engine/data_manager/read/ReadDataFile.h"
#include "engine/data_manager/read/ReadLocalFile.h"
#include "engine/ptl/P2pUploadPipe.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/udt/VodNewUdtHandler.h"
#include "engine/task_manager/SpeedLimitor.h"
#include "engine/task_manager/Task.h"
#include "engine/task_manager/manager/TaskManager.h"
#include "runtime/identity/PermissionCtrl.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/zvTimer.h"
#include "stat/P2pStatInfo.h"

namespace ptl {

namespace {

P2pPassiveHooks g_hooks;
P2pUploadEnv g_env;

struct Registry {
  std::list<P2pUploadPipe*> accepted;  // counted against the caps
  std::list<P2pUploadPipe*> refused;
  std::list<P2pUploadPipe*> pure;
  std::map<std::string, ReadDataFile*> readers;  // by GCID; owned
  std::unordered_set<P2pUploadPipe*> live;       // every pipe not yet destroyed
  VT_ASYNC_MSG_QUEUE queue{};                    // the posted reaping of closed pipes
  bool queueOpen = false;
  bool reapPosted = false;
};
Registry g_reg;
uint64_t g_nextPipeId = 0;

uint32_t SettingMs(const char* key, uint32_t def) {
  int32_t v = static_cast<int32_t>(def);
  if (Setting* s = Setting::GetInstance())
    s->GetInt32("upload", key, v, static_cast<int32_t>(def));
  return v > 0 ? static_cast<uint32_t>(v) : def;
}

void Forget(std::list<P2pUploadPipe*>& list, P2pUploadPipe* pipe) { list.remove(pipe); }

bool Listed(const std::list<P2pUploadPipe*>& list, const P2pUploadPipe* pipe) {
  return std::find(list.begin(), list.end(), pipe) != list.end();
}

// A pipe the registry made and has not closed, or null.
P2pUploadPipe* Live(void* owner) {
  auto* pipe = static_cast<P2pUploadPipe*>(owner);
  if (owner == nullptr || g_reg.live.count(pipe) == 0 || pipe->GetState() == kUploadPipeClosed)
    return nullptr;
  return pipe;
}

// The task's set of upload pipes loses the pipe.
void LeaveTask(P2pUploadPipe* pipe) {
  if (pipe->m_taskId == 0)
    return;
  if (Task* task = P2pPassive_task_by_id(pipe->m_taskId))
    task->UploadPipes().erase(pipe);
  pipe->m_taskId = 0;
}

void Destroy(P2pUploadPipe* pipe) {
  Forget(g_reg.accepted, pipe);
  Forget(g_reg.refused, pipe);
  Forget(g_reg.pure, pipe);
  LeaveTask(pipe);
  g_reg.live.erase(pipe);
  if (pipe->m_pipe != nullptr) {
    VodNewP2pPipe_destory(pipe->m_pipe);
    pipe->m_pipe = nullptr;
  }
  delete pipe;
}

void Reap(void* data) {
  wyr_free(data);
  g_reg.reapPosted = false;
  std::vector<P2pUploadPipe*> closed;
  for (P2pUploadPipe* p : g_reg.live)
    if (p->GetState() == kUploadPipeClosed)
      closed.push_back(p);
  for (P2pUploadPipe* p : closed)
    Destroy(p);
}

void PostReap() {
  if (g_reg.reapPosted)
    return;
  if (!g_reg.queueOpen) {
    vt_async_msg_new_queue_init(&g_reg.queue);
    g_reg.queueOpen = true;
  }
  void* token = nullptr;
  if (wyr_malloc(1, &token) != 0 || token == nullptr)
    return;
  if (vt_async_msg_new_post_function(&g_reg.queue, &Reap, token) != 0) {
    wyr_free(token);
    return;
  }
  g_reg.reapPosted = true;
}

zvTimer* Wheel() { return g_env.wheel != nullptr ? g_env.wheel : zv_get_thread_timer(); }

void CancelTimer(uint64_t& id) {
  if (id == 0)
    return;
  if (zvTimer* w = Wheel())
    w->CancelTimer(id);
  id = 0;
}

void OnHandshakeTimeout(uint64_t, void* user, void*) {
  auto* pipe = static_cast<P2pUploadPipe*>(user);
  pipe->m_handshakeTimerId = 0;
  if (Live(pipe) != nullptr && !pipe->m_handshaken)
    P2pPassive_delete_upload_pipe(pipe);
}

// State callback of the peer protocol: a failed connection ends the pipe.
void OnPipeState(void* owner, VOD_P2P_DATA_PIPE*, uint32_t, uint32_t state, int32_t) {
  if (state != kPipeStateFailed)
    return;
  if (P2pUploadPipe* pipe = Live(owner))
    P2pPassive_delete_upload_pipe(pipe);
}

VOD_P2P_DATA_PIPE* MakeConnection(P2pUploadPipe* owner, struct ev_loop* loop, uint32_t type) {
  if (g_env.make_connection != nullptr)
    return g_env.make_connection(owner->m_pipeId, loop, owner, type);
  return VodNewP2pPipe_create(owner->m_pipeId, loop, &owner->m_resource, &OnPipeState, nullptr, owner, true, type);
}

// Steps 1 and 2 of accepting: the pipe and its connection; null when no connection
// could be made (the caller closes what it accepted).
P2pUploadPipe* NewPipe(uint32_t type, struct ev_loop* loop) {
  auto* pipe = new (std::nothrow) P2pUploadPipe;
  if (pipe == nullptr)
    return nullptr;
  P2pStat().AddP2pStatInfo("TotalPassivePipeNum", 1, 1);
  pipe->m_pipeId = ++g_nextPipeId;
  pipe->m_transportKind = type == kConnectTypeUdt ? 2 : 1;
  pipe->m_startTime = P2pPassive_now_ms();
  pipe->m_pipe = MakeConnection(pipe, loop, type);
  if (pipe->m_pipe == nullptr) {
    delete pipe;
    return nullptr;
  }
  return pipe;
}

// Steps 3 and 4: the handshake wait, then the accepted or the refused list.
void StartPipe(P2pUploadPipe* pipe) {
  g_reg.live.insert(pipe);
  VOD_P2P_DATA_PIPE* vp = pipe->m_pipe;
  if (VodNewP2pPipe_alloc_cmd_buffer(vp, vp->package_max_size + kCmdBufferExtra) != 1 ||
      VodNewP2pPipe_start_recv_cmd(vp) != 0) {
    P2pPassive_delete_upload_pipe(pipe);
    return;
  }
  pipe->m_state = kUploadPipeWaitHandshake;
  if (zvTimer* w = Wheel())
    pipe->m_handshakeTimerId =
        w->StartTimer(SettingMs("handshake_timeout", kUploadHandshakeTimeoutMs), 0, &OnHandshakeTimeout, pipe, nullptr);
  if (P2pPassive_can_create_upload_pipe()) {
    g_reg.accepted.push_back(pipe);
  } else {
    g_reg.refused.push_back(pipe);
    pipe->m_refused = true;
    pipe->m_handshakeCode = kUploadRefuseFull;
  }
}

void RegistryInit() {
  for (auto& [gcid, reader] : g_reg.readers)
    delete reader;
  g_reg.readers.clear();
}

void RegistryUninit() {
  std::vector<P2pUploadPipe*> all(g_reg.live.begin(), g_reg.live.end());
  for (P2pUploadPipe* p : all)
    if (p->GetState() != kUploadPipeClosed)
      p->DoClose();
  for (P2pUploadPipe* p : all)
    Destroy(p);
  g_reg.accepted.clear();
  g_reg.refused.clear();
  g_reg.pure.clear();
  for (auto& [gcid, reader] : g_reg.readers) {
    reader->UnInit();
    delete reader;
  }
  g_reg.readers.clear();
  if (g_reg.queueOpen)
    vt_async_msg_new_queue_uninit(&g_reg.queue);
  g_reg.queueOpen = false;
  g_reg.reapPosted = false;
}

void CreateWithSock(VOD_SOCKET_PROXY* socket) {
  P2pUploadPipe* pipe = NewPipe(kConnectTypeTcp, socket->loop != nullptr ? socket->loop : P2pTransferLayerNew_loop());
  if (pipe == nullptr) {
    VodNewSocketProxy_tcp_destory(socket);
    return;
  }
  TcpConnectionNew_attach_socket(static_cast<VOD_TCP_CONNECTION*>(pipe->m_pipe->connection->transport), socket);
  StartPipe(pipe);
}

void CreateWithDevice(tagVOD_UDT_DEVICE* device) {
  P2pUploadPipe* pipe = NewPipe(kConnectTypeUdt, P2pTransferLayerNew_loop());
  if (pipe == nullptr) {
    VodNewUdtInterface_device_close(device);
    return;
  }
  UdtConnectionNew_attach_device(static_cast<VOD_UDT_CONNECTION*>(pipe->m_pipe->connection->transport), device);
  StartPipe(pipe);
}

void HandleRequestHook(void* owner, uint64_t start, uint64_t length, uint32_t max_block) {
  if (P2pUploadPipe* pipe = Live(owner))
    pipe->HandleUploadRequest(start, length, max_block);
}

void CheckedRangesHook(const uint8_t* gcid, std::vector<range>* out) {
  out->clear();
  Task* task = P2pPassive_task_by_gcid(std::string(reinterpret_cast<const char*>(gcid), 20));
  if (task == nullptr)
    return;
  RangeQueue checked;
  task->GetCheckedRangeQueue(checked);
  *out = checked.Ranges();
}

bool FileSizeHook(void* owner, uint64_t* size) {
  P2pUploadPipe* pipe = Live(owner);
  return pipe != nullptr && pipe->GetUpLoadFileSize(size);
}

void NotifyHandshakeRespHook(void* owner) {
  if (Live(owner) != nullptr)
    if (CidStoreDBManager* store = CidStoreDBManager::GetInstance())
      store->NotifyPureUploadHandShakeResp();
}

void NotifyInterestedRespHook(void* owner) {
  if (Live(owner) != nullptr)
    if (CidStoreDBManager* store = CidStoreDBManager::GetInstance())
      store->NotifyPureUploadInterestedResp();
}

void CountHandshakeResp(void* owner) {
  if (P2pUploadPipe* pipe = Live(owner))
    ++pipe->m_counters.handshakeRespSent;
}
void CountInterestedRecv(void* owner) {
  if (P2pUploadPipe* pipe = Live(owner))
    ++pipe->m_counters.interestedRecv;
}
void CountInterestedResp(void* owner) {
  if (P2pUploadPipe* pipe = Live(owner))
    ++pipe->m_counters.interestedRespSent;
}

// A refused peer's answer went out: the pipe ends; a serving pipe goes on.
void SentAll(void* owner) {
  P2pUploadPipe* pipe = Live(owner);
  if (pipe == nullptr)
    return;
  if (pipe->m_refused)
    P2pPassive_delete_upload_pipe(pipe);
  else
    pipe->OnSent();
}



}  // namespace

// ---- The record ----

void P2pPassive_set_hooks(const P2pPassiveHooks* hooks) { g_hooks = hooks ? *hooks : P2pPassiveHooks{}; }
const P2pPassiveHooks& P2pPassive_hooks() { return g_hooks; }

const P2pPassiveHooks& P2pPassive_registry_hooks() {
  static const P2pPassiveHooks hooks = [] {
    P2pPassiveHooks h;
    h.init = &RegistryInit;
    h.uninit = &RegistryUninit;
    h.create_upload_pipe_with_sock = &CreateWithSock;
    h.create_upload_pipe_with_device = &CreateWithDevice;
    h.noitfy_connected = &P2pPassive_noitfy_connected;
    h.handle_upload_request = &HandleRequestHook;
    h.checked_ranges = &CheckedRangesHook;
    h.get_upload_file_size = &FileSizeHook;
    h.notify_pure_upload_handshake_resp = &NotifyHandshakeRespHook;
    h.notify_pure_upload_interested_resp = &NotifyInterestedRespHook;
    h.count_handshake_resp_sent = &CountHandshakeResp;
    h.count_interested_recv = &CountInterestedRecv;
    h.count_interested_resp_sent = &CountInterestedResp;
    h.sent_all = &SentAll;
    return h;
  }();
  return hooks;
}

void P2pPassive_set_env(const P2pUploadEnv* env) { g_env = env ? *env : P2pUploadEnv{}; }
const P2pUploadEnv& P2pPassive_env() { return g_env; }

void P2pPassive_init() {
  if (g_hooks.init)
    g_hooks.init();
}

void P2pPassive_uninit() {
  if (g_hooks.uninit)
    g_hooks.uninit();
}

void P2pPassive_create_upload_pipe_with_sock(VOD_SOCKET_PROXY* socket) {
  if (socket == nullptr)
    return;
  if (g_hooks.create_upload_pipe_with_sock) {
    g_hooks.create_upload_pipe_with_sock(socket);
    return;
  }
  VodNewSocketProxy_tcp_destory(socket);
}

void P2pPassive_create_upload_pipe_with_device(tagVOD_UDT_DEVICE* device) {
  if (device == nullptr)
    return;
  if (g_hooks.create_upload_pipe_with_device) {
    g_hooks.create_upload_pipe_with_device(device);
    return;
  }
  VodNewUdtInterface_device_close(device);
}

// ---- What the registry reaches of the engine ----

Task* P2pPassive_task_by_gcid(const std::string& gcid) {
  if (g_env.task_by_gcid != nullptr)
    return g_env.task_by_gcid(gcid);
  TaskManager* tm = TaskManager::GetInstance();
  return tm != nullptr ? tm->GetTaskByGcid(gcid) : nullptr;
}

Task* P2pPassive_task_by_id(uint64_t id) {
  if (g_env.task_by_id != nullptr)
    return g_env.task_by_id(id);
  TaskManager* tm = TaskManager::GetInstance();
  return tm != nullptr ? tm->GetTaskById(id) : nullptr;
}

int64_t P2pPassive_upload_budget() {
  if (g_env.upload_budget != nullptr)
    return g_env.upload_budget();
  SpeedLimitor* limitor = SpeedLimitor::GetInstance();
  return limitor != nullptr ? limitor->GetUploadSpeedCache() : -1;
}

void P2pPassive_charge_upload(int64_t delta) {
  if (g_env.charge_upload != nullptr) {
    g_env.charge_upload(delta);
    return;
  }
  if (SpeedLimitor* limitor = SpeedLimitor::GetInstance())
    limitor->UpdateUploadCache(delta);
}

uint64_t P2pPassive_now_ms() { return g_env.now_ms != nullptr ? g_env.now_ms() : wyr_monotonic_ms(); }

zvTimer* P2pPassive_wheel() { return Wheel(); }

// ---- The registry ----

bool P2pPassive_can_create_upload_pipe() {
  int32_t cap = -1;
  if (UploadManager* upload = UploadManager::GetInstance())
    cap = upload->GetMaxUploadPipeNum();
  else if (Setting* s = Setting::GetInstance())
    s->GetInt32("upload", "max_upload_pipe_num", cap, -1);
  uint32_t limit = kUploadPipeCeiling;
  if (cap >= 0 && static_cast<uint32_t>(cap) < limit)
    limit = static_cast<uint32_t>(cap);
  uint32_t open = 0;
  for (const P2pUploadPipe* p : g_reg.accepted)
    if (p->GetState() != kUploadPipeClosed)
      ++open;
  return open < limit;
}

void P2pPassive_remove_upload_pipe(P2pUploadPipe* pipe, uint8_t code) {
  Forget(g_reg.accepted, pipe);
  if (pipe->m_refused)
    return;
  g_reg.refused.push_back(pipe);
  pipe->m_refused = true;
  pipe->m_handshakeCode = code;
}

void P2pPassive_move_to_pure_up(P2pUploadPipe* pipe) {
  if (Listed(g_reg.pure, pipe))
    return;
  Forget(g_reg.accepted, pipe);
  g_reg.pure.push_back(pipe);
}

void P2pPassive_delete_upload_pipe(P2pUploadPipe* pipe) {
  if (pipe == nullptr || g_reg.live.count(pipe) == 0)
    return;
  if (pipe->GetState() != kUploadPipeClosed)
    pipe->DoClose();
  Forget(g_reg.accepted, pipe);
  Forget(g_reg.refused, pipe);
  Forget(g_reg.pure, pipe);
  LeaveTask(pipe);
  PostReap();
}

void P2pPassive_delete_pure_upload_pipe(const uint8_t* gcid, uint64_t file_size) {
  if (gcid == nullptr)
    return;
  const std::string key(reinterpret_cast<const char*>(gcid), 20);
  std::vector<P2pUploadPipe*> matching;
  for (P2pUploadPipe* p : g_reg.pure)
    if (p->m_gcid == key && (p->m_reader != nullptr ? p->m_reader->GetFileSize() : p->m_resource.fileSize) == file_size)
      matching.push_back(p);
  for (P2pUploadPipe* p : matching)
    P2pPassive_delete_upload_pipe(p);
}

ReadDataFile* P2pPassive_is_local_res(const std::string& gcid) {
  CRcInfo info;
  bool found = false;
  if (g_env.query_by_gcid != nullptr) {
    found = g_env.query_by_gcid(gcid, &info);
  } else if (CidStoreDBManager* store = CidStoreDBManager::GetInstance()) {
    found = store->QueryByGcid(gcid, info);
  }
  if (!found)
    return nullptr;
  const std::string key(reinterpret_cast<const char*>(info.gcid), 20);
  auto it = g_reg.readers.find(key);
  if (it != g_reg.readers.end())
    return it->second;
  ReadDataFile* reader = nullptr;
  if (g_env.make_reader != nullptr) {
    reader = g_env.make_reader(info);
  } else {
    auto* local = new (std::nothrow) ReadLocalFile(std::string(reinterpret_cast<const char*>(info.cid), 20), key,
                                                   info.file_size, info.path);
    if (local != nullptr)
      local->Init();
    reader = local;
  }
  if (reader != nullptr)
    g_reg.readers[key] = reader;
  return reader;
}

void P2pPassive_close_upload_pipe(P2pUploadPipe* pipe) {
  if (Live(pipe) == nullptr)
    return;
  pipe->DoClose();
  PostReap();
}

size_t P2pPassive_get_connect_count() { return g_reg.accepted.size(); }
size_t P2pPassive_get_pipe_count() { return g_reg.live.size(); }
size_t P2pPassive_get_refused_count() { return g_reg.refused.size(); }
size_t P2pPassive_get_pure_count() { return g_reg.pure.size(); }
size_t P2pPassive_get_reader_count() { return g_reg.readers.size(); }
std::vector<P2pUploadPipe*> P2pPassive_get_pipes() { return {g_reg.live.begin(), g_reg.live.end()}; }

void P2pPassive_noitfy_connected(void* owner, const uint8_t* gcid, const char* peer_id, uint64_t file_size) {
  P2pUploadPipe* pipe = Live(owner);
  VOD_P2P_DATA_PIPE* vp = pipe != nullptr ? pipe->m_pipe : nullptr;
  if (pipe == nullptr || vp == nullptr)
    return;  // not one of the registry's pipes, or closed already
  pipe->m_handshaken = true;
  CancelTimer(pipe->m_handshakeTimerId);
  pipe->m_gcid.assign(reinterpret_cast<const char*>(gcid), 20);
  pipe->m_peerId = peer_id != nullptr ? std::string(peer_id) : std::string();
  if (!pipe->m_refused) {
    if (Task* task = P2pPassive_task_by_gcid(pipe->m_gcid)) {
      UploadManager* upload = UploadManager::GetInstance();
      const bool on = upload != nullptr && upload->GetTrackerUploadSwitch();
      P2pStat().AddP2pStatInfo("UploadSwitch", on ? 1 : 0, 0);
      const int32_t pipeCap = upload != nullptr ? upload->GetTaskUploadPipeNum() : -1;
      const int32_t peerCap = upload != nullptr ? upload->GetTaskUploadSupportMaxPeer() : -1;
      uint32_t open = 0;
      for (const auto& [p, id] : task->UploadPipes())
        if (p->GetState() != kUploadPipeClosed)
          ++open;
      std::set<std::string>& peers = task->UploadPeers();
      const bool pipeRoom = pipeCap == -1 || (pipeCap >= 0 && open < static_cast<uint32_t>(pipeCap));
      const bool peerRoom = peers.count(pipe->m_peerId) != 0 || peerCap == -1 ||
                            (peerCap >= 0 && peers.size() < static_cast<size_t>(peerCap));
      if (on && pipeRoom && peerRoom) {
        peers.insert(pipe->m_peerId);
        task->UploadPipes()[pipe] = pipe->m_pipeId;
        pipe->m_taskId = task->GetTaskId();
        pipe->m_taskStatId = task->GetReportId();
      } else {
        P2pPassive_remove_upload_pipe(pipe, kUploadRefuseFull);
      }
    } else {
      UploadManager* upload = UploadManager::GetInstance();
      ReadDataFile* reader = nullptr;
      if (upload != nullptr && upload->GetPureUploadSwitch() && get_permission_ctrl().ActiveMacOSPureUpload())
        reader = P2pPassive_is_local_res(pipe->m_gcid);
      if (reader != nullptr) {
        P2pPassive_move_to_pure_up(pipe);
        reader->AddRef();
        pipe->m_reader = reader;
        pipe->m_pureUpload = 1;
        vp->pure_upload = true;
        if (CidStoreDBManager* store = CidStoreDBManager::GetInstance())
          store->NotifyTriggerPureUpload();
      } else {
        P2pPassive_remove_upload_pipe(pipe, kUploadRefuseNoFile);
      }
    }
  }
  pipe->m_resource.kind = 2;
  std::copy(gcid, gcid + 20, pipe->m_resource.gcid);
  pipe->m_resource.fileSize = file_size;
  std::fill(std::begin(pipe->m_resource.peerId), std::end(pipe->m_resource.peerId), 0);
  std::copy(pipe->m_peerId.begin(), pipe->m_peerId.begin() + std::min<size_t>(16, pipe->m_peerId.size()),
            pipe->m_resource.peerId);
  pipe->m_state = kUploadPipeServing;
  vp->handshake_result = pipe->m_refused ? pipe->m_handshakeCode : 0;
  vp->close_after_response = pipe->m_refused;
  VodNewP2pPipe_free_cmd_buffer(vp);
  if (vp->connection->type == kConnectTypeTcp) {
    auto* tcp = static_cast<VOD_TCP_CONNECTION*>(vp->connection->transport);
    TcpConnectionNew_connect_callback(0, tcp->socket, tcp);
  } else {
    auto* udt = static_cast<VOD_UDT_CONNECTION*>(vp->connection->transport);
    UdtConnectionNew_connect_callback(0, udt->device, udt);
  }
  if (Live(pipe) == nullptr || pipe->m_refused || vp->state == kPipeStateFailed)
    return;
  // The handshake response is never queued, so the unchoke follows it.
  if (VodNewP2pCmdHandler_send_choke(vp, kCmdUnchoke) != 0) {
    VodNewP2pPipe_fail(vp, kPipeErrSend);
    return;
  }
  pipe->ArmIdle();
}

}  // namespace ptl

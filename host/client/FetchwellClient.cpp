#include "host/client/FetchwellClient.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "service/fetchwell/DSKey.h"
#include "service/ipc/FetchwellProtocol.h"
#include "service/ipc/IpcSocketDir.h"

namespace fwhost {

using namespace fwipc;

namespace {

std::string Env(const char* name) {
  const char* v = getenv(name);
  return v != nullptr ? v : "";
}

std::string Home() {
  std::string home = Env("HOME");
  if (!home.empty()) return home;
  struct passwd* pw = getpwuid(geteuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

void MakeDirs(const std::string& dir) {
  for (size_t pos = dir.find('/', 1);; pos = dir.find('/', pos + 1)) {
    mkdir(dir.substr(0, pos).c_str(), 0700);
    if (pos == std::string::npos) break;
  }
}

}  // namespace

std::string ProgramDir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

namespace {

bool IsPeerId(const std::string& s) {
  if (s.size() != 16 || s.compare(12, 4, "005V") != 0) return false;
  for (size_t i = 0; i < 12; ++i)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'A' && s[i] <= 'F'))) return false;
  return true;
}

}  // namespace

std::string LoadOrMakePeerId(const std::string& config_dir) {
  std::string path = config_dir + "/peerid";
  std::string id;
  {
    std::ifstream in(path);
    std::getline(in, id);
  }
  if (IsPeerId(id)) return id;
  unsigned char raw[6] = {};
  if (getrandom(raw, sizeof raw, 0) != static_cast<ssize_t>(sizeof raw)) {
    for (auto& b : raw) b = static_cast<unsigned char>(rand());
  }
  static const char kHex[] = "0123456789ABCDEF";
  id.clear();
  for (unsigned char b : raw) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  id += "005V";
  std::ofstream out(path, std::ios::trunc);
  out << id << "\n";
  return id;
}

ClientContext DefaultClientContext() {
  ClientContext ctx;
  ctx.socket_dir = IpcDefaultSocketDir();
  ctx.service_path = Env("FETCHWELL_SERVICE");
  if (ctx.service_path.empty()) ctx.service_path = ProgramDir() + "/fetchwelld";
  ctx.app_version = "1.0.0";
  std::string config = Env("XDG_CONFIG_HOME");
  ctx.config_dir = (config.empty() ? Home() + "/.config" : config) + "/fetchwell";
  MakeDirs(ctx.config_dir);
  std::string downloads = Env("XDG_DOWNLOAD_DIR");
  ctx.download_dir = downloads.empty() ? Home() + "/Downloads" : downloads;
  ctx.peer_id = LoadOrMakePeerId(ctx.config_dir);
  return ctx;
}

IpcArray IdArray(const std::vector<uint32_t>& ids) {
  IpcArray a;
  a.reserve(ids.size());
  for (uint32_t id : ids) a.emplace_back(id);
  return a;
}

int FetchwellClient::Open(const ClientContext& ctx, IpcClient::EventHandler on_event) {
  if (on_event) ipc_.SetEventHandler(std::move(on_event));
  std::string why;
  // A missing folder is the first start; a folder we may not use is no service.
  if (IpcPrepareSocketDir(ctx.socket_dir, &why) != 0) return EACCES;
  int rc = IpcConnectOrSpawn(&ipc_, ctx.socket_dir, ctx.service_path, ctx.spawn_wait_ms);
  if (rc != 0) return rc;
  IpcDict context{{DSKeyContextAppVersion, IpcValue(ctx.app_version)},
                  {DSKeyContextConfigPath, IpcValue(ctx.config_dir)},
                  {DSKeyContextPeerId, IpcValue(ctx.peer_id)},
                  {DSKeyContextDownloadPath, IpcValue(ctx.download_dir)}};
  int32_t code = 0;
  rc = InitTAVM(context, &code);
  return rc == 0 ? 0 : ECONNRESET;
}

int FetchwellClient::Attach(const std::string& socket_path, IpcClient::EventHandler on_event) {
  if (on_event) ipc_.SetEventHandler(std::move(on_event));
  return ipc_.Connect(socket_path);
}

int FetchwellClient::Call(const char* selector, IpcArray args, IpcArray* results,
                          IpcMessage* error) {
  return ipc_.Call(selector, std::move(args), results, timeout_ms_, error);
}

int FetchwellClient::CallCode(const char* selector, IpcArray args, int32_t* code) {
  IpcArray res;
  int rc = Call(selector, std::move(args), &res);
  if (rc != 0) return rc;
  if (res.empty() || !res[0].GetI32(code)) return kIpcClientRemoteError;
  return 0;
}

int FetchwellClient::CallValue(const char* selector, IpcArray args, IpcValue* out) {
  IpcArray res;
  int rc = Call(selector, std::move(args), &res);
  if (rc != 0) return rc;
  if (res.size() != 1) return kIpcClientRemoteError;
  *out = std::move(res[0]);
  return 0;
}

int FetchwellClient::InitTAVM(const IpcDict& context, int32_t* code) {
  return CallCode(kSelInitTAVM, {IpcValue(context)}, code);
}
int FetchwellClient::UninitTAVM() { return Call(kSelUninitTAVM, {}, nullptr); }
int FetchwellClient::GetVersion(std::string* version) {
  IpcValue v;
  int rc = CallValue(kSelGetVersion, {}, &v);
  if (rc != 0) return rc;
  if (v.AsString() == nullptr) return kIpcClientRemoteError;
  *version = *v.AsString();
  return 0;
}
int FetchwellClient::SetMaxSpeed(int64_t down_kib, int64_t up_kib, int32_t* code) {
  return CallCode(kSelSetMaxSpeed, {IpcValue(down_kib), IpcValue(up_kib)}, code);
}
int FetchwellClient::SetMaxTasks(uint32_t n, int32_t* code) {
  return CallCode(kSelSetMaxTasks, {IpcValue(n)}, code);
}
int FetchwellClient::SetUserInfo(const IpcDict* info, int32_t* code) {
  return CallCode(kSelSetUserInfo, {info != nullptr ? IpcValue(*info) : IpcValue()}, code);
}
int FetchwellClient::ResumeTasks(const std::vector<uint32_t>& ids, int32_t* code) {
  return CallCode(kSelResumeTasks, {IpcValue(IdArray(ids))}, code);
}
int FetchwellClient::PauseTasks(const std::vector<uint32_t>& ids, int32_t* code) {
  return CallCode(kSelPauseTasks, {IpcValue(IdArray(ids))}, code);
}
int FetchwellClient::RecoverTasks(const std::vector<uint32_t>& ids, int32_t* code) {
  return CallCode(kSelRecoverTasks, {IpcValue(IdArray(ids))}, code);
}
int FetchwellClient::TrashTasks(const std::vector<uint32_t>& ids, int32_t* code) {
  return CallCode(kSelTrashTasks, {IpcValue(IdArray(ids))}, code);
}
int FetchwellClient::DestroyTasks(const std::vector<uint32_t>& ids, bool remove_file,
                                  int32_t* code) {
  return CallCode(kSelDestroyTasks, {IpcValue(IdArray(ids)), IpcValue(remove_file)}, code);
}
int FetchwellClient::UpdateTask(uint32_t id, uint32_t flag, int32_t* code) {
  return CallCode(kSelUpdateTask, {IpcValue(id), IpcValue(flag)}, code);
}
int FetchwellClient::RenameTask(uint32_t id, const std::string& name, int32_t* code) {
  return CallCode(kSelRenameTask, {IpcValue(id), IpcValue(name)}, code);
}

namespace {
int CodeAndId(const IpcArray& res, int32_t* code, IpcValue* id) {
  if (res.size() != 2 || !res[0].GetI32(code)) return kIpcClientRemoteError;
  *id = res[1];
  return 0;
}
}  // namespace

int FetchwellClient::CreateTask(const IpcDict& params, int32_t* code, uint32_t* id) {
  IpcArray res;
  int rc = Call(kSelCreateTask, {IpcValue(params)}, &res);
  IpcValue v;
  if (rc != 0 || (rc = CodeAndId(res, code, &v)) != 0) return rc;
  // The low 32 bits travel as a signed 32-bit number.
  int32_t low = 0;
  if (!v.GetI32(&low)) return kIpcClientRemoteError;
  *id = static_cast<uint32_t>(low);
  return 0;
}
int FetchwellClient::CreateGroupTask(const IpcDict& params, int32_t* code, uint32_t* id) {
  IpcArray res;
  int rc = Call(kSelCreateGroupTask, {IpcValue(params)}, &res);
  IpcValue v;
  if (rc != 0 || (rc = CodeAndId(res, code, &v)) != 0) return rc;
  int32_t low = 0;
  if (!v.GetI32(&low)) return kIpcClientRemoteError;
  *id = static_cast<uint32_t>(low);
  return 0;
}
int FetchwellClient::CombineGroupTask(const IpcDict& params, int32_t* code, uint64_t* id) {
  IpcArray res;
  int rc = Call(kSelCombineGroupTask, {IpcValue(params)}, &res);
  IpcValue v;
  if (rc != 0 || (rc = CodeAndId(res, code, &v)) != 0) return rc;
  return v.GetU64(id) ? 0 : kIpcClientRemoteError;
}
int FetchwellClient::ChangeGroupTaskSelection(uint64_t group, const std::vector<uint32_t>& ids,
                                              int32_t* code) {
  return CallCode(kSelChangeGroupSelection, {IpcValue(group), IpcValue(IdArray(ids))}, code);
}
int FetchwellClient::ShouldTryVipAccelerate(uint32_t id, int32_t* answer) {
  return CallCode(kSelShouldTryVip, {IpcValue(id)}, answer);
}
int FetchwellClient::VipTryAccelerate(uint32_t id, int32_t* code) {
  return CallCode(kSelVipTry, {IpcValue(id)}, code);
}
int FetchwellClient::VipRestartTryAccelerate(uint32_t id, int32_t* code) {
  return CallCode(kSelVipRestartTry, {IpcValue(id)}, code);
}
int FetchwellClient::VipStopTryAccelerate(uint32_t id, int32_t* code) {
  return CallCode(kSelVipStopTry, {IpcValue(id)}, code);
}
int FetchwellClient::VipStartAccelerate(uint32_t id, int32_t* code) {
  return CallCode(kSelVipStart, {IpcValue(id)}, code);
}
int FetchwellClient::VipStopAccelerate(uint32_t id, int32_t* code) {
  return CallCode(kSelVipStop, {IpcValue(id)}, code);
}
int FetchwellClient::GetFileSize(const std::string& url, uint64_t* size, std::string* source) {
  IpcValue v;
  int rc = CallValue(kSelGetFileSize, {IpcValue(url)}, &v);
  if (rc != 0) return rc;
  const IpcDict* d = v.AsDict();
  if (d == nullptr || !DictU64(*d, kFileSizeKeySize, size)) return kIpcClientRemoteError;
  if (source != nullptr) {
    const std::string* s = DictString(*d, kFileSizeKeySource);
    *source = s != nullptr ? *s : std::string();
  }
  return 0;
}
int FetchwellClient::GetAllTasksInfo(IpcValue* out) {
  // Asked in pages: the whole list of a few thousand tasks does not fit in one frame.
  IpcArray all;
  uint32_t after = 0;
  for (;;) {
    IpcArray res;
    IpcMessage error;
    int rc = Call(kSelGetTasksInfoAfter, {IpcValue(after), IpcValue(kTasksInfoPageCount)}, &res, &error);
    // A service without pages answers the whole list at once.
    if (rc == kIpcClientRemoteError && error.code == kIpcErrUnknownSelector)
      return CallValue(kSelGetAllTasksInfo, {}, out);
    if (rc != 0) return rc;
    if (res.size() != 1) return kIpcClientRemoteError;
    if (res[0].is_null()) {
      *out = IpcValue();  // not initialised: as the whole list answers
      return 0;
    }
    IpcArray* page = res[0].AsArray();
    if (page == nullptr) return kIpcClientRemoteError;
    if (page->empty()) break;
    for (IpcValue& task : *page) {
      const IpcDict* d = task.AsDict();
      uint64_t id = 0;
      // Ids must climb, or a faulty peer could keep the client asking for ever.
      if (d == nullptr || !DictU64(*d, DSKeyTaskInfoTaskId, &id) || id <= after || id > UINT32_MAX)
        return kIpcClientRemoteError;
      after = static_cast<uint32_t>(id);
      all.push_back(std::move(task));
    }
  }
  // An empty list answers null, as the whole list does.
  *out = all.empty() ? IpcValue() : IpcValue(std::move(all));
  return 0;
}
int FetchwellClient::GetTaskInfo(uint32_t id, IpcValue* out) {
  int rc = CallValue(kSelGetTaskInfo, {IpcValue(id)}, out);
  // Callers read the answer as a dictionary: any other shape is a fault of the peer.
  if (rc == 0 && !out->is_null() && out->AsDict() == nullptr) {
    *out = IpcValue();
    return kIpcClientRemoteError;
  }
  return rc;
}
int FetchwellClient::GetMultipleTaskInfo(const std::vector<uint32_t>& ids, IpcValue* out) {
  return CallValue(kSelGetMultipleTaskInfo, {IpcValue(IdArray(ids))}, out);
}
int FetchwellClient::GetGroupTaskInfo(uint64_t group, IpcValue* out) {
  return CallValue(kSelGetGroupTaskInfo, {IpcValue(group)}, out);
}
int FetchwellClient::GetSubTaskPlayURLs(uint32_t id, const std::vector<uint64_t>& indexes,
                                        IpcValue* out) {
  IpcArray a;
  for (uint64_t i : indexes) a.emplace_back(i);
  return CallValue(kSelGetSubTaskPlayURLs, {IpcValue(id), IpcValue(std::move(a))}, out);
}
int FetchwellClient::GetTorrentInfo(const std::string& path, IpcValue* out) {
  return CallValue(kSelGetTorrentInfo, {IpcValue(path)}, out);
}
int FetchwellClient::GetAllBTSubFileInfo(uint32_t id, IpcValue* out) {
  return CallValue(kSelGetAllBTSubFileInfo, {IpcValue(id)}, out);
}
int FetchwellClient::ChangeBTTaskSelection(uint32_t id, const std::vector<uint32_t>& indexes,
                                           int32_t* code) {
  return CallCode(kSelChangeBTSelection, {IpcValue(id), IpcValue(IdArray(indexes))}, code);
}

}  // namespace fwhost

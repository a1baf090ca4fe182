// FetchwellClient: the client library of the download service. Opens the socket
// (starting the service when nobody answers), introduces itself with initTAVM:withReply:
// and offers the 32 methods of the service's interface as typed calls.
//
// Every call blocks the calling thread until the service answered and returns 0, or
// an IpcClientCode (the connection closed, no answer in time, or an error reply).
// Events arrive on the client's reader thread through the handler given to Open.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/ipc/IpcClient.h"

namespace fwhost {

using fwipc::IpcArray;
using fwipc::IpcDict;
using fwipc::IpcValue;

// What the client tells the service about itself, and where it finds it.
struct ClientContext {
  std::string socket_dir;     // where the service's socket lives
  std::string service_path;   // the service program to start when none answers
  std::string app_version;    // three dot-separated numbers
  std::string config_dir;     // $XDG_CONFIG_HOME/fetchwell
  std::string download_dir;   // the default download folder
  std::string peer_id;        // 12 upper-case hex digits + "005V"
  int spawn_wait_ms = 30000;  // how long a started service may take to answer
};

// The context from the environment: XDG folders (made when missing), the peer id kept
// in the configuration folder (made on first use), the service beside this program
// unless FETCHWELL_SERVICE names another.
ClientContext DefaultClientContext();
// The folder of the running program (where fetchwelld is looked for).
std::string ProgramDir();
// The peer id stored in dir/"peerid", made and stored when missing or malformed.
std::string LoadOrMakePeerId(const std::string& config_dir);

class FetchwellClient {
 public:
  FetchwellClient() = default;

  // Connects (starting the service when needed) and calls initTAVM:withReply:.
  // 0, or an errno value when no service could be reached.
  int Open(const ClientContext& ctx, fwipc::IpcClient::EventHandler on_event = nullptr);
  // Connects without starting anything and without initTAVM (tests, benchmarks).
  int Attach(const std::string& socket_path, fwipc::IpcClient::EventHandler on_event = nullptr);
  void Close() { ipc_.Close(); }

  // Any selector with raw arguments; the typed calls below use it.
  int Call(const char* selector, IpcArray args, IpcArray* results,
           fwipc::IpcMessage* error = nullptr);
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }

  // The methods of the service, in its declaration order. Codes are the service's.
  int InitTAVM(const IpcDict& context, int32_t* code);
  int UninitTAVM();
  int GetVersion(std::string* version);
  int SetMaxSpeed(int64_t down_kib, int64_t up_kib, int32_t* code);
  int SetMaxTasks(uint32_t n, int32_t* code);
  int SetUserInfo(const IpcDict* info, int32_t* code);  // nullptr sends null
  int ResumeTasks(const std::vector<uint32_t>& ids, int32_t* code);
  int PauseTasks(const std::vector<uint32_t>& ids, int32_t* code);
  int RecoverTasks(const std::vector<uint32_t>& ids, int32_t* code);
  int TrashTasks(const std::vector<uint32_t>& ids, int32_t* code);
  int DestroyTasks(const std::vector<uint32_t>& ids, bool remove_file, int32_t* code);
  int UpdateTask(uint32_t id, uint32_t flag, int32_t* code);
  int RenameTask(uint32_t id, const std::string& name, int32_t* code);
  int CreateTask(const IpcDict& params, int32_t* code, uint32_t* id);
  int CreateGroupTask(const IpcDict& params, int32_t* code, uint32_t* id);
  int CombineGroupTask(const IpcDict& params, int32_t* code, uint64_t* id);
  int ChangeGroupTaskSelection(uint64_t group, const std::vector<uint32_t>& ids, int32_t* code);
  int ShouldTryVipAccelerate(uint32_t id, int32_t* answer);
  int VipTryAccelerate(uint32_t id, int32_t* code);
  int VipRestartTryAccelerate(uint32_t id, int32_t* code);
  int VipStopTryAccelerate(uint32_t id, int32_t* code);
  int VipStartAccelerate(uint32_t id, int32_t* code);
  int VipStopAccelerate(uint32_t id, int32_t* code);
  // source (when given): where the service found the size ("query hub", "origin",
  // "none"; empty from a service that does not say).
  int GetFileSize(const std::string& url, uint64_t* size, std::string* source = nullptr);
  // Queries answer null when the service has nothing; *out is then left null.
  // The list is asked in pages of at most kTasksInfoPageCount tasks, so it has no
  // length limit; a service without pages is asked for the whole list.
  int GetAllTasksInfo(IpcValue* out);
  static constexpr uint32_t kTasksInfoPageCount = 500;
  // A task's information is a dictionary (null: no such task); an answer of any other
  // shape is refused with kIpcClientRemoteError and leaves *out null.
  int GetTaskInfo(uint32_t id, IpcValue* out);
  int GetMultipleTaskInfo(const std::vector<uint32_t>& ids, IpcValue* out);
  int GetGroupTaskInfo(uint64_t group, IpcValue* out);
  int GetSubTaskPlayURLs(uint32_t id, const std::vector<uint64_t>& indexes, IpcValue* out);
  int GetTorrentInfo(const std::string& path, IpcValue* out);
  int GetAllBTSubFileInfo(uint32_t id, IpcValue* out);
  int ChangeBTTaskSelection(uint32_t id, const std::vector<uint32_t>& indexes, int32_t* code);

 private:
  int CallCode(const char* selector, IpcArray args, int32_t* code);
  int CallValue(const char* selector, IpcArray args, IpcValue* out);

  fwipc::IpcClient ipc_;
  int timeout_ms_ = -1;
};

// The array of unsigned 32-bit values the id-array methods take.
IpcArray IdArray(const std::vector<uint32_t>& ids);

}  // namespace fwhost

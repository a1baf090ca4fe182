// SessionManager: the local play server. It listens on 127.0.0.1 (a port the system
// picks), hands out play URLs for file paths and runs one Session per accepted
// player connection, checking them every second while any is open. Process-wide: the task manager makes
// it on the first request for a local URL (AcquireSessionManager) and the engine
// shutdown releases it (ReleaseSessionManager). Download thread only.
//
// A play URL is "http://127.0.0.1:PORT/TOKEN/NAME": TOKEN is 128 random bits given to
// one file path alone (the same path keeps its token), NAME that file's name, encoded;
// no folder shows in the address. The task layer may put labels between the two
// ("/TOKEN/ID/INDEX/NAME"). A request is served only when its token is a path's and
// its last part is that path's file name, its Host is this server, and there is room:
// the number of sessions is capped and an idle session is closed.
//
// Tests of the task manager stand a fake server in with session_manager_set_hooks:
// while a record is registered, the manager's operations forward to it.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "runtime/platform/SingletonEx.h"

class IPlayTask;
class Session;
struct ev_io;
struct ev_loop;

struct SessionManagerHooks {
  // Negative on failure.
  int32_t (*init)() = nullptr;
  int32_t (*start)() = nullptr;
  void (*uninit)() = nullptr;
  // The local URL of a file: positive with the URL; -3, -2, -1 for its refusals; 0 or
  // below for other failures.
  int32_t (*get_local_url)(const std::string& filePath, std::string& url) = nullptr;
  // Below 1 when no session serves the URL.
  int32_t (*get_session_info_by_url)(const std::string& url, uint64_t& value1, uint64_t& value2) = nullptr;
  // Re-checks the waiting sessions against the written data.
  void (*check_session)() = nullptr;
};

namespace session_manager_detail {
inline SessionManagerHooks g_hooks;
inline bool g_standIn = false;
}  // namespace session_manager_detail

// Replaces the whole record (null clears it and the real server serves again). Call
// only while no engine thread runs.
inline void session_manager_set_hooks(const SessionManagerHooks* hooks) {
  session_manager_detail::g_hooks = hooks ? *hooks : SessionManagerHooks{};
  session_manager_detail::g_standIn = hooks != nullptr;
}
inline const SessionManagerHooks& session_manager_hooks() { return session_manager_detail::g_hooks; }

class SessionManager : public SingletonEx<SessionManager> {
 public:
  static constexpr size_t kTokenBytes = 16;
  static constexpr size_t kMaxTokens = 4096;      // paths remembered; the oldest goes first
  static constexpr uint32_t kDefaultMaxSessions = 32;
  static constexpr uint32_t kDefaultIdleMs = 30000;
  static constexpr uint32_t kDefaultTaskWaitMs = 300000;  // a downloading task's size or play data

  // Reads "download_play": "max_sessions", "idle_timeout_ms", "task_wait_ms".
  SessionManager();
  ~SessionManager();
  SessionManager(const SessionManager&) = delete;
  SessionManager& operator=(const SessionManager&) = delete;

  // 1; -1 no socket, -2 bind failed, -3 listen failed or no port.
  int32_t Init();
  // Starts the listener's watcher on the calling (download) thread; the one-second
  // check starts with the first session. 1, or -1 without a timer or a loop.
  int32_t Start();
  int32_t Uinit();
  // -1 empty path, -2 not listening, else 1 with the URL.
  int32_t GetLocalUrl(const std::string& filePath, std::string& url);
  // 1 found (sent bytes and the time its URI was first asked), 0 none, -1 bad URL.
  int32_t GetSessionInfoByUrl(const std::string& url, uint64_t& sent, uint64_t& time);
  void CheckSession();
  // -1 not a play URI of this server; 2 no task writes the file; 1 with the task.
  int GetTaskFromUri(const std::string& uri, IPlayTask*& task, std::string& fileName);
  // -1 shorter than 5, -2 not a play URI, -3 no path has its token or the name is
  // not that path's; else 1 with the path.
  int GetFileNameFromUri(const std::string& uri, std::string& fileName);

  int Port() const { return m_port; }
  size_t SessionCount() const { return m_sessions.size(); }
  // Whether the one-second session check is armed.
  bool Checking() const { return m_timerId != 0; }
  // The Host values a request may carry.
  bool HostAllowed(const std::string& host) const;

 private:
  static void OnAccept(struct ev_loop* loop, struct ev_io* w, int events);
  static void OnTimer(uint64_t id, void* user1, void* user2);
  void Accept();
  // Runs the one-second check while sessions are open and stops it when none is.
  void CheckWhileSessionsLive();
  std::string TokenFor(const std::string& path);

  int m_port = -1;
  int m_socket = -1;
  struct ev_loop* m_loop = nullptr;
  std::unique_ptr<ev_io> m_readWatcher;
  bool m_watching = false;
  std::list<std::unique_ptr<Session>> m_sessions;
  uint64_t m_timerId = 0;
  int m_nextSessionId = 0;
  uint32_t m_maxSessions = kDefaultMaxSessions;
  uint32_t m_idleMs = kDefaultIdleMs;
  uint32_t m_waitMs = kDefaultTaskWaitMs;
  std::map<std::string, std::string> m_tokens;  // path -> token (hex)
  std::list<std::string> m_tokenOrder;          // paths, oldest first
};

// The lock of the play-session manager's reference count.
inline Mutex& GetSessionManagerMutex() {
  static Mutex s_mutex;
  return s_mutex;
}

// Creates the process-wide manager or adds a reference to it.
inline SessionManager* AcquireSessionManager() {
  MutexGuard guard(GetSessionManagerMutex());
  return SessionManager::CreateInstance();
}

// Drops one reference; nothing when there is no manager.
inline void ReleaseSessionManager() {
  MutexGuard guard(GetSessionManagerMutex());
  if (SessionManager::GetInstance())
    SessionManager::ReleaseInstance();
}

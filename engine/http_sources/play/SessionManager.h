// SessionManager: the play server that serves a task's file over local HTTP while it
// downloads. Made on first use by the task manager (AcquireSessionManager) and kept
// until the engine shutdown releases it (ReleaseSessionManager). Download thread.
//
// Declared ahead of the play server itself: each operation forwards to the record
// registered with session_manager_set_hooks; without one the server cannot start
// (Init answers -1), so the task manager answers 9400 and keeps no manager.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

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
}

// Replaces the whole record (null clears it). Call only while no engine thread runs.
inline void session_manager_set_hooks(const SessionManagerHooks* hooks) {
  session_manager_detail::g_hooks = hooks ? *hooks : SessionManagerHooks{};
}
inline const SessionManagerHooks& session_manager_hooks() { return session_manager_detail::g_hooks; }

class SessionManager : public SingletonEx<SessionManager> {
 public:
  ~SessionManager() {
    if (auto* f = session_manager_hooks().uninit)
      f();
  }
  int32_t Init() {
    auto* f = session_manager_hooks().init;
    return f ? f() : -1;
  }
  int32_t Start() {
    auto* f = session_manager_hooks().start;
    return f ? f() : -1;
  }
  int32_t GetLocalUrl(const std::string& filePath, std::string& url) {
    auto* f = session_manager_hooks().get_local_url;
    return f ? f(filePath, url) : -2;
  }
  int32_t GetSessionInfoByUrl(const std::string& url, uint64_t& value1, uint64_t& value2) {
    auto* f = session_manager_hooks().get_session_info_by_url;
    return f ? f(url, value1, value2) : 0;
  }
  void CheckSession() {
    if (auto* f = session_manager_hooks().check_session)
      f();
  }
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

/*
 * Runs a loopback HTTP listener and turns file paths into local addresses that only it can
 * resolve. Init opens the socket and learns its port, then Start hooks the socket into the
 * thread's event loop, so the order matters. GetLocalUrl ties a path to a random token, and the
 * URI lookups later turn token and name back into that path. Accepted connections become Session
 * objects owned by the list here, and a periodic check destroys those that have ended.
 */
#include "engine/http_sources/play/SessionManager.h"

#include <arpa/inet.h>
#include <ev.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "engine/http_sources/play/IPlayTask.h"
#include "engine/http_sources/play/Session.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_time.h"
#include "runtime/threads/wyr_thread_table.h"
#include "runtime/threads/zvTimer.h"
#include "runtime/types/url.h"

namespace {

PlayTaskFinder g_finder = nullptr;

// While this flag is set, the public calls that test it go to the hook table. A null hook yields a
// fixed result, such as -1 from Init or -2 from GetLocalUrl.
bool StandIn() { return session_manager_detail::g_standIn; }

// Writes two digits per byte, high half first: 0x3F gives "3F". GetFileNameFromUri relies on this
// fixed length.
std::string Hex(const unsigned char* bytes, size_t n) {
  static const char* const kDigits = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

}  // namespace

void SetPlayTaskFinder(PlayTaskFinder finder) { g_finder = finder; }

// With no finder set every file counts as having no task, which GetTaskFromUri reports as 2.
IPlayTask* FindPlayTask(const std::string& fileName) { return g_finder != nullptr ? g_finder(fileName) : nullptr; }

SessionManager::SessionManager() : m_readWatcher(std::make_unique<ev_io>()) {
  if (Setting* s = Setting::GetInstance()) {
    s->GetUInt32("download_play", "max_sessions", m_maxSessions, kDefaultMaxSessions);
    s->GetUInt32("download_play", "idle_timeout_ms", m_idleMs, kDefaultIdleMs);
    s->GetUInt32("download_play", "task_wait_ms", m_waitMs, kDefaultTaskWaitMs);
  }
}

SessionManager::~SessionManager() {
  if (StandIn()) {
    if (auto* f = session_manager_hooks().uninit)
      f();
  }
  Uinit();
}

// Returns 1 when listening, also if it already was; -1 without a socket, -2 if bind fails, -3 if
// listening or reading the port fails. The later failures go through Uinit, so Init can be tried
// again.
int32_t SessionManager::Init() {
  if (StandIn()) {
    auto* f = session_manager_hooks().init;
    return f ? f() : -1;
  }
  if (m_socket >= 0)
    return 1;
  m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (m_socket < 0)
    return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which is why getsockname must read it back below.
  a.sin_port = 0;
  if (::bind(m_socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    Uinit();
    return -2;
  }
  socklen_t len = sizeof a;
  if (::listen(m_socket, 128) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ntohs(a.sin_port) == 0) {
    Uinit();
    return -3;
  }
  m_port = ntohs(a.sin_port);
  return 1;
}

int32_t SessionManager::Start() {
  if (StandIn()) {
    auto* f = session_manager_hooks().start;
    return f ? f() : -1;
  }
  if (m_socket < 0)
    return -1;
  m_loop = get_wait_container();
  zvTimer* timer = zv_get_thread_timer();
  if (m_loop == nullptr || timer == nullptr)
    return -1;
  if (!m_watching) {
    ev_io_init(m_readWatcher.get(), &SessionManager::OnAccept, m_socket, EV_READ);
    m_readWatcher->data = this;
    ev_io_start(m_loop, m_readWatcher.get());
    m_watching = true;
  }
  // The one-second check runs only while a session is open (Accept starts it): an idle
  // play server does not wake the download thread.
  return 1;
}

// Must run after m_sessions gains or loses entries. A timer id of 0 means no check is running, so
// a second session does not start a second timer.
void SessionManager::CheckWhileSessionsLive() {
  zvTimer* timer = zv_get_thread_timer();
  if (m_sessions.empty()) {
    if (m_timerId != 0 && timer != nullptr)
      timer->CancelTimer(m_timerId);
    m_timerId = 0;
  } else if (m_timerId == 0 && timer != nullptr) {
    m_timerId = timer->StartTimer(1000, 1, &SessionManager::OnTimer, this, nullptr);
  }
}

int32_t SessionManager::Uinit() {
  // The watcher stops before its descriptor is closed, as libev requires. Tokens are kept, so
  // after another Init a path still has its token, though the port may differ.
  if (m_watching && m_loop != nullptr)
    ev_io_stop(m_loop, m_readWatcher.get());
  m_watching = false;
  if (m_socket >= 0)
    ::close(m_socket);
  m_socket = -1;
  m_port = -1;
  if (m_timerId != 0)
    if (zvTimer* timer = zv_get_thread_timer())
      timer->CancelTimer(m_timerId);
  m_timerId = 0;
  m_sessions.clear();
  return 1;
}

void SessionManager::OnAccept(struct ev_loop*, ev_io* w, int) { static_cast<SessionManager*>(w->data)->Accept(); }

void SessionManager::Accept() {
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  // Linux does not pass the listener's non-blocking mode on to accepted sockets, so it is
  // requested here.
  int fd = ::accept4(m_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0)
    return;
  // Sessions that ended wait for the next check; they take no room.
  size_t live = static_cast<size_t>(std::count_if(m_sessions.begin(), m_sessions.end(), [](const auto& s) {
    return s->State() != SESSION_SUCCESS && s->State() != SESSION_FAILED;
  }));
  if (live >= m_maxSessions) {
    ::close(fd);
    return;
  }
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
  char address[64];
  std::snprintf(address, sizeof address, "%s:%d", text, ntohs(peer.sin_port));
  auto session = std::make_unique<Session>(this, fd, address, m_nextSessionId++);
  session->Init(m_loop);
  // Taken before the move, which leaves the unique_ptr empty; the session itself stays where it
  // is.
  Session* s = session.get();
  m_sessions.push_back(std::move(session));
  CheckWhileSessionsLive();
  s->Start();
}

void SessionManager::OnTimer(uint64_t, void* user1, void*) { static_cast<SessionManager*>(user1)->CheckSession(); }

void SessionManager::CheckSession() {
  if (StandIn()) {
    if (auto* f = session_manager_hooks().check_session)
      f();
    return;
  }
  uint64_t now = wyr_monotonic_ms();
  // Apart from Uinit, sessions are destroyed only here. One that ends inside its own socket
  // callback therefore stays alive until a later pass.
  for (auto it = m_sessions.begin(); it != m_sessions.end();) {
    if ((*it)->Update(now, m_idleMs, m_waitMs) < 0)
      it = m_sessions.erase(it);
    else
      ++it;
  }
  CheckWhileSessionsLive();
}

// A path keeps its token while stored. At kMaxTokens the path added first is dropped, however
// recently it was used, and its address stops resolving. Both containers must hold the same paths.
// Random bytes are drawn before the eviction, so a failure returns an empty string and changes
// nothing.
std::string SessionManager::TokenFor(const std::string& path) {
  auto it = m_tokens.find(path);
  if (it != m_tokens.end())
    return it->second;
  unsigned char bytes[kTokenBytes];
  if (RAND_bytes(bytes, sizeof bytes) != 1)
    return {};
  if (m_tokens.size() >= kMaxTokens) {
    m_tokens.erase(m_tokenOrder.front());
    m_tokenOrder.pop_front();
  }
  std::string token = Hex(bytes, sizeof bytes);
  m_tokens.emplace(path, token);
  m_tokenOrder.push_back(path);
  return token;
}

int32_t SessionManager::GetLocalUrl(const std::string& path, std::string& url) {
  if (StandIn()) {
    auto* f = session_manager_hooks().get_local_url;
    return f ? f(path, url) : -2;
  }
  if (path.empty())
    return -1;
  if (m_port <= 0)
    return -2;
  std::string token = TokenFor(path);
  if (token.empty())
    return -2;
  // The file's name alone, so the address shows no folder; the token stands for the path.
  const size_t slash = path.rfind('/');
  url = "http://127.0.0.1:" + std::to_string(m_port) + "/" + token + "/" +
        url::UrlEncodeArgs(slash == std::string::npos ? path : path.substr(slash + 1));
  return 1;
}

// Gives -1 for a URI that is too short, -2 for a wrong form, -3 for an unknown token or a name
// that does not match; fileName is set only on 1.
int SessionManager::GetFileNameFromUri(const std::string& uri, std::string& fileName) {
  if (uri.size() < 5)
    return -1;
  // "/TOKEN[/...]/NAME": the token first, the file's name last; what lies between
  // (the task layer's task id and file index) only labels the address.
  if (uri[0] != '/')
    return -2;
  size_t slash = uri.find('/', 1);
  // The token spans two digits per byte after the leading slash: with 4 token bytes, the next
  // slash would have to be at index 9.
  if (slash == std::string::npos || slash != 1 + 2 * kTokenBytes)
    return -2;
  const std::string token = uri.substr(1, slash - 1);
  // Decoding follows the split, so an encoded slash inside the name cannot move the point where it
  // is cut.
  const std::string name = url::UrlDecode(uri.substr(uri.rfind('/') + 1));
  if (name.empty())
    return -2;
  // Every token is compared whole, in the same time wherever it differs, so a local
  // caller cannot find one digit by digit.
  const std::string* found = nullptr;
  for (const auto& [path, known] : m_tokens)
    if (known.size() == token.size() && CRYPTO_memcmp(known.data(), token.data(), token.size()) == 0)
      found = &path;
  if (found == nullptr)
    return -3;
  // For "/v/a.mp4" cut is 2, and the comparison covers "a.mp4" from index 3. A path without a
  // slash is compared whole.
  const size_t cut = found->rfind('/');
  if (found->compare(cut == std::string::npos ? 0 : cut + 1, std::string::npos, name) != 0)
    return -3;
  fileName = *found;
  return 1;
}

// Returns 1 with a task, 2 when the file is known but has no task, -1 for any URI that does not
// resolve. fileName is filled for both 1 and 2.
int SessionManager::GetTaskFromUri(const std::string& uri, IPlayTask*& task, std::string& fileName) {
  task = nullptr;
  if (GetFileNameFromUri(uri, fileName) != 1)
    return -1;
  task = FindPlayTask(fileName);
  return task != nullptr ? 1 : 2;
}

int32_t SessionManager::GetSessionInfoByUrl(const std::string& url, uint64_t& sent, uint64_t& time) {
  if (StandIn()) {
    auto* f = session_manager_hooks().get_session_info_by_url;
    return f ? f(url, sent, time) : 0;
  }
  sent = 0;
  time = 0;
  if (url.size() <= 16)
    return -1;
  size_t slash = url.find('/', 16);
  if (slash == std::string::npos)
    return -1;
  std::string path = url.substr(slash);
  for (const auto& s : m_sessions) {
    // Compared as text, so the encoding must match too. The first match in the list wins, even a
    // session that has ended but awaits removal.
    if (s->LastUri() == path) {
      sent = s->SentBytes();
      time = s->LastUriTime();
      return 1;
    }
  }
  return 0;
}

// The port is required and case counts: on port 40001 "localhost:40001" passes, while "localhost"
// does not.
bool SessionManager::HostAllowed(const std::string& host) const {
  std::string port = ":" + std::to_string(m_port);
  return host == "127.0.0.1" + port || host == "localhost" + port;
}

#include "runtime/net/DnsNewParser.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cctype>
#include <cstring>
#include <string>
#include <mutex>
#include <new>

#include "runtime/net/DnsLocalLookup.h"
#include "runtime/net/DnsParseCache.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

std::mutex g_lookup_lock;
DnsLookupFn g_lookup = nullptr;
void* g_lookup_ctx = nullptr;
std::atomic<uint32_t> g_live_workers{0};
std::atomic<bool> g_wrap_inited{false};

int system_lookup(const char* host, std::vector<WYR_IPADDR>* out, void*) { return dns_system_lookup(host, out); }

}  // namespace

void dns_fill_response(TAG_DNS_RESPONSE_DATA* r, const std::vector<WYR_IPADDR>& addrs) {
  uint32_t n = 0;
  for (uint16_t family : {static_cast<uint16_t>(WYR_AF_INET), static_cast<uint16_t>(WYR_AF_INET6)})
    for (const WYR_IPADDR& a : addrs)
      if (a.family == family && n < DNS_MAX_ADDRESSES)
        r->_addrs[n++] = a;
  r->_count = static_cast<int32_t>(n);
}

namespace {

// Lets go of one hold on a worker's record; the last frees it.
void release_worker(WorkerInfo* w) {
  if (w->_holds.fetch_sub(1, std::memory_order_acq_rel) == 1)
    delete w;
}

// Copies at most DNS_MAX_HOST_LEN bytes of a host name and terminates it.
void copy_host(char* dst, const char* src) {
  size_t n = strnlen(src, DNS_MAX_HOST_LEN);
  std::memcpy(dst, src, n);
  dst[n] = '\0';
}

TAG_DNS_RESPONSE_DATA* new_result(const char* host) {
  auto* r = new (std::nothrow) TAG_DNS_RESPONSE_DATA();
  if (r == nullptr)
    return nullptr;
  copy_host(r->_host, host);
  r->_count = 0;
  return r;
}

void release_shared(DnsSharedEvent* shared) {
  wyr_task_lock(&shared->lock);
  int32_t left = --shared->refs;
  wyr_task_unlock(&shared->lock);
  if (left == 0) {
    wyr_uninit_task_lock(&shared->lock);
    delete shared;
  }
}

bool acquire_shared(DnsSharedEvent* shared) {
  wyr_task_lock(&shared->lock);
  bool alive = shared->refs > 0;
  if (alive)
    ++shared->refs;
  wyr_task_unlock(&shared->lock);
  return alive;
}

}  // namespace

// ---- Cache answers ----

bool dns_is_invalid_name(const char* host) {
  if (host == nullptr)
    return false;
  std::string name(host);
  while (!name.empty() && name.back() == '.')
    name.pop_back();  // a fully qualified name ends in a dot
  static const std::string kSuffix = ".invalid";
  auto lower = [](std::string t) {
    for (char& c : t)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  name = lower(name);
  return name == "invalid" ||
         (name.size() > kSuffix.size() && name.compare(name.size() - kSuffix.size(), kSuffix.size(), kSuffix) == 0);
}

DnsResultPost::DnsResultPost(DnsNewParser* parser, DNS_CALLBACK callback, void* user, TAG_DNS_RESPONSE_DATA* data)
    : m_callback(callback), m_user(user), m_data(data), m_parser(parser) {
  _kind = DNS_KIND_CACHE_POST;
}

DnsResultPost::~DnsResultPost() { delete m_data; }

void DnsResultPost::Run() {
  if (m_parser != nullptr)
    m_parser->NotifyResultPost(_id);
  if (m_callback != nullptr)
    m_callback(m_result, m_user, m_data);
}

// ---- Parser ----

DnsNewParser::DnsNewParser() { DnsParseCache::CreateInstance(); }

DnsNewParser::~DnsNewParser() {
  *m_alive = false;
  Uninit();
  DnsParseCache::ReleaseInstance();
}

void DnsNewParser::SetLookupFunction(DnsLookupFn fn, void* ctx) {
  std::lock_guard<std::mutex> lk(g_lookup_lock);
  g_lookup = fn;
  g_lookup_ctx = ctx;
}

uint32_t DnsNewParser::LiveWorkerCount() { return g_live_workers.load(std::memory_order_acquire); }

int DnsNewParser::Init() {
  if (m_inited)
    return SUCCESS;
  m_loop = get_wait_container();
  if (m_loop == nullptr)
    return WYR_ERR_INVALID_ARG;
  m_shared = new (std::nothrow) DnsSharedEvent();
  if (m_shared == nullptr)
    return WYR_ERR_NO_MEMORY;
  m_shared->event.init(true);
  wyr_init_task_lock(&m_shared->lock);
  ev_async_init(&m_async, sAwakeByDns);
  m_async.data = this;
  ev_async_start(m_loop, &m_async);
  m_stop.store(false);
  int rc = wyr_create_task(sDnsParserThread, WYR_TASK_STACK_DEFAULT, this, &m_parserThread);
  if (rc != SUCCESS) {
    ev_async_stop(m_loop, &m_async);
    release_shared(m_shared);
    m_shared = nullptr;
    return rc;
  }
  for (uint32_t i = 0; i < kStartWorkers; ++i)
    NewWorker();
  m_tracked.clear();
  m_inited = true;
  return SUCCESS;
}

int DnsNewParser::Uninit() {
  if (!m_inited)
    return SUCCESS;
  m_inited = false;
  // From here on the workers own themselves.
  for (std::list<WorkerInfo*>* list : {&m_busy, &m_idle}) {
    for (WorkerInfo* w : *list)
      RetireWorker(w);
    list->clear();
  }
  m_busyCount = 0;
  m_idleCount = 0;
  m_stop.store(true, std::memory_order_release);
  m_shared->event.set();
  wyr_join_task(m_parserThread);
  ev_async_stop(m_loop, &m_async);
  release_shared(m_shared);
  m_shared = nullptr;
  m_events.Clear();
  for (auto& [hash, entry] : m_hosts) {
    for (DnsWaitingRequest* r : entry->_waiting)
      delete r;
    delete entry;
  }
  m_hosts.clear();
  m_requests.clear();
  return SUCCESS;
}

void DnsNewParser::RetireWorker(WorkerInfo* w) {
  delete w->_answer;  // the worker thread never touches it
  w->_answer = nullptr;
  wyr_detach_task(w->_thread);
  w->_stop.store(1, std::memory_order_release);
  w->_event.set();
  release_worker(w);
}

WorkerInfo* DnsNewParser::NewWorker() {
  auto* w = new (std::nothrow) WorkerInfo();
  if (w == nullptr)
    return nullptr;
  if (!w->_event.init(true)) {
    delete w;
    return nullptr;
  }
  // The worker's reference is taken here, not on the new thread: the parser may let
  // go of the shared event before a new thread first runs.
  if (!acquire_shared(m_shared)) {
    delete w;
    return nullptr;
  }
  w->_shared = m_shared;
  // Name lookups run deep inside the system resolver: a large stack.
  g_live_workers.fetch_add(1, std::memory_order_acq_rel);
  if (wyr_create_task(sDnsWorkerThread, WYR_TASK_STACK_LARGE, w, &w->_thread) != SUCCESS) {
    g_live_workers.fetch_sub(1, std::memory_order_acq_rel);
    release_shared(m_shared);
    delete w;
    return nullptr;
  }
  m_idle.push_back(w);
  ++m_idleCount;
  return w;
}

void* DnsNewParser::sDnsWorkerThread(void* arg) {
  auto* w = static_cast<WorkerInfo*>(arg);
  DnsSharedEvent* shared = w->_shared;  // its reference was taken for it
  for (;;) {
    w->_event.wait(WYR_WAIT_INFINITE);
    if (w->_stop.load(std::memory_order_acquire) != 0)
      break;
    TAG_DNS_RESPONSE_DATA* r = new_result(w->_host);
    if (r != nullptr) {
      DnsLookupFn fn;
      void* ctx;
      {
        std::lock_guard<std::mutex> lk(g_lookup_lock);
        fn = g_lookup != nullptr ? g_lookup : system_lookup;
        ctx = g_lookup_ctx;
      }
      std::vector<WYR_IPADDR> addrs;
      if (fn(r->_host, &addrs, ctx) == 0)
        dns_fill_response(r, addrs);
    }
    w->_result = r;
    w->_done.store(1, std::memory_order_release);
    shared->event.set();
  }
  // The parser has let go of this worker (retired or stopped).
  delete w->_result;
  w->_result = nullptr;
  release_shared(shared);
  release_worker(w);
  g_live_workers.fetch_sub(1, std::memory_order_acq_rel);
  return nullptr;
}

void* DnsNewParser::sDnsParserThread(void* arg) {
  auto* self = static_cast<DnsNewParser*>(arg);
  DnsSharedEvent* shared = self->m_shared;
  for (;;) {
    shared->event.wait(WYR_WAIT_INFINITE);
    if (self->m_stop.load(std::memory_order_acquire))
      break;
    ev_async_send(self->m_loop, &self->m_async);
  }
  return nullptr;
}

void DnsNewParser::sAwakeByDns(struct ev_loop*, ev_async* watcher, int) {
  static_cast<DnsNewParser*>(watcher->data)->CheckDoneWorker();
}

DnsHostEntry* DnsNewParser::FindEntry(const char* host) {
  auto it = m_hosts.find(keyHash64(host, 0));
  return it != m_hosts.end() ? it->second : nullptr;
}

void DnsNewParser::EraseEntry(const char* host) {
  auto it = m_hosts.find(keyHash64(host, 0));
  if (it == m_hosts.end())
    return;
  delete it->second;
  m_hosts.erase(it);
}

int DnsNewParser::Parse(const char* host, DNS_CALLBACK callback, void* user, bool urgent, uint64_t* out_id) {
  if (host == nullptr)
    return -1;
  size_t len = std::strlen(host);
  if (len < 1 || len > DNS_MAX_HOST_LEN)
    return -1;
  if (!m_inited)
    return -1;
  uint64_t id = ++m_lastId;
  if (out_id != nullptr)
    *out_id = id;

  // A name under ".invalid" never resolves (RFC 6761, section 6.4): it is answered
  // with a failure on the next loop turn and no lookup is made. The built-in server
  // names lie there, so an engine whose settings name no server asks nobody.
  if (dns_is_invalid_name(host)) {
    TAG_DNS_RESPONSE_DATA* r = new_result(host);
    if (r == nullptr)
      return WYR_ERR_NO_MEMORY;
    r->_count = 0;
    auto* post = new (std::nothrow) DnsResultPost(this, callback, user, r);
    if (post == nullptr) {
      delete r;
      return WYR_ERR_NO_MEMORY;
    }
    post->_id = id;
    post->m_result = WYR_ERR_DNS_NO_ADDRESS;
    int rc = m_events.BindEvent(post);
    if (rc != SUCCESS) {
      delete post;
      return rc;
    }
    m_requests[id] = post;
    ++m_invalidAnswers;
    return SUCCESS;
  }

  WYR_IPADDR cached[DNS_MAX_ADDRESSES];
  uint32_t count = DNS_MAX_ADDRESSES;
  DnsParseCache* cache = DnsParseCache::GetInstance();
  if (cache != nullptr && cache->Get(host, cached, &count) == SUCCESS && count > 0) {
    TAG_DNS_RESPONSE_DATA* r = new_result(host);
    if (r == nullptr)
      return WYR_ERR_NO_MEMORY;
    for (uint32_t i = 0; i < count; ++i)
      r->_addrs[i] = cached[i];
    r->_count = static_cast<int32_t>(count);
    auto* post = new (std::nothrow) DnsResultPost(this, callback, user, r);
    if (post == nullptr) {
      delete r;
      return WYR_ERR_NO_MEMORY;
    }
    post->_id = id;
    // Never inside the request: the caller may not expect its callback yet.
    int rc = m_events.BindEvent(post);
    if (rc != SUCCESS) {
      delete post;
      return rc;
    }
    m_requests[id] = post;
    return SUCCESS;
  }
  return AssignWork(host, callback, user, urgent, id);
}

int DnsNewParser::AssignWork(const char* host, DNS_CALLBACK callback, void* user, bool urgent, uint64_t id) {
  uint64_t hash = keyHash64(host, 0);
  DnsHostEntry* entry = nullptr;
  auto it = m_hosts.find(hash);
  if (it == m_hosts.end()) {
    entry = new (std::nothrow) DnsHostEntry();
    if (entry == nullptr)
      return WYR_ERR_NO_MEMORY;
    m_hosts.emplace(hash, entry);
  } else {
    entry = it->second;
    const char* pending = entry->_worker != nullptr            ? entry->_worker->_host
                          : !entry->_waiting.empty()           ? entry->_waiting.front()->_host
                                                               : host;
    if (std::strcmp(pending, host) != 0)
      return -2;
  }
  // Every accepted request has its record from here on: it waits in it, or the worker
  // keeps it as the record its answer goes out through.
  auto* req = new (std::nothrow) DnsWaitingRequest();
  if (req == nullptr) {
    if (entry->_worker == nullptr && entry->_waiting.empty())
      EraseEntry(host);
    return WYR_ERR_NO_MEMORY;
  }
  req->_id = id;
  req->_kind = DNS_KIND_WAITING;
  req->_callback = callback;
  req->_user = user;
  copy_host(req->_host, host);
  if (entry->_worker == nullptr) {
    WorkerInfo* w = TryGetIdleTask(urgent);
    if (w != nullptr) {
      entry->_worker = w;
      SignToIdleTask(w, req);
      return SUCCESS;
    }
  }
  entry->_waiting.push_back(req);
  if (urgent)
    entry->_urgent = 1;
  m_requests[id] = req;
  return SUCCESS;
}

WorkerInfo* DnsNewParser::TryGetIdleTask(bool urgent) {
  if (!m_idle.empty())
    return m_idle.front();
  if (m_busyCount >= kMaxBusyWorkers)
    return nullptr;
  if (!urgent && m_hosts.size() < 2u * m_busyCount + 1u)
    return nullptr;
  return NewWorker();
}

void DnsNewParser::SignToIdleTask(WorkerInfo* w, DnsWaitingRequest* request) {
  copy_host(w->_host, request->_host);
  w->_callback = request->_callback;
  w->_user = request->_user;
  w->_id = request->_id;
  w->_kind = DNS_KIND_WORKER;
  delete w->_answer;
  w->_answer = request;
  uint64_t id = request->_id;
  m_idle.remove(w);
  --m_idleCount;
  m_busy.push_back(w);
  ++m_busyCount;
  m_requests[id] = w;
  w->_event.set();
}

void DnsNewParser::CheckDoneWorker() {
  if (!m_inited)
    return;
  // Finished workers first, off the busy list.
  std::vector<WorkerInfo*> finished;
  for (auto it = m_busy.begin(); it != m_busy.end();) {
    WorkerInfo* w = *it;
    if (w->_done.load(std::memory_order_acquire) != 0) {
      w->_done.store(0, std::memory_order_relaxed);
      finished.push_back(w);
      it = m_busy.erase(it);
    } else {
      ++it;
    }
  }
  DnsParseCache* cache = DnsParseCache::GetInstance();
  for (size_t i = 0; i < finished.size(); ++i) {
    WorkerInfo* w = finished[i];
    TAG_DNS_RESPONSE_DATA* result = w->_result;
    w->_result = nullptr;
    bool has_addresses = result != nullptr && result->_count > 0;
    if (has_addresses) {
      if (cache != nullptr)
        cache->Set(w->_host, result->_addrs, static_cast<uint32_t>(result->_count));
      TrackHost(w->_host, result);
    }
    // Everyone this result goes to is taken off the lists before the first callback
    // runs: a callback may parse, cancel or vote, and a cancel of a later one must
    // find it (as being delivered) and keep it from being called. Each goes out
    // through the record it was accepted with, so no answer can be lost for want
    // of memory here.
    std::vector<DnsWaitingRequest*> deliveries;
    auto take = [&](DnsWaitingRequest* d, uint64_t id, DNS_CALLBACK cb, void* user) {
      d->_id = id;
      d->_kind = DNS_KIND_DELIVERING;
      d->_callback = cb;
      d->_user = user;
      m_requests[id] = d;
      deliveries.push_back(d);
    };
    DnsHostEntry* entry = FindEntry(w->_host);
    bool owner = entry != nullptr && entry->_worker == w;
    DnsWaitingRequest* own = w->_answer;
    w->_answer = nullptr;
    if (w->_callback != nullptr && own != nullptr)
      take(own, w->_id, w->_callback, w->_user);
    else
      delete own;
    w->_callback = nullptr;
    if (owner) {
      for (DnsWaitingRequest* r : entry->_waiting) {
        if (r->_callback != nullptr) {
          take(r, r->_id, r->_callback, r->_user);
        } else {
          m_requests.erase(r->_id);
          delete r;
        }
      }
      entry->_waiting.clear();
      EraseEntry(w->_host);
    }
    // Back to the pool, or retired when idle ones outnumber busy ones.
    if (m_idleCount >= kRetireIdleAtLeast && m_idleCount > m_busyCount) {
      RetireWorker(w);
    } else {
      m_idle.push_back(w);
      ++m_idleCount;
    }
    --m_busyCount;

    int32_t code = has_addresses ? SUCCESS : WYR_ERR_DNS_NO_ADDRESS;
    TAG_DNS_RESPONSE_DATA empty{};
    TAG_DNS_RESPONSE_DATA* record = result != nullptr ? result : &empty;
    // A callback may stop the resolver or even delete it (the last zv_dns_wrap_uninit):
    // the flag is read from the shared cell first, and nothing of the parser is
    // touched once it is gone.
    std::shared_ptr<bool> alive = m_alive;
    auto stopped = [&] { return !*alive || !m_inited; };
    for (size_t k = 0; k < deliveries.size(); ++k) {
      DnsWaitingRequest* d = deliveries[k];
      if (d->_callback != nullptr) {
        m_requests.erase(d->_id);
        d->_callback(code, d->_user, record);
      }
      delete d;
      if (stopped()) {
        // A callback shut the resolver down: the rest get no callback.
        for (size_t rest = k + 1; rest < deliveries.size(); ++rest)
          delete deliveries[rest];
        break;
      }
    }
    delete result;
    if (stopped()) {
      // The workers not yet collected were off the busy list, so they are let go
      // here (each frees its own result).
      for (size_t j = i + 1; j < finished.size(); ++j)
        RetireWorker(finished[j]);
      return;
    }
  }

  // Hosts still without a lookup get the workers that became free.
  for (auto& [hash, entry] : m_hosts) {
    if (entry->_worker != nullptr || entry->_waiting.empty())
      continue;
    WorkerInfo* w = TryGetIdleTask(entry->_urgent != 0);
    if (w == nullptr) {
      if (entry->_urgent != 0)
        break;
      continue;
    }
    DnsWaitingRequest* first = entry->_waiting.front();
    entry->_waiting.pop_front();
    entry->_worker = w;
    SignToIdleTask(w, first);
  }
}

int DnsNewParser::Cancel(uint64_t id) {
  auto it = m_requests.find(id);
  if (it == m_requests.end())
    return WYR_ERR_NOT_FOUND;
  DnsStruTypeTip* tip = it->second;
  m_requests.erase(it);
  switch (tip->_kind) {
    case DNS_KIND_WAITING: {
      auto* req = static_cast<DnsWaitingRequest*>(tip);
      req->_callback = nullptr;
      DnsHostEntry* entry = FindEntry(req->_host);
      if (entry == nullptr)
        return -1;
      entry->_waiting.remove(req);
      std::string host = req->_host;
      delete req;
      if (entry->_waiting.empty() && entry->_worker == nullptr)
        EraseEntry(host.c_str());
      return SUCCESS;
    }
    case DNS_KIND_WORKER: {
      auto* w = static_cast<WorkerInfo*>(tip);
      w->_callback = nullptr;
      DnsHostEntry* entry = FindEntry(w->_host);
      if (entry == nullptr)
        return -1;
      if (entry->_worker != w)
        return SUCCESS;
      if (!entry->_waiting.empty()) {
        // The next request of the host takes the running lookup over.
        DnsWaitingRequest* next = entry->_waiting.front();
        entry->_waiting.pop_front();
        w->_id = next->_id;
        w->_callback = next->_callback;
        w->_user = next->_user;
        m_requests[next->_id] = w;
        delete w->_answer;
        w->_answer = next;  // its answer goes out through its own record
      } else {
        // The lookup still finishes and fills the cache.
        EraseEntry(w->_host);
      }
      return SUCCESS;
    }
    case DNS_KIND_CACHE_POST: {
      auto* post = static_cast<DnsResultPost*>(tip);
      post->m_callback = nullptr;
      post->m_parser = nullptr;
      return SUCCESS;
    }
    case DNS_KIND_DELIVERING:
      static_cast<DnsWaitingRequest*>(tip)->_callback = nullptr;
      return SUCCESS;
    default:
      return SUCCESS;
  }
}

void DnsNewParser::NotifyResultPost(uint64_t id) { m_requests.erase(id); }

void DnsNewParser::TrackHostForStat(const char* host) {
  if (host != nullptr)
    m_tracked[host] = "";
}

std::string DnsNewParser::GetTrackStatString() const {
  std::string s;
  for (const auto& [host, address] : m_tracked)
    s += host + "(" + address + ")";
  return s;
}

void DnsNewParser::TrackHost(const char* host, const TAG_DNS_RESPONSE_DATA* data) {
  auto it = m_tracked.find(host);
  if (it != m_tracked.end() && data->_count > 0)
    it->second = IpAddrToString(data->_addrs[0]);
}

// ---- Flat interface ----

int zv_dns_wrap_init() {
  if (g_wrap_inited.load())
    return SUCCESS;
  DnsNewParser* p = DnsNewParser::CreateInstance();
  if (p == nullptr)
    return WYR_ERR_NO_MEMORY;
  int rc = p->Init();
  if (rc != SUCCESS) {
    DnsNewParser::ReleaseInstance();
    return rc;
  }
  g_wrap_inited.store(true);
  return SUCCESS;
}

int zv_dns_wrap_uninit() {
  if (g_wrap_inited.exchange(false))
    DnsNewParser::ReleaseInstance();
  return SUCCESS;
}

int zv_parse_dns(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id) {
  DnsNewParser* p = g_wrap_inited.load() ? DnsNewParser::GetInstance() : nullptr;
  return p != nullptr ? p->Parse(host, callback, user, false, out_id) : -1;
}

int zv_parse_dns_with_type(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id, int type) {
  DnsNewParser* p = g_wrap_inited.load() ? DnsNewParser::GetInstance() : nullptr;
  return p != nullptr ? p->Parse(host, callback, user, type == 0, out_id) : -1;
}

int zv_dns_cancel(uint64_t id) {
  DnsNewParser* p = g_wrap_inited.load() ? DnsNewParser::GetInstance() : nullptr;
  return p != nullptr ? p->Cancel(id) : -1;
}

int zv_dns_vote(const char* host, const WYR_IPADDR& address, bool good) {
  DnsParseCache* c = g_wrap_inited.load() ? DnsParseCache::GetInstance() : nullptr;
  return c != nullptr ? c->NotifyIpAddressValid(host, address, good) : -1;
}

int zv_dns_from_cache(const char* host, WYR_IPADDR* out) {
  DnsParseCache* c = g_wrap_inited.load() ? DnsParseCache::GetInstance() : nullptr;
  return c != nullptr ? c->Get(host, out, nullptr) : -1;
}

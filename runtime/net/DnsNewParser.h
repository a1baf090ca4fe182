// DnsNewParser: name resolution for the download thread, which must never block on
// it.
//
// Host names are resolved with the system resolver on a pool of lookup workers
// (two at start, more on demand up to 20 busy, idle ones retired again); each result
// comes back as a callback on the download thread. Answers found in the DNS cache
// are delivered on a later turn of the download thread's loop, never inside the
// request. At most one lookup runs per host; every request for that host gets its
// result.
//
// Everything but the workers' lookups runs on the download thread (Parse, Cancel and
// the collection of finished lookups); a worker touches only its own job fields and
// the shared lock-and-event. A lookup has no time limit: a caller that wants one
// cancels its request itself. A cancelled request never gets its callback.
#pragma once

#include <ev.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/platform/SingletonEx.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/platform/jevent.h"
#include "runtime/net/wyr_socket.h"
#include "runtime/platform/wyr_thread.h"

// Longest host name a request may carry.
constexpr uint32_t DNS_MAX_HOST_LEN = 127;
// Addresses a result holds at most: IPv4 first, then IPv6.
constexpr uint32_t DNS_MAX_ADDRESSES = 10;

// The result handed to callbacks (valid during the call only).
struct TAG_DNS_RESPONSE_DATA {
  char _host[132];                          // zero-terminated, at most 127 characters
  int32_t _count;                           // addresses below
  WYR_IPADDR _addrs[DNS_MAX_ADDRESSES];
};

// A lookup's answer as its result record: the IPv4 addresses first in their order,
// then the IPv6 ones, DNS_MAX_ADDRESSES in all; other families are left out. The host
// is left as it is. Any thread.
void dns_fill_response(TAG_DNS_RESPONSE_DATA* r, const std::vector<WYR_IPADDR>& addrs);

// True for "invalid" and every name under it, in any case, with or without the final
// dot: such names never resolve (RFC 6761) and the parser answers them itself.
bool dns_is_invalid_name(const char* host);

// (result: 0, or 111077 without an address; user pointer; the result record).
typedef void (*DNS_CALLBACK)(int32_t result, void* user, TAG_DNS_RESPONSE_DATA* data);

// The system lookup, replaceable for tests: all addresses of host in the resolver's
// order. Runs on a worker thread and may block. Returns 0 or the resolver's error.
typedef int (*DnsLookupFn)(const char* host, std::vector<WYR_IPADDR>* out, void* ctx);

// Kinds of pending requests.
enum : int32_t {
  DNS_KIND_CACHE_POST = 1,  // a cache answer waiting for its loop turn
  DNS_KIND_WORKER = 2,      // a lookup running on a worker
  DNS_KIND_WAITING = 3,     // waiting for its host's running lookup
  DNS_KIND_DELIVERING = 4,  // taken for delivery by the collection of a finished lookup
};

// The common head of every pending request.
struct DnsStruTypeTip {
  uint64_t _id = 0;
  int32_t _kind = 0;
};

class DnsNewParser;
struct DnsWaitingRequest;

// A cache answer, run on a later loop turn of the download thread.
class DnsResultPost : public IAsynEvent, public DnsStruTypeTip {
 public:
  DnsResultPost(DnsNewParser* parser, DNS_CALLBACK callback, void* user, TAG_DNS_RESPONSE_DATA* data);
  // Frees the result record.
  ~DnsResultPost() override;
  void Run() override;

  DNS_CALLBACK m_callback;  // cleared by a cancel
  int32_t m_result = 0;
  void* m_user;
  TAG_DNS_RESPONSE_DATA* m_data;
  DnsNewParser* m_parser;   // cleared by a cancel
};

// The lock-and-event the parser and every worker share; the last of them to let go
// frees it.
struct DnsSharedEvent {
  jevent event;          // auto-reset: a finished lookup signals it
  TASK_LOCK lock;        // guards refs
  int32_t refs = 1;
};

// One lookup worker thread. The job fields are written by the download thread
// before the worker's event is set and read by the worker after it woke.
struct WorkerInfo : public DnsStruTypeTip {
  DNS_CALLBACK _callback = nullptr;
  WYR_TASK_ID _thread{};
  std::atomic<uint8_t> _stop{0};
  std::atomic<uint8_t> _done{0};   // the worker set _result
  // The parser's and the running thread's hold: the last to let go frees the record,
  // so a retiring parser still inside _event.set() never meets a freed one.
  std::atomic<int32_t> _holds{2};
  char _host[DNS_MAX_HOST_LEN + 1] = {};
  TAG_DNS_RESPONSE_DATA* _result = nullptr;
  DnsSharedEvent* _shared = nullptr;
  jevent _event;                   // the worker waits on it for its next job
  void* _user = nullptr;
  // The record the running request is answered through, made when the request was
  // accepted, so that the answer needs no memory (download thread only).
  DnsWaitingRequest* _answer = nullptr;
};

// A request waiting for its host's running lookup, or taken for delivery.
struct DnsWaitingRequest : public DnsStruTypeTip {
  DNS_CALLBACK _callback = nullptr;
  char _host[DNS_MAX_HOST_LEN + 1] = {};
  void* _user = nullptr;
};

// One host with an unfinished request.
struct DnsHostEntry {
  uint8_t _urgent = 0;
  WorkerInfo* _worker = nullptr;
  std::list<DnsWaitingRequest*> _waiting;  // in arrival order
};

class DnsNewParser : public SingletonEx<DnsNewParser> {
 public:
  static constexpr uint32_t kStartWorkers = 2;
  static constexpr uint32_t kMaxBusyWorkers = 20;
  static constexpr uint32_t kRetireIdleAtLeast = 3;

  // Acquires the DNS cache.
  DnsNewParser();
  // Uninit, then releases the DNS cache.
  ~DnsNewParser();
  DnsNewParser(const DnsNewParser&) = delete;
  DnsNewParser& operator=(const DnsNewParser&) = delete;

  // On the download thread (a table thread with its loop): the shared event, the
  // wake-up of this loop, the parser thread and two workers. 0, or the thread
  // error (nothing left running). Nothing when already initialised.
  int Init();
  // Stops every thread; workers inside a lookup finish it, see their stop flag and
  // free themselves (their results are dropped). Pending requests get no callback.
  int Uninit();

  // Accepts a request and writes its id; the callback follows exactly once unless
  // the request is cancelled. -1 for a null host or one not 1 to 127 characters
  // long; -2 when another pending host has the same 64-bit hash; 111026. A name
  // under ".invalid" is answered with 111077 on a later loop turn, never looked up.
  int Parse(const char* host, DNS_CALLBACK callback, void* user, bool urgent, uint64_t* out_id);
  // 0; 111037 when the id is not pending; -1 when its host entry has vanished.
  int Cancel(uint64_t id);

  void TrackHostForStat(const char* host);
  // "host(address)" for every tracked host in name order, nothing in between.
  std::string GetTrackStatString() const;
  // Forgets a delivered cache answer.
  void NotifyResultPost(uint64_t id);

  // Replaces the system lookup (null: getaddrinfo). Any thread; takes effect at the
  // next lookup.
  static void SetLookupFunction(DnsLookupFn fn, void* ctx);
  // Worker threads alive now, retired ones still ending included. Any thread.
  static uint32_t LiveWorkerCount();

  uint32_t BusyCount() const { return m_busyCount; }
  uint32_t IdleCount() const { return m_idleCount; }
  size_t PendingHostCount() const { return m_hosts.size(); }
  size_t PendingRequestCount() const { return m_requests.size(); }
  // Requests for names under ".invalid" answered without a lookup.
  uint64_t InvalidNameAnswers() const { return m_invalidAnswers; }

 private:
  static void sAwakeByDns(struct ev_loop* loop, ev_async* watcher, int events);
  static void* sDnsParserThread(void* arg);
  static void* sDnsWorkerThread(void* arg);

  int AssignWork(const char* host, DNS_CALLBACK callback, void* user, bool urgent, uint64_t id);
  WorkerInfo* TryGetIdleTask(bool urgent);
  WorkerInfo* NewWorker();
  // Starts request (which the worker now owns as its answer record) on worker.
  void SignToIdleTask(WorkerInfo* worker, DnsWaitingRequest* request);
  void CheckDoneWorker();
  static void RetireWorker(WorkerInfo* worker);
  void TrackHost(const char* host, const TAG_DNS_RESPONSE_DATA* data);
  DnsHostEntry* FindEntry(const char* host);
  void EraseEntry(const char* host);

  DnsSharedEvent* m_shared = nullptr;
  bool m_inited = false;
  // False once the parser is destroyed; shared with a delivery loop so that it can
  // tell when a callback deleted the parser under it.
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  WYR_TASK_ID m_parserThread{};
  std::list<WorkerInfo*> m_busy;
  std::list<WorkerInfo*> m_idle;
  uint32_t m_busyCount = 0;
  uint32_t m_idleCount = 0;
  WyrAsynEventManager m_events;           // cache answers
  struct ev_loop* m_loop = nullptr;       // the download thread's loop
  ev_async m_async;                       // wakes that loop when a lookup finished
  std::map<uint64_t, DnsHostEntry*> m_hosts;  // keyHash64 of the host -> entry
  std::atomic<bool> m_stop{false};
  uint64_t m_lastId = 0;
  uint64_t m_invalidAnswers = 0;
  std::map<uint64_t, DnsStruTypeTip*> m_requests;  // id -> pending request
  std::map<std::string, std::string> m_tracked;    // host -> first address text
};

// The process's resolver, for the engine's flat interface. All but the first two
// return -1 while it is not initialised. Download thread.
int zv_dns_wrap_init();
int zv_dns_wrap_uninit();
int zv_parse_dns(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id);
// Urgent when type is 0.
int zv_parse_dns_with_type(const char* host, DNS_CALLBACK callback, void* user, uint64_t* out_id, int type);
int zv_dns_cancel(uint64_t id);
// Reports whether a connection to address worked.
int zv_dns_vote(const char* host, const WYR_IPADDR& address, bool good);
// The first cached address of host: 0, or -1 when not cached.
int zv_dns_from_cache(const char* host, WYR_IPADDR* out);

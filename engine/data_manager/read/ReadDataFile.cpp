/*
 * Serves verified ranges of a file from a memory cache and reads from disk on a miss. A hit is
 * answered at once through the out pointer; a read ends in OnReadDone, enters the cache and is
 * reported to the owner, or straight to the listener when there is no owner. Requests that cannot
 * start are answered by a posted event, not from inside the request. The cache owns its buffers,
 * so a pointer handed out lasts only until eviction, expiry or UnInit.
 */
#include "engine/data_manager/read/ReadDataFile.h"

#include <new>

#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/check/ICheckFile.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_memory.h"
#include "runtime/threads/zvTimer.h"

namespace {
constexpr uint64_t kCacheSeconds = 5;
constexpr uint32_t kCacheTimerMs = 1000;
}  // namespace

// A request that could not start, answered on a later turn unless its listener was
// cancelled meanwhile.
class ReadDataFile::FailureEvent : public IAsynEvent {
 public:
  FailureEvent(ReadDataFile* owner, GetDataListener* listener) : m_owner(owner), m_listener(listener) {}
  void Run() override {
    auto it = m_owner->m_failing.find(m_listener);
    if (it == m_owner->m_failing.end())
      return;  // cancelled
    // Erased before reporting, so the listener may ask again from inside its callback.
    m_owner->m_failing.erase(it);
    m_owner->Report(-1, m_listener, range(), nullptr);
  }

 private:
  ReadDataFile* m_owner;
  GetDataListener* m_listener;
};

ReadDataFile::ReadDataFile(ICheckFile* file, ReadDataFileEvent* target, CheckerClockRef clock)
    : m_target(target), m_file(file), m_clock(clock) {
  int64_t maxRead = 2 * 1024 * 1024;
  int64_t maxCache = 16 * 1024 * 1024;
  if (Setting* s = Setting::GetInstance()) {
    s->GetInt64("upload", "max_read_length", maxRead, maxRead);
    s->GetInt64("upload", "cache_max_bytes", maxCache, maxCache);
  }
  // A zero or negative setting becomes 0, which makes every read too long and so refuses it. A
  // cache limit of 0 still keeps the newest entry, since eviction stops at one.
  m_maxRead = maxRead > 0 ? static_cast<uint64_t>(maxRead) : 0;
  m_maxCache = maxCache > 0 ? static_cast<uint64_t>(maxCache) : 0;
}

ReadDataFile::~ReadDataFile() { ReadDataFile::UnInit(); }

void ReadDataFile::Init() { m_closed = false; }

void ReadDataFile::UnInit() {
  // From here TryToRead refuses new reads until Init reopens the reader.
  m_closed = true;
  for (auto& [r, e] : m_cache)
    wyr_free(e.buffer);
  m_cache.clear();
  m_cacheBytes = 0;
  for (const PendingRead& p : m_pending)
    check_read_cancel(p.opId);
  m_pending.clear();
  m_events.Clear();
  m_failing.clear();
  if (m_timerId != 0) {
    if (zvTimer* t = zv_get_thread_timer())
      t->CancelTimer(m_timerId);
    m_timerId = 0;
  }
}

void ReadDataFile::Touch(CacheEntry& e) {
  e.lastUse = NowSeconds();
  // Several uses can fall in the same second, so eviction orders by this counter; the seconds
  // serve expiry only.
  e.useSeq = ++m_useSeq;
}

bool ReadDataFile::FromCache(const range& r, char** out) {
  auto exact = m_cache.find(r);
  if (exact != m_cache.end()) {
    Touch(exact->second);
    *out = exact->second.buffer;
    return true;
  }
  // A larger cached range can answer too: for position 100, length 50, an entry covering 0 to 200
  // gives its buffer plus 100.
  for (auto& [have, e] : m_cache) {
    if (have.pos <= r.pos && have.end() >= r.end()) {
      Touch(e);
      *out = e.buffer + (r.pos - have.pos);
      return true;
    }
  }
  return false;
}

bool ReadDataFile::GetFileData(GetDataListener* listener, const range& r, char** out) {
  *out = nullptr;
  if (FromCache(r, out))
    return true;
  if (!TryToRead(listener, r)) {
    *out = nullptr;
    PostFailure(listener);
  }
  return false;
}

void ReadDataFile::PostFailure(GetDataListener* listener) {
  auto* ev = new (std::nothrow) FailureEvent(this, listener);
  if (ev == nullptr)
    return;
  if (m_events.BindEvent(ev) != SUCCESS) {
    delete ev;
    return;
  }
  // Recorded only once the event is bound; Run answers only listeners still found here, which is
  // how a cancel silences it.
  m_failing.insert(listener);
}

bool ReadDataFile::TryToRead(GetDataListener* listener, const range& r) {
  if (m_closed || m_file == nullptr || r.empty() || r.length > m_maxRead)
    return false;
  if (!m_file->GetCheckedRangeQueue().IsInnerRange(r))
    return false;  // only verified bytes go to peers
  uint32_t fd = m_file->GetReadFd();
  if (fd == 0)
    return false;
  return StartRead(fd, listener, r);
}

bool ReadDataFile::StartRead(uint32_t fd, GetDataListener* listener, const range& r) {
  // The completion callback carries lengths in 32 bits, so a longer range is refused whatever the
  // configured maximum.
  if (r.empty() || r.length > m_maxRead || r.length > UINT32_MAX)
    return false;
  uint64_t id = 0;
  if (check_read_new(fd, r, this, &ReadDataFile::OnReadDone, &id) != SUCCESS)
    return false;
  m_pending.push_back(PendingRead{id, listener});
  return true;
}

void ReadDataFile::CancelReadFileDataMsg(GetDataListener* listener) {
  for (auto it = m_pending.begin(); it != m_pending.end();) {
    if (it->listener != listener) {
      ++it;
      continue;
    }
    check_read_cancel(it->opId);
    it = m_pending.erase(it);
  }
  // Also drops a failure answer that is posted but has not run yet.
  m_failing.erase(listener);
}

void ReadDataFile::OnReadDone(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                              uint32_t done) {
  auto* self = static_cast<ReadDataFile*>(owner);
  // A read that came back short is reported as a failure: peers get whole ranges.
  if (result == 0 && done != asked)
    result = -1;
  self->HandleReadFile(result, buffer, pos, done);
}

void ReadDataFile::HandleReadFile(int result, char* buffer, uint64_t pos, uint32_t done) {
  // Reads finish in the order they were posted (one file-system thread); the oldest
  // pending read is this one.
  if (m_pending.empty()) {
    wyr_free(buffer);
    return;
  }
  GetDataListener* listener = m_pending.front().listener;
  m_pending.pop_front();
  if (result != 0) {
    wyr_free(buffer);
    Report(result, listener, range(), nullptr);
    return;
  }
  ArmCacheTimer();
  range got(pos, done);
  auto it = m_cache.find(got);
  if (it == m_cache.end()) {
    it = m_cache.emplace(got, CacheEntry{0, 0, buffer}).first;
    m_cacheBytes += done;
  } else {
    // Two reads of the same range can be in flight together. The second keeps the stored buffer,
    // to which earlier callers may hold pointers, and its bytes are not counted again.
    wyr_free(buffer);
  }
  Touch(it->second);
  char* data = it->second.buffer;
  EvictOverLimit(got);
  Report(0, listener, got, data);
}

// Evicts the least recently used entries until the cache fits, sparing the one about to be
// reported. With a 16 MiB limit, a ninth 2 MiB entry makes 18 MiB, so one old entry goes.
void ReadDataFile::EvictOverLimit(const range& keep) {
  while (m_cacheBytes > m_maxCache && m_cache.size() > 1) {
    auto oldest = m_cache.end();
    for (auto it = m_cache.begin(); it != m_cache.end(); ++it)
      if (!(it->first == keep) && (oldest == m_cache.end() || it->second.useSeq < oldest->second.useSeq))
        oldest = it;
    if (oldest == m_cache.end())
      return;
    m_cacheBytes -= oldest->first.length;
    wyr_free(oldest->second.buffer);
    m_cache.erase(oldest);
  }
}

void ReadDataFile::Report(int result, GetDataListener* listener, const range& r, const char* data) {
  if (m_target != nullptr)
    m_target->OnReadData(result, listener, r, data);
  else if (listener != nullptr)
    listener->OnGetData(result, r, data);
}

void ReadDataFile::ArmCacheTimer() {
  if (m_timerId != 0)
    return;
  if (zvTimer* t = zv_get_thread_timer()) {
    uint64_t id = 0;
    if (t->start_timer(&ReadDataFile::OnCacheTimer, this, nullptr, kCacheTimerMs, &id) == 0)
      m_timerId = id;
  }
}

void ReadDataFile::OnCacheTimer(void* user1, void*) {
  auto* self = static_cast<ReadDataFile*>(user1);
  // Cleared first, because ArmCacheTimer does nothing while an id is set and ExpireCache may need
  // to arm it again.
  self->m_timerId = 0;
  self->ExpireCache();
}

void ReadDataFile::ExpireCache() {
  uint64_t now = NowSeconds();
  for (auto it = m_cache.begin(); it != m_cache.end();) {
    // The difference is taken in either direction, as unsigned subtraction would wrap if the clock
    // stepped back. Last used at 100, an entry stays at 98 or 104 and goes at 105.
    uint64_t age = now >= it->second.lastUse ? now - it->second.lastUse : it->second.lastUse - now;
    if (age >= kCacheSeconds) {
      m_cacheBytes -= it->first.length;
      wyr_free(it->second.buffer);
      it = m_cache.erase(it);
    } else {
      ++it;
    }
  }
  if (!m_cache.empty())
    ArmCacheTimer();
}

// ReadDataFile: the cached asynchronous reader that serves peers the verified bytes
// of a task still downloading (the download file's checked set), and the base of
// ReadLocalFile, which serves finished files. Created and owned by the data manager
// (the upload side, for ReadLocalFile); download thread only; the reads run on the
// file-system thread.
//
// Many small requests of upload pipes for neighbouring or repeated ranges cost one
// disk read: what is read stays in a cache for 5 seconds after its last use. A
// request longer than the read limit (setting "upload"/"max_read_length", default
// 2 MiB, the largest block) is refused, and the cache holds at most "upload"/
// "cache_max_bytes" (default 16 MiB), least recently used out first; a pointer handed
// out stays valid until its entry is evicted or the reader is uninitialised.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <set>

#include "engine/data_manager/check/Checker.h"
#include "engine/data_manager/read/GetDataListener.h"
#include "runtime/threads/WyrAsynEventManager.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class ICheckFile;

class ReadDataFile {
 public:
  ReadDataFile(ICheckFile* file, ReadDataFileEvent* target, CheckerClockRef clock = CheckerClockRef());
  virtual ~ReadDataFile();
  ReadDataFile(const ReadDataFile&) = delete;
  ReadDataFile& operator=(const ReadDataFile&) = delete;

  virtual void Init();
  virtual void UnInit();
  // True with *out pointing into the cache when the bytes are there now; false when
  // they will reach the listener later (or a failure will, on a later turn).
  virtual bool GetFileData(GetDataListener* listener, const range& r, char** out);
  // Forgets every pending read and pending failure of the listener.
  virtual void CancelReadFileDataMsg(GetDataListener* listener);
  virtual uint64_t GetFileSize() { return 0; }
  virtual void AddRef() {}
  virtual void SubRef() {}
  virtual int GetRef() { return 0; }
  virtual bool TryToRead(const RangeQueue&) { return true; }
  virtual bool TryToRead(GetDataListener* listener, const range& r);
  virtual void HandleReadFile(int result, char* buffer, uint64_t pos, uint32_t done);

  // The cache timer's step (also run by tests): evicts entries unused for 5 s.
  void ExpireCache();
  size_t CacheEntries() const { return m_cache.size(); }
  uint64_t CacheBytes() const { return m_cacheBytes; }
  size_t PendingReads() const { return m_pending.size(); }
  uint64_t MaxReadLength() const { return m_maxRead; }

 protected:
  struct CacheEntry {
    uint64_t lastUse;  // monotonic seconds
    uint64_t useSeq;   // order of use, for eviction
    char* buffer;
  };
  struct PendingRead {
    uint64_t opId;
    GetDataListener* listener;
  };
  class FailureEvent;

  // Serves from the cache; false when the cache does not hold the range.
  bool FromCache(const range& r, char** out);
  // Starts a read on fd; false when it could not start.
  bool StartRead(uint32_t fd, GetDataListener* listener, const range& r);
  // The failure report of a request that could not start, on a later turn.
  void PostFailure(GetDataListener* listener);
  virtual void Report(int result, GetDataListener* listener, const range& r, const char* data);
  void Touch(CacheEntry& e);
  void EvictOverLimit(const range& keep);
  void ArmCacheTimer();
  uint64_t NowSeconds() const { return m_clock.Now() / 1000; }
  static void OnReadDone(void* owner, int32_t result, char* buffer, uint64_t pos, uint32_t asked,
                         uint32_t done);
  static void OnCacheTimer(void* user1, void* user2);

  std::map<range, CacheEntry> m_cache;
  uint64_t m_cacheBytes = 0;
  uint64_t m_useSeq = 0;
  std::list<PendingRead> m_pending;
  bool m_closed = true;
  WyrAsynEventManager m_events;
  std::multiset<GetDataListener*> m_failing;  // listeners with a failure report bound
  ReadDataFileEvent* m_target;
  uint64_t m_timerId = 0;
  ICheckFile* m_file;
  uint64_t m_maxRead;
  uint64_t m_maxCache;
  CheckerClockRef m_clock;
};

// The read chain of a download file: play reads and the tail merge (download thread;
// the file reads run on the file-system thread).
#include <algorithm>
#include <cstring>
#include <functional>

#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/data_errno.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

// Carries a closure to a later turn of the event loop; PostServe uses it to run Serve.
class ServeEvent : public IAsynEvent {
 public:
  explicit ServeEvent(std::function<void()> fn) : m_fn(std::move(fn)) {}
  void Run() override { m_fn(); }

 private:
  std::function<void()> m_fn;
};

}  // namespace

// Queues a read and returns its id, or a negated code when the arguments are bad or nothing of the
// span was received. A partly received span is accepted, and filled tells the callback which bytes
// were copied. The buffer must stay valid until the callback has run or cancel has withdrawn the
// request.
int64_t DownloadFile::reqRead(char* buffer, int64_t position, int64_t length, CompleteCallback cb, void* user) {
  if (buffer == nullptr || length <= 0 || position < 0 ||
      !m_received.IsRangeRelevant(range(static_cast<uint64_t>(position), static_cast<uint64_t>(length))))
    return -DM_ERR_READ_NOTHING;
  uint64_t id = alloc_msg_id();
  auto p = std::make_unique<CompleteParam>();
  p->buffer = buffer;
  p->position = position;
  p->length = length;
  p->callback = cb;
  p->user = user;
  p->request_id = id;
  m_reads.emplace(id, std::move(p));
  PostServe();
  return static_cast<int64_t>(id);
}

// At most one serve is posted at a time. The flag falls before Serve runs, so that a request ended
// there can post the next; when binding fails it stays false and a later call tries again.
void DownloadFile::PostServe() {
  if (m_servePosted || m_reads.empty())
    return;
  // Never inside the caller's call: the next loop turn serves.
  if (m_events.BindEvent(new ServeEvent([this] {
        m_servePosted = false;
        Serve();
      })) == SUCCESS)
    m_servePosted = true;
}

// Opens the file on first use and keeps it for later reads until clearAllRead. A failed open
// leaves the pointer null, so the next read tries again.
AsynFile* DownloadFile::Reader(bool tail) {
  std::unique_ptr<AsynFile>& f = tail ? m_readerTail : m_readerData;
  if (f == nullptr) {
    f = std::make_unique<AsynFile>(tail ? getTailFileName() : getDataFileName());
    if (f->SyncOpen() != SUCCESS) {
      f.reset();
      return nullptr;
    }
  }
  return f.get();
}

void DownloadFile::Serve() {
  if (m_readOpId != 0 || m_reads.empty())
    return;
  CompleteParam* p = m_reads.begin()->second.get();
  uint64_t id = p->request_id;
  range span(static_cast<uint64_t>(p->position), static_cast<uint64_t>(p->length));
  // Runs once per request: bytes still in memory are copied first, and later rounds read from disk
  // only what m_missing still lists.
  if (!m_servingStarted) {
    m_servingStarted = true;
    m_missing = RangeQueue(span);
    p->filled.Clear();
    if (m_dataFile != nullptr) {
      RangeQueue got = m_dataFile->getCacheData(p->buffer, span.pos, span.length);
      p->filled += got;
      m_missing -= got;
    }
    RangeQueue got = m_tail.getCacheData(p->buffer, span.pos, span.length);
    p->filled += got;
    m_missing -= got;
  }
  RangeQueue fromTail, fromData;
  m_tail.GetWritedRange().SameTo(m_missing, fromTail);
  bool tail = fromTail.RangeQueueSize() > 0;
  if (!tail)
    m_written.SameTo(m_missing, fromData);
  const RangeQueue& source = tail ? fromTail : fromData;
  // With [0, 100) asked and [0, 60) held, the request ends here with SUCCESS and filled [0, 60).
  if (source.RangeQueueSize() == 0) {
    EndRequest(id, SUCCESS);  // nothing more of the span is held anywhere
    return;
  }
  range r = source.Ranges().front();
  r.length = std::min<uint64_t>(r.length, kReadChunk);
  AsynFile* f = Reader(tail);
  char* b = f != nullptr ? m_readBuffer.Alloc(static_cast<uint32_t>(r.length)) : nullptr;
  int rc = b == nullptr ? DM_ERR_OPEN_FAILED
                        : f->ReadOwnedImpl(b, tail ? m_tail.FileOffset(r.pos) : r.pos,
                                           static_cast<uint32_t>(r.length), &m_readOpId, this, OnReadAnswer);
  if (rc != SUCCESS) {
    m_readOpId = 0;
    EndRequest(id, rc);
    return;
  }
  m_readRange = r;
  m_readFromTail = tail;
  m_readForId = id;
}

void DownloadFile::OnReadAnswer(int32_t result, AsynFile*, AsynFileOp& op, void*) {
  static_cast<DownloadFile*>(op.owner)->respRead(result, op);
}

void DownloadFile::respRead(int32_t result, AsynFileOp&) {
  m_readOpId = 0;
  auto it = m_reads.find(m_readForId);
  // The bytes are of use only to the request at the front; when it is gone its buffer may be too,
  // so the answer is dropped.
  if (it == m_reads.end() || it != m_reads.begin()) {
    Serve();
    return;
  }
  if (result != 0) {
    EndRequest(m_readForId, result == WYR_ERR_MSG_THREAD_STOPPING ? result : WYR_ERR_READ_SHORT);
    return;
  }
  CompleteParam* p = it->second.get();
  // For a request at 1000 and a chunk at 1400, the bytes land at buffer + 400.
  memcpy(p->buffer + (m_readRange.pos - static_cast<uint64_t>(p->position)), m_readBuffer.GetData(),
         m_readRange.length);
  p->filled += m_readRange;
  m_missing -= m_readRange;
  Serve();
}

// Requests leave m_reads and the serving state is reset before a callback runs, so a callback may
// queue or cancel reads.
void DownloadFile::EndRequest(uint64_t id, int32_t result) {
  auto it = m_reads.find(id);
  if (it == m_reads.end())
    return;
  std::vector<std::unique_ptr<CompleteParam>> ended;
  ended.push_back(std::move(it->second));
  m_reads.erase(it);
  m_servingStarted = false;
  m_missing.Clear();
  if (result != SUCCESS) {
    // A failing file fails every request queued behind it, in order.
    for (auto& [rid, p] : m_reads)
      ended.push_back(std::move(p));
    m_reads.clear();
  }
  for (auto& p : ended) {
    p->result = result;
    if (result != SUCCESS)
      p->filled.Clear();
  }
  PostServe();
  for (auto& p : ended)
    if (p->callback != nullptr)
      p->callback(p.get());
}

// Withdraws one request without running its callback; an unknown id is ignored.
void DownloadFile::cancel(uint64_t requestId) {
  auto it = m_reads.find(requestId);
  if (it == m_reads.end())
    return;
  if (it == m_reads.begin() && m_servingStarted) {
    if (m_readOpId != 0) {
      AsynFile* f = m_readFromTail ? m_readerTail.get() : m_readerData.get();
      if (f != nullptr)
        f->Cancel(m_readOpId, nullptr);
      // Left nonzero, this would make Serve return early for good, as no answer comes to clear it.
      m_readOpId = 0;
      m_readBuffer.Clear();  // the withdrawn read's completion frees it
    }
    m_servingStarted = false;
    m_missing.Clear();
  }
  m_reads.erase(it);
  PostServe();
}

void DownloadFile::clearAllRead() {
  if (m_readOpId != 0) {
    m_readBuffer.Clear();  // the withdrawn read's completion frees it
    m_readOpId = 0;
  }
  m_readerData.reset();  // withdraws its operations and closes it
  m_readerTail.reset();
  m_servingStarted = false;
  m_missing.Clear();
  std::map<uint64_t, std::unique_ptr<CompleteParam>> ended;
  // Swapped out first, so that a read queued by a callback enters an empty map and not the one
  // being walked.
  ended.swap(m_reads);
  for (auto& [id, p] : ended) {
    p->result = WYR_ERR_MSG_CANCELLED;
    p->filled.Clear();
    if (p->callback != nullptr)
      p->callback(p.get());
  }
}

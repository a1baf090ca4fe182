#include "engine/data_manager/file/AsynFile.h"

#include <fcntl.h>

#include <utility>

#include "engine/data_manager/file/data_errno.h"
#include "engine/data_manager/file/data_memory.h"
#include "runtime/platform/StringHelper.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/threads/wyr_thread_table.h"

namespace {

TAG_FILE_SYSTEM* file_system() { return static_cast<TAG_FILE_SYSTEM*>(zv_get_thread_file_system()); }

bool withdrawn(int32_t result) { return result == WYR_ERR_MSG_CANCELLED || result == WYR_ERR_MSG_THREAD_STOPPING; }

// A path block's message id; truncate hands the block's first field (its path).
const TAG_FS_PATH_PARAM* path_block(void* data) { return reinterpret_cast<const TAG_FS_PATH_PARAM*>(data); }

}  // namespace

AsynFile::AsynFile(const std::string& path) : m_path(path) {}

AsynFile::~AsynFile() {
  while (!m_ops.empty()) {
    uint64_t id = m_ops.front().op.op_id;
    m_ops.pop_front();
    if (TAG_FILE_SYSTEM* fs = file_system())
      fs->cancel(fs, id);
  }
  if (m_fd != 0)
    Close();
  ReleaseBatch();
  m_state = kClosed;
}

int AsynFile::Listing(int rc, uint64_t id, AsynFileOp op, AsynFileCallback cb, uint64_t* opId) {
  if (rc != SUCCESS)
    return rc == WYR_ERR_THREAD_STOPPED ? WYR_ERR_THREAD_STOPPED
           : rc == WYR_ERR_PATH_TOO_LONG ? WYR_ERR_PATH_TOO_LONG
                                         : WYR_ERR_NO_MEMORY;
  op.op_id = id;
  if (opId != nullptr)
    *opId = id;
  m_ops.push_back(Listed{std::move(op), cb});
  return SUCCESS;
}

int AsynFile::OpenFileImpl(uint64_t* opId, void* owner, int32_t deleteFirst, AsynFileCallback cb) {
  if (m_state == kClosing)
    return DM_ERR_AF_CLOSING;
  if (m_state == kOpening)
    return DM_ERR_AF_BAD_ARG;
  if (m_path.empty() || m_fd != 0)
    return DM_ERR_AF_HAS_FD;
  TAG_FILE_SYSTEM* fs = file_system();
  if (fs == nullptr)
    return WYR_ERR_NO_MEMORY;
  uint64_t id = 0;
  int rc = fs->open_file(fs, m_path.c_str(), static_cast<uint32_t>(m_path.size()), OnOpenAnswer, this, &id,
                         deleteFirst);
  AsynFileOp op;
  op.kind = AsynFileOp::kOpen;
  op.owner = owner;
  rc = Listing(rc, id, std::move(op), cb, opId);
  if (rc == SUCCESS)
    m_state = kOpening;
  return rc;
}

int AsynFile::ReadImpl(char* buffer, uint64_t position, uint32_t length, uint64_t* opId, void* owner,
                       AsynFileCallback cb) {
  return PostRead(buffer, position, length, opId, owner, cb, OnReadAnswer);
}

int AsynFile::ReadOwnedImpl(char* buffer, uint64_t position, uint32_t length, uint64_t* opId, void* owner,
                            AsynFileCallback cb) {
  return PostRead(buffer, position, length, opId, owner, cb, OnReadOwnedAnswer);
}

int AsynFile::Ready(const char* buffer, uint32_t length, TAG_FILE_SYSTEM** fs) const {
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  if (buffer == nullptr || length == 0)
    return DM_ERR_AF_BAD_ARG;
  *fs = file_system();
  return *fs != nullptr ? SUCCESS : WYR_ERR_NO_MEMORY;
}

AsynFileOp AsynFile::MakeOp(int32_t kind, uint64_t position, char* buffer, uint64_t length, void* owner) {
  AsynFileOp op;
  op.kind = kind;
  op.position = position;
  op.buffer = buffer;
  op.length = length;
  op.owner = owner;
  return op;
}

int AsynFile::PostRead(char* buffer, uint64_t position, uint32_t length, uint64_t* opId, void* owner,
                       AsynFileCallback cb, msg_callback answer) {
  TAG_FILE_SYSTEM* fs = nullptr;
  int rc = buffer == nullptr || length == 0 ? DM_ERR_AF_BAD_ARG : Ready(buffer, length, &fs);
  if (rc != SUCCESS)
    return rc;
  uint64_t id = 0;
  rc = fs->read_file(fs, m_fd, position, buffer, length, answer, this, &id);
  return Listing(rc, id, MakeOp(AsynFileOp::kRead, position, buffer, length, owner), cb, opId);
}

int AsynFile::ReadRangesImpl(char* buffer, uint32_t bufferLength, const RangeQueue& ranges, uint64_t* opId,
                             void* owner, AsynFileCallback cb) {
  TAG_FILE_SYSTEM* fs = nullptr;
  int rc = buffer == nullptr || bufferLength == 0 ? DM_ERR_AF_BAD_ARG : Ready(buffer, bufferLength, &fs);
  if (rc != SUCCESS)
    return rc;
  uint64_t id = 0;
  rc = fs->read_ranges(fs, m_fd, buffer, bufferLength, &ranges, OnRangesAnswer, this, &id);
  if (rc == WYR_ERR_BUFFER_TOO_SMALL)
    return DM_ERR_AF_BAD_ARG;
  AsynFileOp op = MakeOp(AsynFileOp::kRead, 0, buffer, ranges.AllRangeLength(), owner);
  op.range_count = static_cast<uint32_t>(ranges.RangeQueueSize());
  return Listing(rc, id, std::move(op), cb, opId);
}

int AsynFile::WriteImpl(uint64_t position, char* buffer, uint32_t length, uint64_t* opId, void* owner,
                        AsynFileCallback cb) {
  TAG_FILE_SYSTEM* fs = nullptr;
  int rc = Ready(buffer, length, &fs);
  if (rc != SUCCESS)
    return rc;
  uint64_t id = 0;
  rc = fs->write_file(fs, m_fd, position, buffer, length, OnWriteAnswer, this, &id);
  AsynFileOp op = MakeOp(AsynFileOp::kWrite, position, buffer, length, owner);
  op.entries.push_back(TAG_WYR_FS_WRITEV_INFO{buffer, length});
  return Listing(rc, id, std::move(op), cb, opId);
}

int AsynFile::CommitWriteVData(uint64_t position, char* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0)
    return DM_ERR_AF_BAD_ARG;
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  if (m_batch.size() >= WYR_WRITEV_MAX_ENTRIES)
    return DM_ERR_AF_BATCH_FULL;
  if (m_batch.empty()) {
    m_batchStart = position;
    m_batchLength = 0;
  } else if (position != m_batchStart + m_batchLength) {
    return -1;
  }
  // One gathered write carries at most 4 GiB - 1 bytes.
  if (m_batchLength + length > UINT32_MAX)
    return DM_ERR_AF_BAD_ARG;
  m_batch.push_back(TAG_WYR_FS_WRITEV_INFO{buffer, length});
  m_batchLength += length;
  return SUCCESS;
}

int AsynFile::FlushWriteVDataImpl(uint64_t* opId, void* owner, AsynFileCallback cb) {
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  if (m_batch.empty())
    return DM_ERR_AF_BAD_ARG;
  TAG_FILE_SYSTEM* fs = file_system();
  if (fs == nullptr)
    return WYR_ERR_NO_MEMORY;
  uint64_t id = 0;
  int rc = fs->writev_file(fs, m_fd, m_batchStart, m_batch.data(), static_cast<uint32_t>(m_batch.size()),
                           static_cast<uint32_t>(m_batchLength), OnWriteAnswer, this, &id);
  if (rc != SUCCESS)
    return Listing(rc, 0, AsynFileOp(), cb, opId);  // the batch stays for a retry
  AsynFileOp op;
  op.kind = AsynFileOp::kWrite;
  op.position = m_batchStart;
  op.length = m_batchLength;
  op.entries.swap(m_batch);
  op.owner = owner;
  m_batchStart = ~uint64_t{0};
  m_batchLength = 0;
  return Listing(rc, id, std::move(op), cb, opId);
}

int AsynFile::TruncateImpl(uint64_t size, uint64_t* opId, void* owner, AsynFileCallback cb) {
  TAG_FILE_SYSTEM* fs = file_system();
  if (fs == nullptr)
    return WYR_ERR_NO_MEMORY;
  uint64_t id = 0;
  int rc = fs->truncate_file(fs, m_path.c_str(), static_cast<uint32_t>(m_path.size()), size, OnTruncateAnswer,
                             this, &id);
  AsynFileOp op;
  op.kind = AsynFileOp::kTruncate;
  op.position = size;
  op.owner = owner;
  return Listing(rc, id, std::move(op), cb, opId);
}

int AsynFile::CloseImpl(uint64_t* opId, void* owner, AsynFileCallback cb) {
  if (m_state == kNeverOpened || m_state == kClosing || m_state == kClosed)
    return DM_ERR_AF_BAD_ARG;
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  TAG_FILE_SYSTEM* fs = file_system();
  uint64_t id = 0;
  int rc = fs != nullptr ? fs->close_file(fs, m_fd, OnCloseAnswer, this, &id) : WYR_ERR_NO_MEMORY;
  if (rc != SUCCESS) {
    wyr_close_ex(m_fd);
    m_fd = 0;
    m_state = kClosed;
    return Listing(rc, 0, AsynFileOp(), cb, opId);
  }
  AsynFileOp op;
  op.kind = AsynFileOp::kClose;
  op.owner = owner;
  m_state = kClosing;
  return Listing(rc, id, std::move(op), cb, opId);
}

int AsynFile::Close() {
  if (m_state == kNeverOpened || m_state == kClosing || m_state == kClosed)
    return DM_ERR_AF_BAD_ARG;
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  uint32_t fd = m_fd;
  m_fd = 0;
  m_state = kClosed;
  TAG_FILE_SYSTEM* fs = file_system();
  uint64_t id = 0;
  // Not listed: nobody hears of it, and it is never withdrawn. The file-system thread
  // closes the descriptor whatever the answer will say.
  int rc = fs != nullptr ? fs->close_file(fs, fd, OnCloseNoOwner, nullptr, &id) : WYR_ERR_NO_MEMORY;
  if (rc != SUCCESS) {
    wyr_close_ex(fd);
    return rc == WYR_ERR_THREAD_STOPPED ? rc : WYR_ERR_NO_MEMORY;
  }
  return SUCCESS;
}

void AsynFile::OnCloseNoOwner(int32_t, void*, void*) {}

int AsynFile::SyncOpen() {
  uint32_t fd = 0;
  int rc = wyr_open_ex(m_path.c_str(), O_RDWR | O_CREAT, &fd);
  if (rc != SUCCESS) {
    m_lastError = StringHelper::ErrInfo(__FILE__, __LINE__, rc, "open %s", m_path.c_str());
    return rc;
  }
  m_fd = fd;
  m_state = kOpened;
  m_lastError.clear();
  return SUCCESS;
}

int AsynFile::SyncClose() {
  if (m_state == kNeverOpened || m_state == kClosing || m_state == kClosed)
    return DM_ERR_AF_BAD_ARG;
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  wyr_close_ex(m_fd);
  m_fd = 0;
  m_state = kClosed;
  return SUCCESS;
}

int AsynFile::SyncWrite(const char* buffer, uint64_t position, uint32_t length, uint32_t* written) {
  if (written != nullptr)
    *written = 0;
  if (!IsOpened())
    return DM_ERR_AF_NOT_OPEN;
  int rc = wyr_setfilepos(m_fd, position);
  if (rc == SUCCESS)
    rc = wyr_write_all(m_fd, buffer, length);
  if (rc != SUCCESS) {
    m_lastError = StringHelper::ErrInfo(__FILE__, __LINE__, rc, "write %s", m_path.c_str());
    return rc;
  }
  if (written != nullptr)
    *written = length;
  return SUCCESS;
}

int AsynFile::SyncTruncate(uint64_t size) {
  int rc = wyr_truncate(m_path.c_str(), size);
  if (rc != SUCCESS)
    m_lastError = StringHelper::ErrInfo(__FILE__, __LINE__, rc, "truncate %s", m_path.c_str());
  return rc;
}

int AsynFile::FileSize(uint64_t* size) {
  *size = 0;
  int rc = wyr_filesize(m_fd, size);
  if (rc != SUCCESS) {
    *size = 0;
    m_lastError = StringHelper::ErrInfo(__FILE__, __LINE__, rc, "size %s", m_path.c_str());
  }
  return rc;
}

int AsynFile::preAllocFileSize(uint64_t size) {
  uint64_t now = 0;
  if (m_fd == 0 || wyr_filesize(m_fd, &now) != SUCCESS || now == size)
    return SUCCESS;
  return wyr_alloc_file_size(m_fd, size);
}

int AsynFile::Cancel(uint64_t opId, void* owner) {
  int rc = SUCCESS;
  for (auto it = m_ops.begin(); it != m_ops.end(); ++it) {
    if (it->op.op_id != opId)
      continue;
    Withdrawn(it->op);
    m_ops.erase(it);
    TAG_FILE_SYSTEM* fs = file_system();
    rc = fs != nullptr ? fs->cancel(fs, opId) : SUCCESS;
    break;
  }
  if (owner != nullptr)
    CancelByObject(owner);
  return rc;
}

void AsynFile::CancelByObject(void* owner) {
  for (auto it = m_ops.begin(); it != m_ops.end();) {
    if (it->op.owner != owner) {
      ++it;
      continue;
    }
    Withdrawn(it->op);
    uint64_t id = it->op.op_id;
    it = m_ops.erase(it);
    if (TAG_FILE_SYSTEM* fs = file_system())
      fs->cancel(fs, id);
  }
}

void AsynFile::Withdrawn(const AsynFileOp& op) {
  // A withdrawn open never hands its descriptor over; a withdrawn close still closes
  // it on the file-system thread. Either way no descriptor is held afterwards.
  if (op.kind == AsynFileOp::kOpen || op.kind == AsynFileOp::kClose) {
    if (op.kind == AsynFileOp::kClose)
      m_fd = 0;
    m_state = kNeverOpened;
  }
}

bool AsynFile::Take(uint64_t opId, Listed& out) {
  auto it = m_ops.begin();
  for (; it != m_ops.end(); ++it)
    if (it->op.op_id == opId)
      break;
  if (it == m_ops.end())
    return false;
  out = std::move(*it);
  // The file-system thread answers in order: everything listed before this one has
  // been answered (or withdrawn) already.
  m_ops.erase(m_ops.begin(), std::next(it));
  return true;
}

void* AsynFile::FindObjectByOpId(uint64_t opId) {
  Listed l;
  return Take(opId, l) ? l.op.owner : nullptr;
}

void AsynFile::FreeVinfo(const TAG_FS_IO_PARAM* data) {
  if (data == nullptr)
    return;
  if (data->count == 0) {
    data_memory_free_buffer(data->buffer);
    return;
  }
  for (uint32_t i = 0; i < data->count; ++i)
    data_memory_free_buffer(const_cast<char*>(data->entries[i].data));
}

void AsynFile::FreeEntries(std::vector<TAG_WYR_FS_WRITEV_INFO>& entries) {
  for (auto& e : entries) {
    data_memory_free_buffer(const_cast<char*>(e.data));
    e.data = nullptr;
  }
  entries.clear();
}

void AsynFile::SetOpenFd(uint32_t fd) {
  m_fd = fd;
  m_state = kOpened;
}

void AsynFile::ReleaseBatch() {
  FreeEntries(m_batch);
  m_batchStart = ~uint64_t{0};
  m_batchLength = 0;
}

bool AsynFile::Deliver(int32_t result, uint64_t opId, bool failed, const std::string& err, void* data,
                       Listed* taken) {
  Listed l;
  if (!Take(opId, l))
    return false;
  if (failed)
    m_lastError = err;
  else
    m_lastError.clear();
  if (l.cb != nullptr)
    l.cb(result, this, l.op, data);
  if (taken != nullptr)
    *taken = std::move(l);
  return true;
}

void AsynFile::OnOpenAnswer(int32_t result, void* user, void* data) {
  if (withdrawn(result))
    return;  // the file-system thread closed a descriptor it opened
  auto* self = static_cast<AsynFile*>(user);
  auto* b = static_cast<TAG_FS_PATH_PARAM*>(data);
  Listed l;
  if (!self->Take(b->msg_id, l)) {
    if (b->fd >= 0)
      wyr_close_ex(static_cast<uint32_t>(b->fd));  // nobody takes it
    return;
  }
  if (result != ZV_FS_OK || b->fd < 0) {
    self->m_lastError = b->err;
    self->m_fd = 0;
    self->m_state = kNeverOpened;
  } else {
    self->m_lastError.clear();
    self->m_fd = static_cast<uint32_t>(b->fd);
    self->m_state = kOpened;
  }
  if (l.cb != nullptr)
    l.cb(result, self, l.op, data);
}

void AsynFile::OnReadAnswer(int32_t result, void* user, void* data) {
  if (withdrawn(result))
    return;  // the buffer is the reader's own
  auto* b = static_cast<TAG_FS_IO_PARAM*>(data);
  static_cast<AsynFile*>(user)->Deliver(result, b->msg_id, result != ZV_FS_OK, b->err, data, nullptr);
}

void AsynFile::OnReadOwnedAnswer(int32_t result, void* user, void* data) {
  auto* b = static_cast<TAG_FS_IO_PARAM*>(data);
  if (result == WYR_ERR_MSG_CANCELLED) {
    delete[] b->buffer;  // the owner let go of it when it withdrew the read
    return;
  }
  // Not withdrawn, so the file is still there (also for 9983).
  static_cast<AsynFile*>(user)->Deliver(result, b->msg_id, result != ZV_FS_OK, b->err, data, nullptr);
}

void AsynFile::OnRangesAnswer(int32_t result, void* user, void* data) {
  if (withdrawn(result))
    return;
  auto* b = static_cast<TAG_FS_RANGES_PARAM*>(data);
  static_cast<AsynFile*>(user)->Deliver(result, b->msg_id, result != ZV_FS_OK, b->err, data, nullptr);
}

void AsynFile::OnWriteAnswer(int32_t result, void* user, void* data) {
  auto* b = static_cast<TAG_FS_IO_PARAM*>(data);
  if (withdrawn(result)) {
    // Only the buffers are released: the file may be gone.
    FreeVinfo(b);
    return;
  }
  Listed l;
  if (!static_cast<AsynFile*>(user)->Deliver(result, b->msg_id, result != ZV_FS_OK, b->err, data, &l)) {
    FreeVinfo(b);
    return;
  }
  // What the owner did not take over goes back to the task data memory.
  FreeEntries(l.op.entries);
}

void AsynFile::OnCloseAnswer(int32_t result, void* user, void* data) {
  if (withdrawn(result))
    return;  // the descriptor was closed on the file-system thread all the same
  auto* self = static_cast<AsynFile*>(user);
  auto* b = static_cast<TAG_FS_IO_PARAM*>(data);
  if (self->m_state == kClosing) {
    self->m_fd = 0;
    self->m_state = kClosed;
  }
  self->Deliver(result, b->msg_id, result != ZV_FS_OK, b->err, data, nullptr);
}

void AsynFile::OnTruncateAnswer(int32_t result, void* user, void* data) {
  if (withdrawn(result))
    return;
  const TAG_FS_PATH_PARAM* b = path_block(data);
  static_cast<AsynFile*>(user)->Deliver(result, b->msg_id, result != ZV_FS_OK, b->err, data, nullptr);
}

// AsynFile: the engine's handle on one file whose operations run on the file-system
// thread.
//
// The owning engine thread (for a task: the download thread) asks for an open, read,
// write, gathered write, truncate or close, gets an operation id at once, and later
// hears the result through the callback it named, on its own thread. The file keeps
// the operations in flight, oldest first, so that each result finds the object it
// belongs to (its owner) and so that everything can be withdrawn when an owner goes
// away: a withdrawn or cancelled operation never reaches its owner.
//
// Ordering: there is one file-system thread and it answers the requests of one
// thread in the order they were posted. FindObjectByOpId relies on that: when the
// answer of an operation arrives, every older one listed has been answered already
// (or was withdrawn), so it is forgotten with it.
//
// Buffers: a write's buffers travel with the operation until its completion; the
// file releases them with data_memory_free_buffer after the owner's callback has run,
// except the entries the callback took over (it sets their data pointer to null).
//
// One engine thread only; not copyable. Destroying the file withdraws every
// operation in flight and closes a held descriptor (on the file-system thread, after
// the writes already taken there).
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "runtime/fs/zv_file_system.h"
#include "runtime/types/RangeQueue.h"

class AsynFile;

// One operation in flight.
struct AsynFileOp {
  enum Kind : int32_t { kOpen = 1, kClose = 2, kRead = 3, kWrite = 4, kTruncate = 5 };
  int32_t kind = 0;
  uint64_t op_id = 0;      // the id the file-system thread returned
  uint64_t position = 0;   // read or write: file position; truncate: the new size
  char* buffer = nullptr;  // read: the caller's buffer; plain write: the data
  uint64_t length = 0;     // bytes; read of ranges: their total length
  uint32_t range_count = 0;  // read of ranges: how many
  // Gathered or plain write: its pieces (a plain write has one), owned by the
  // operation until the completion callback has run.
  std::vector<TAG_WYR_FS_WRITEV_INFO> entries;
  void* owner = nullptr;   // the object the result belongs to
};

// Completion of an owner's operation, on the owner's thread: result is the
// file-system thread's (0 success; writes: 2 full disk, else a failure; open: 1
// failed), op is the finished operation (op.owner is the owner; a callback may take
// write entries over by nulling their data), data the file-system thread's block
// (TAG_FS_PATH_PARAM for open and truncate, TAG_FS_IO_PARAM for read, write and
// close, TAG_FS_RANGES_PARAM for a read of ranges). Never called for a withdrawn
// operation, during the file-system thread's stop, or for an operation whose owner
// was cancelled.
typedef void (*AsynFileCallback)(int32_t result, AsynFile* file, AsynFileOp& op, void* data);

class AsynFile {
 public:
  enum State : int32_t { kNeverOpened = 0, kOpening = 1, kOpened = 2, kClosing = 3, kClosed = 4 };

  explicit AsynFile(const std::string& path);
  ~AsynFile();
  AsynFile(const AsynFile&) = delete;
  AsynFile& operator=(const AsynFile&) = delete;

  // ---- Asynchronous operations: 0 with *opId set and the operation listed, or a
  // code (nothing listed): 111025 when the file-system layer said so, 111026 for any
  // other posting failure, or the checks below.

  // 111308 while closing, 111301 while opening, 111304 for an empty path or a held
  // descriptor; the layer refuses a path over 1023 bytes with 111120. Deletes the file
  // first when deleteFirst is non-zero, then opens it read-write, creating it.
  int OpenFileImpl(uint64_t* opId, void* owner, int32_t deleteFirst, AsynFileCallback cb);
  // 111301 for a missing buffer or zero length, 111303 unless open.
  int ReadImpl(char* buffer, uint64_t position, uint32_t length, uint64_t* opId, void* owner, AsynFileCallback cb);
  // As ReadImpl for a buffer allocated with new[] that the read takes along: when the
  // read is withdrawn its completion frees the buffer (the owner forgets it at the
  // withdrawal, see BufferHelper::Clear); otherwise the owner keeps it. A read taken
  // while the file-system thread stops reaches the owner with 9983.
  int ReadOwnedImpl(char* buffer, uint64_t position, uint32_t length, uint64_t* opId, void* owner,
                    AsynFileCallback cb);
  // Reads every range, packed back to back into the buffer. 111301, 111303 as above.
  int ReadRangesImpl(char* buffer, uint32_t bufferLength, const RangeQueue& ranges, uint64_t* opId, void* owner,
                     AsynFileCallback cb);
  // A plain write of a data buffer (forced to disk); the operation owns the buffer
  // from a 0 result on. 111303 unless open, 111301 without buffer and length.
  int WriteImpl(uint64_t position, char* buffer, uint32_t length, uint64_t* opId, void* owner, AsynFileCallback cb);
  // Adds one piece to the gathered-write batch; nothing is posted. 111301 for a
  // missing buffer or zero length (or a batch that would pass 4 GiB - 1), 111303
  // unless open, 111307 when 128 pieces are held; a piece that does not start at the
  // batch end is refused with -1 (all bits set). The batch owns the buffer from a 0
  // result on.
  int CommitWriteVData(uint64_t position, char* buffer, uint32_t length);
  // Posts the batch as one gathered write (also a batch of one piece: the plain
  // write forces every write to disk) and empties it. 111303 unless open, 111301 for
  // an empty batch.
  int FlushWriteVDataImpl(uint64_t* opId, void* owner, AsynFileCallback cb);
  // Cuts or extends the file, by path, to size.
  int TruncateImpl(uint64_t size, uint64_t* opId, void* owner, AsynFileCallback cb);
  // 111301 in states 0, 3 and 4, 111303 unless open with a descriptor. Posts a close
  // and enters state 3 (4 on its completion); when posting fails the descriptor is
  // closed here, the state becomes 4 and the posting failure is returned.
  int CloseImpl(uint64_t* opId, void* owner, AsynFileCallback cb);
  // As CloseImpl without owner: state 4 and the descriptor forgotten at once; the
  // close runs on the file-system thread after the operations already posted (it
  // closes also when withdrawn or taken while stopping); when it cannot be posted the
  // descriptor is closed here.
  int Close();

  // ---- Synchronous and bookkeeping operations (the calling thread blocks).

  // Opens the path read-write, creating it: state 2 with the descriptor, or the
  // platform code with the error text set.
  int SyncOpen();
  // 111301 in states 0, 3, 4; 111303 without an open descriptor; else closes it
  // (state 4) and 0.
  int SyncClose();
  // Seeks and writes on the calling thread; anything but a complete write sets the
  // error text.
  int SyncWrite(const char* buffer, uint64_t position, uint32_t length, uint32_t* written);
  int SyncTruncate(uint64_t size);
  // Size of the open file; 0 and the platform code on failure (error text set).
  int FileSize(uint64_t* size);
  // Asks the platform to reserve size when a descriptor is held and the size differs.
  int preAllocFileSize(uint64_t size);
  bool IsOpened() const { return m_fd != 0 && m_state == kOpened; }
  bool IsIOExecuting() const { return !m_ops.empty(); }
  uint32_t OpCount() const { return static_cast<uint32_t>(m_ops.size()); }
  // Withdraws the operation opId (a withdrawn open or close puts the state back to
  // 0), then, with an owner, every operation of that owner. The withdrawal's result,
  // 0 when no operation had that id.
  int Cancel(uint64_t opId, void* owner);
  void CancelByObject(void* owner);
  // The owner of opId, removing it and every older operation; null (nothing changed)
  // for an unknown id.
  void* FindObjectByOpId(uint64_t opId);
  // Releases the data buffers of a file-system write block (plain or gathered).
  static void FreeVinfo(const TAG_FS_IO_PARAM* data);
  // Releases the pieces of a finished write that no callback took over.
  static void FreeEntries(std::vector<TAG_WYR_FS_WRITEV_INFO>& entries);
  void SetOpenFd(uint32_t fd);
  uint32_t GetOpenFd() const { return m_fd; }
  int32_t GetState() const { return m_state; }
  const std::string& GetPath() const { return m_path; }
  // Names the file for later opens and truncations (nothing is renamed on disk).
  void SetPath(const std::string& path) { m_path = path; }
  const std::string& GetLastSystemErrorInfo() const { return m_lastError; }
  void SetLastSystemErrorInfo(const std::string& text) { m_lastError = text; }
  // Empties the unflushed batch without releasing its buffers (the caller kept them).
  void ForgetBatch() {
    m_batch.clear();
    m_batchStart = ~uint64_t{0};
    m_batchLength = 0;
  }
  // Pieces in the unflushed batch.
  uint32_t BatchCount() const { return static_cast<uint32_t>(m_batch.size()); }

 private:
  struct Listed {
    AsynFileOp op;
    AsynFileCallback cb;
  };
  // Completions on the owner's thread, one per block type (user is the file, which
  // is not touched for a withdrawn operation: it may be gone).
  static void OnOpenAnswer(int32_t result, void* user, void* data);
  static void OnReadAnswer(int32_t result, void* user, void* data);
  static void OnReadOwnedAnswer(int32_t result, void* user, void* data);
  int PostRead(char* buffer, uint64_t position, uint32_t length, uint64_t* opId, void* owner, AsynFileCallback cb,
               msg_callback answer);
  static void OnRangesAnswer(int32_t result, void* user, void* data);
  static void OnWriteAnswer(int32_t result, void* user, void* data);
  static void OnCloseAnswer(int32_t result, void* user, void* data);
  static void OnTruncateAnswer(int32_t result, void* user, void* data);
  static void OnCloseNoOwner(int32_t result, void* user, void* data);
  // Lists op under the id a successful post gave; maps a posting failure.
  int Listing(int rc, uint64_t id, AsynFileOp op, AsynFileCallback cb, uint64_t* opId);
  // Takes the listed operation opId (and forgets every older one); false when none.
  bool Take(uint64_t opId, Listed& out);
  // Steps 2 to 4 of every completion: finds the operation, sets or clears the error
  // text, calls the owner. False when the operation was not listed.
  bool Deliver(int32_t result, uint64_t opId, bool failed, const std::string& err, void* data, Listed* taken);
  void ReleaseBatch();
  // The checks every read and write starts with: open (111303), a buffer and a
  // length (111301), a file-system thread (111026).
  int Ready(const char* buffer, uint32_t length, TAG_FILE_SYSTEM** fs) const;
  static AsynFileOp MakeOp(int32_t kind, uint64_t position, char* buffer, uint64_t length, void* owner);
  // State after withdrawing op.
  void Withdrawn(const AsynFileOp& op);

  std::string m_path;
  uint32_t m_fd = 0;
  int32_t m_state = kNeverOpened;
  uint64_t m_batchStart = ~uint64_t{0};
  uint64_t m_batchLength = 0;
  std::vector<TAG_WYR_FS_WRITEV_INFO> m_batch;
  std::list<Listed> m_ops;  // oldest first
  std::string m_lastError;
};

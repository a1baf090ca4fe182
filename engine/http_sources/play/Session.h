// Session: one player connection of the local play server. It reads a request head,
// answers GET (whole file or one byte range) and HEAD, and sends the body chunk by
// chunk: bytes already in the data file or the tail file are read from there, bytes
// still being downloaded are asked of the task's play data, which reads them into the
// session's send buffer when they arrive. With keep-alive the next request follows
// on the same connection; requests are not pipelined.
//
// Made and destroyed by the SessionManager; the socket's watchers run on the
// download thread's event loop, file reads complete there too.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/data_manager/file/AsynFile.h"
#include "engine/data_manager/file/BufferHelper.h"
#include "engine/data_manager/read/ISessionListener.h"
#include "engine/http_sources/play/HttpDecode.h"
#include "runtime/types/RangeQueue.h"

class IVodDataListener;
class SessionManager;
struct ev_io;
struct ev_loop;

enum ESessionState : int32_t {
  SESSION_INIT = 0,
  SESSION_WAIT = 1,
  SESSION_FILESIZE = 2,
  SESSION_HEAD = 3,
  SESSION_BODY = 4,
  SESSION_NOT_FOUND = 5,
  SESSION_SUCCESS = 6,
  SESSION_FAILED = 7,
};

class Session : public ISessionListener {
 public:
  static constexpr uint32_t kRecvBytes = 8192;
  static constexpr uint32_t kDefaultChunkLimit = 65536;

  Session(SessionManager* manager, int fd, const std::string& peer, int id);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Registers the statistics and the read watcher on loop.
  int Init(struct ev_loop* loop);
  // Waits for the first request.
  int Start();
  // The manager's check: -1 once the session ended (destroy it); retries the wait
  // for a downloading task's size; ends a session idle past idleMs or waiting for
  // the task past waitMs.
  int Update(uint64_t nowMs, uint64_t idleMs, uint64_t waitMs);
  // Closes the socket and the files and drops the task (a second call does nothing).
  void Uninit();

  // ISessionListener.
  void HandleDownload(int result, const range& r, const RangeQueue& read, const RangeQueue& written,
                      const RangeQueue& tailRanges, long long& tailPos) override;
  range GetRequestRange() override { return m_chunk; }
  int GetSessionId() override { return m_id; }
  int GetReportId() override { return m_reportId; }
  char* GetDataBuffer() override { return m_send.GetData(); }

  ESessionState State() const { return m_state; }
  static const char* GetStateName(int32_t state);
  const std::string& LastUri() const { return m_lastUri; }
  uint64_t LastUriTime() const { return m_lastUriTime; }
  uint64_t SentBytes() const { return m_sent.AllRangeLength(); }

 private:
  static void OnReadable(struct ev_loop* loop, struct ev_io* w, int events);
  static void OnWritable(struct ev_loop* loop, struct ev_io* w, int events);
  static void OnFileRead(int32_t result, AsynFile* file, AsynFileOp& op, void* data);

  void HandleRecv();
  void HandleSend();
  // 1 ready, 0 wait for the downloading task, negative: not servable.
  int OpenFile();
  // Where the bytes of a file no downloading task writes are, from its record; onDisk
  // is the data file's length (all of it present when there is no record).
  int UpdateRqWrited(uint64_t onDisk);
  int HandleRecvHead();
  int DoGetMethodRespone();
  void AnswerHead();
  void SendNotFound(int reason);
  void HandleSendGetHead();
  bool DoReadFile();
  void HandleReadFile(int32_t result, void* data);
  bool StartSending(uint32_t length);
  void RequestComplete();
  void Fail(int32_t code, int64_t sub);
  void DropTask();
  void CloseFiles();
  bool HostAllowed() const;
  void Touch();

  SessionManager* m_manager;
  int m_fd;
  std::string m_peer;
  int m_id;
  struct ev_loop* m_loop = nullptr;
  std::unique_ptr<ev_io> m_readWatcher;
  std::unique_ptr<ev_io> m_writeWatcher;
  bool m_writing = false;
  ESessionState m_state = SESSION_INIT;
  int m_notFoundReason = 0;
  IVodDataListener* m_task = nullptr;
  std::string m_fileName;
  std::string m_tailName;
  AsynFile* m_dataFile = nullptr;
  AsynFile* m_tailFile = nullptr;
  uint64_t m_pendingRead = 0;          // op id of the read in flight
  AsynFile* m_pendingFile = nullptr;
  uint64_t m_fileSize = 0;
  RangeQueue m_dataRanges;
  RangeQueue m_tailRanges;
  int64_t m_tailPos = -1;
  uint64_t m_requestPos = 0;
  uint64_t m_requestLength = 0;
  range m_remaining;                   // not yet handed to sending
  range m_chunk;                       // being fetched or sent
  RangeQueue m_toRead;                 // parts of the chunk still to read locally
  BufferHelper m_recv;
  BufferHelper m_send;
  BufferHelper m_read;
  uint32_t m_sendLength = 0;           // bytes of the send buffer to send
  uint32_t m_sentInBuffer = 0;         // of those, sent already
  range m_readRange;                   // the local read in flight
  uint32_t m_chunkLimit = kDefaultChunkLimit;
  HttpDecode m_decode{true};
  bool m_headOnly = false;
  std::string m_lastUri;
  uint64_t m_lastUriTime = 0;
  RangeQueue m_sent;
  bool m_waitingPlayData = false;
  uint64_t m_waitSince = 0;            // when the wait for the task began (state 2 or play data)
  uint64_t m_lastActivity = 0;
  int32_t m_reportId = 0;
  uint64_t m_createTime = 0;
  bool m_firstDelivery = true;
  uint64_t m_askTime = 0;
  uint64_t m_sendStart = 0;
  bool m_closed = false;
};

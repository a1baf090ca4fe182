// VodData: the play data of a single-file task. It keeps the task's play-server
// sessions, reads what they ask for as soon as the task has received it (through the
// download file's read chain, which serves the write cache, the tail file and the
// data file), hands each session the bytes with what the data file and the tail file
// hold, and tells the dispatcher which ranges to fetch first. Created by the data
// manager on the first play request; download thread only; at most one read in
// flight per task.
#pragma once

#include <cstdint>
#include <deque>
#include <map>

#include "engine/data_manager/read/ISessionListener.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/range.h"

class DownloadFile;
struct CompleteParam;

class VodData {
 public:
  VodData(DownloadFile* file, uint32_t taskId);
  // Ends every session (HandleFileFinish).
  ~VodData();
  VodData(const VodData&) = delete;
  VodData& operator=(const VodData&) = delete;

  // 2 a new session was registered, 1 a request of a known one was queued, -1 no memory.
  int DoSessionDownload(ISessionListener* listener);
  // Forgets the session (its read in flight is cancelled). Returns 1.
  int OnSessionUninit(ISessionListener* listener);
  // What the dispatcher should fetch first: 1 the oldest queued request's session
  // (made the prior one), 3 from the play position, 2 nothing (size unknown).
  int GetNeedDownloadRangeQueue(RangeQueue& ranges, int& session);
  // Starts the next read when one can be served.
  void HandleSessionDownload();
  // The task's file job ended: every session hears 118002 (it still waited) or 118003.
  void HandleFileFinish();

  uint64_t GetPlayPosition() const { return m_playPos; }
  int GetPriorSession() const { return m_priorSession; }
  int GetReadingSession() const { return m_readingSession; }
  size_t SessionCount() const { return m_sessions.size(); }

 private:
  struct Session {
    ISessionListener* listener;
    int id;
    range request;
    int reportId;
  };
  static void OnReadComplete(CompleteParam* param);
  void ReadComplete(CompleteParam* param);
  void Deliver(Session& s, int result, const range& r, const RangeQueue& read);
  void RemoveRequests(int id);

  uint32_t m_taskId;
  DownloadFile* m_file;
  std::map<int, Session> m_sessions;
  std::deque<int> m_requests;
  int m_readingSession = -1;
  int64_t m_readId = -1;
  uint64_t m_playPos = 0;
  int m_priorSession = -1;
  bool m_closePriorDownload = false;
};

/*
 * Serves ranges of one finished file. The first request starts an asynchronous open, requests made
 * while it is out collect in m_waiting, and a successful open passes them to the base class's
 * cached read. AsynFile::IsOpened() decides whether a request can be served; m_state tells an open
 * in flight from none begun. Init must come before the first request, because it creates m_asyn.
 */
#include "engine/data_manager/read/ReadLocalFile.h"

#include <new>

#include "engine/data_manager/check/CheckFileRead.h"
#include "engine/data_manager/file/AsynFile.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"
#include "runtime/platform/wyr_memory.h"

ReadLocalFile::ReadLocalFile(const std::string& cid, const std::string& gcid, uint64_t size, const std::string& path,
                             CheckerClockRef clock)
    : ReadDataFile(nullptr, nullptr, clock), m_cid(cid), m_gcid(gcid), m_size(size), m_path(path) {}

ReadLocalFile::~ReadLocalFile() { ReadLocalFile::UnInit(); }

bool ReadLocalFile::CheckLocalFile(const std::string& path, uint64_t size) {
  uint64_t have = 0;
  return size != 0 && wyr_file_exist(path.c_str()) && wyr_filesize_by_name(path.c_str(), &have) == SUCCESS &&
         have == size;
}

void ReadLocalFile::Init() {
  ReadDataFile::Init();
  m_hasSize = m_size != 0;
  if (m_state == kUninit) {
    m_asyn = std::make_unique<AsynFile>(m_path);
    m_state = kNotOpen;
  }
}

// Reads in flight use the file's descriptor, so they are cancelled before the file is closed.
// Listeners still in m_waiting are dropped without a call.
void ReadLocalFile::UnInit() {
  for (const PendingRead& p : m_pending)
    check_read_cancel(p.opId);
  m_pending.clear();
  if (m_asyn) {
    if (m_openOpId != 0)
      m_asyn->Cancel(m_openOpId, this);
    m_openOpId = 0;
    if (m_asyn->IsOpened())
      m_asyn->Close();
    m_asyn.reset();
  }
  m_waiting.clear();
  ReadDataFile::UnInit();
  m_state = kUninit;
}

bool ReadLocalFile::GetFileData(GetDataListener* listener, const range& r, char** out) {
  *out = nullptr;
  if (m_asyn && m_asyn->IsOpened())
    return ReadDataFile::GetFileData(listener, r, out);
  if (m_closed || !m_asyn) {
    PostFailure(listener);
    return false;
  }
  if (m_state == kOpening) {
    m_waiting.push_back(Waiting{listener, r});
    return false;
  }
  uint64_t id = 0;
  if (m_asyn->OpenFileImpl(&id, this, 0, &ReadLocalFile::OnOpen) != SUCCESS) {
    PostFailure(listener);
    return false;
  }
  m_openOpId = id;
  m_state = kOpening;
  m_waiting.push_back(Waiting{listener, r});
  return false;
}

void ReadLocalFile::OnOpen(int32_t result, AsynFile*, AsynFileOp& op, void*) {
  static_cast<ReadLocalFile*>(op.owner)->RespOpen(result);
}

void ReadLocalFile::RespOpen(int32_t result) {
  m_openOpId = 0;
  std::vector<Waiting> waiting;
  // Emptied before any listener is called: a listener that asks again from OnGetData adds to
  // m_waiting, not to the list being walked.
  waiting.swap(m_waiting);
  if (result != 0) {
    // The next request then starts a new open instead of waiting for this one.
    m_state = kNotOpen;
    for (const Waiting& w : waiting)
      w.listener->OnGetData(-1, range(), nullptr);
    return;
  }
  m_state = kOpen;
  // Answers go to the listeners only: the callers' out pointers were given up when
  // their calls returned.
  for (const Waiting& w : waiting) {
    char* data = nullptr;
    if (ReadDataFile::GetFileData(w.listener, w.r, &data))
      w.listener->OnGetData(0, w.r, data);
  }
}

bool ReadLocalFile::TryToRead(GetDataListener* listener, const range& r) {
  // A range may end exactly at the file size: with 1000 bytes, 900 + 100 passes and 901 + 100 is
  // refused.
  if (m_closed || !m_hasSize || !m_asyn || !m_asyn->IsOpened() || r.end() > m_size)
    return false;
  if (!StartRead(m_asyn->GetOpenFd(), listener, r))
    return false;
  m_state = kReading;
  return true;
}

void ReadLocalFile::HandleReadFile(int result, char* buffer, uint64_t pos, uint32_t done) {
  // Set before the base handler, so a read started during it leaves kReading standing.
  if (m_state == kReading)
    m_state = kOpen;
  ReadDataFile::HandleReadFile(result, buffer, pos, done);
}

void ReadLocalFile::Report(int result, GetDataListener* listener, const range& r, const char* data) {
  if (listener != nullptr)
    listener->OnGetData(result, r, data);
}

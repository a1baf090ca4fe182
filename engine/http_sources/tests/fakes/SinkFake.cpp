#include "SinkFake.h"

#include <chrono>
#include <cstring>

namespace http_fakes {

SinkFake::SinkFake(std::string served) : m_served(std::move(served)) {}

SinkFake::~SinkFake() {
  for (char* b : m_out) delete[] b;
}

void SinkFake::Script(std::vector<range> ranges) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_script.assign(ranges.begin(), ranges.end());
  m_scriptDone = false;
}

void SinkFake::OnEvent(std::function<void(const std::string&, IDataPipe*)> hook) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_hook = std::move(hook);
}

void SinkFake::RefuseBuffers(int n) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_refuse = n;
}

int SinkFake::Refusals() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_refusals;
}

void SinkFake::SetBufferBudget(size_t budget, bool forceFails) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_budget = budget;
  m_forceFails = forceFails;
}

bool SinkFake::CanAllocDataBuffer(uint32_t) {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_out.size() < m_budget;
}

int32_t SinkFake::AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char*, int32_t) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_refuse > 0) {
    --m_refuse;
    ++m_refusals;
    *buffer = nullptr;
    m_cv.notify_all();
    return 111031;
  }
  if (m_out.size() >= m_budget && (force == 0 || m_forceFails)) {
    *buffer = nullptr;
    return force == 0 ? 111031 : 111026;
  }
  char* b = new char[length == 0 ? 1 : length];
  m_out.insert(b);
  *buffer = b;
  return 0;
}

int32_t SinkFake::FreeDataBuffer(char* buffer) {
  if (buffer == nullptr) return 0;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_out.erase(buffer) == 0) {
      m_log.push_back("bad-free");  // freed twice or never handed out
      m_cv.notify_all();
      return 0;
    }
  }
  delete[] buffer;
  return 0;
}

int32_t SinkFake::OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_sources.insert(source);
    uint64_t wrong = 0;
    for (uint32_t i = 0; i < length; ++i) {
      uint64_t at = position + i;
      if (at >= m_served.size() || m_served[at] != (*buffer)[i]) ++wrong;
    }
    m_wrongBytes += wrong;
    m_deliveredBytes += length;
    m_delivered += range(position, length);
    m_blocks.push_back(range(position, length));
  }
  FreeDataBuffer(*buffer);
  *buffer = nullptr;
  return 0;
}

void SinkFake::Record(const std::string& what, IDataPipe* pipe) {
  std::function<void(const std::string&, IDataPipe*)> hook;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_log.push_back(what);
    hook = m_hook;
  }
  m_cv.notify_all();
  if (hook) hook(what, pipe);
}

void SinkFake::Assign(IDataPipe* pipe) {
  range next;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_script.empty()) {
      m_scriptDone = true;
      m_log.push_back("script-done");
      m_cv.notify_all();
      return;
    }
    next = m_script.front();
    m_script.pop_front();
  }
  RangeQueue q(next);
  pipe->ChangeRanges(&q);
}

void SinkFake::OnCreatePipe(IDataPipe* pipe) { Record("create", pipe); }
void SinkFake::OnOpen(IDataPipe* pipe) {
  Record("open", pipe);
  Assign(pipe);
}
void SinkFake::OnFailed(IDataPipe* pipe, int32_t code) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    if (m_failCode == 0) m_failCode = code;
  }
  Record("failed:" + std::to_string(code), pipe);
}
void SinkFake::OnFileNotExist(IDataPipe* pipe) { Record("notexist", pipe); }
void SinkFake::OnRecvData(IDataPipe* pipe, const range&) {
  std::function<void(const std::string&, IDataPipe*)> hook;
  {
    std::lock_guard<std::mutex> lk(m_lock);
    hook = m_hook;
  }
  if (hook) hook("recv", pipe);
}
void SinkFake::OnAllDataRecved(IDataPipe* pipe, const range& block) {
  Record("all:" + std::to_string(block.pos) + "+" + std::to_string(block.length), pipe);
  Assign(pipe);
}
void SinkFake::OnDispatch(IDataPipe* pipe) {
  Record("dispatch", pipe);
  Assign(pipe);
}
void SinkFake::OnHttpGetHeader(HttpResource*, int32_t status, int32_t error, RCPtr<HttpResponseHeader>, uint64_t) {
  {
    std::lock_guard<std::mutex> lk(m_lock);
    m_statuses.push_back(status);
    m_errors.push_back(error);
  }
  Record("head:" + std::to_string(status) + "/" + std::to_string(error), nullptr);
}
void SinkFake::OnOriginPipeConnState(bool) {}
void SinkFake::OnFirstPipeGetResInfo(IResource*, bool sizeKnown, uint64_t size, bool sizeFromEnd) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (m_sizeSeen) return;
  m_sizeSeen = true;
  m_sizeKnown = sizeKnown;
  m_size = size;
  m_sizeFromEnd = sizeFromEnd;
}
void SinkFake::AbandonResourceExpectOrigin() {
  std::lock_guard<std::mutex> lk(m_lock);
  ++m_abandons;
}
void SinkFake::ResetFilesizeByCompress(uint64_t size) {
  std::lock_guard<std::mutex> lk(m_lock);
  m_compressedSize = size;
}

bool SinkFake::WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int seconds) {
  std::unique_lock<std::mutex> lk(m_lock);
  return m_cv.wait_for(lk, std::chrono::seconds(seconds), [&] { return pred(m_log); });
}

bool SinkFake::WaitForEvent(const std::string& prefix, int seconds) {
  return WaitFor(
      [&](const std::vector<std::string>& log) {
        for (const std::string& e : log)
          if (e.compare(0, prefix.size(), prefix) == 0) return true;
        return false;
      },
      seconds);
}

bool SinkFake::WaitForEnd(int seconds) {
  return WaitFor(
      [](const std::vector<std::string>& log) {
        for (const std::string& e : log)
          if (e.rfind("failed", 0) == 0 || e == "notexist" || e == "script-done") return true;
        return false;
      },
      seconds);
}

std::vector<std::string> SinkFake::Log() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_log;
}
std::set<IResource*> SinkFake::Sources() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_sources;
}
RangeQueue SinkFake::Delivered() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_delivered;
}
uint64_t SinkFake::DeliveredBytes() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_deliveredBytes;
}
uint64_t SinkFake::WrongBytes() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_wrongBytes;
}
int32_t SinkFake::FailCode() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_failCode;
}
std::vector<int32_t> SinkFake::HeadStatuses() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_statuses;
}
std::vector<int32_t> SinkFake::HeadErrors() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_errors;
}
bool SinkFake::SizeKnown(uint64_t* size, bool* fromEnd) {
  std::lock_guard<std::mutex> lk(m_lock);
  if (size) *size = m_size;
  if (fromEnd) *fromEnd = m_sizeFromEnd;
  return m_sizeSeen && m_sizeKnown;
}
uint64_t SinkFake::CompressedSize() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_compressedSize;
}
int SinkFake::Abandons() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_abandons;
}
size_t SinkFake::OutstandingBuffers() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_out.size();
}
std::vector<range> SinkFake::Blocks() {
  std::lock_guard<std::mutex> lk(m_lock);
  return m_blocks;
}

}  // namespace http_fakes

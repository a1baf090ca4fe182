#include "TestPeer.h"

#include <arpa/inet.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/http_sources/http/HttpResourceEvents.h"
#include "engine/http_sources/model/PipeReadLimit.h"
#include "engine/http_sources/model/http_errno.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/IDataMemoryFree.h"

namespace http_fakes {

namespace {

struct Registry {
  std::mutex lock;
  std::set<std::string> liars;
  std::map<std::string, uint64_t> delivered;
};
Registry& Peers() {
  static Registry r;
  return r;
}

// The value of the head's field name (case-insensitive), "" when missing.
std::string Field(const std::string& head, const char* name) {
  const size_t n = std::strlen(name);
  size_t at = head.find("\r\n");
  while (at != std::string::npos && at + 2 < head.size()) {
    const size_t start = at + 2;
    const size_t end = head.find("\r\n", start);
    if (end == std::string::npos) break;
    if (end - start > n && head[start + n] == ':' && strncasecmp(head.c_str() + start, name, n) == 0) {
      size_t v = start + n + 1;
      while (v < end && head[v] == ' ') ++v;
      return head.substr(v, end - v);
    }
    at = end;
  }
  return std::string();
}

}  // namespace

std::string TestPeerFileName(const std::string& gcid) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : gcid) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

std::string TestPeerPath(const std::string& gcid) { return "/" + TestPeerFileName(gcid); }

P2pResource* MakeTestPeer(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
                          IResourceEvents* events) {
  bool lying = false;
  {
    Registry& r = Peers();
    std::lock_guard<std::mutex> lk(r.lock);
    lying = r.liars.count(ResourceBuilder::PeerIdText(record)) != 0;
  }
  return new TestPeer(memory, dataWrite, record, events, lying);
}

void SetLyingTestPeers(const std::set<std::string>& peerIds) {
  Registry& r = Peers();
  std::lock_guard<std::mutex> lk(r.lock);
  r.liars = peerIds;
}

uint64_t TestPeerDelivered(const std::string& peerId) {
  Registry& r = Peers();
  std::lock_guard<std::mutex> lk(r.lock);
  auto it = r.delivered.find(peerId);
  return it == r.delivered.end() ? 0 : it->second;
}

void ResetTestPeers() {
  Registry& r = Peers();
  std::lock_guard<std::mutex> lk(r.lock);
  r.liars.clear();
  r.delivered.clear();
}

// ---- TestPeer ----

TestPeer::TestPeer(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
                   IResourceEvents* events, bool lying)
    : P2pResource(memory, dataWrite, record, events), m_lying(lying) {}

std::string TestPeer::GetResourceId() { return ResourceBuilder::PeerIdText(m_record); }

bool TestPeer::GetResTargetSize(uint64_t& size) {
  size = m_record.fileSize;
  return size != 0;
}

range TestPeer::Offered() const {
  if (m_record.rangeLength != 0) return range(m_record.rangePos, m_record.rangeLength);
  return range(0, m_record.fileSize);
}

bool TestPeer::GetCanDownloadRanges(RangeQueue& out) {
  const range r = Offered();
  if (r.length != 0) out += r;
  return true;
}

void TestPeer::GetTransferInfo(uint64_t* received, uint64_t* other) {
  if (received != nullptr) *received = m_recvBytes;
  if (other != nullptr) *other = 0;
}

std::string TestPeer::FilePath() const {
  return TestPeerPath(std::string(reinterpret_cast<const char*>(m_record.gcid), sizeof(m_record.gcid)));
}

int32_t TestPeer::SubCreateDataPipe(IDataPipe** out, DataPipeContext context) {
  auto* pipe = new TestPeerPipe(this, context.dataMemoryManager, context.dataMemoryFree, context.dataWrite);
  pipe->m_taskId = m_taskId;
  pipe->m_socketValue = m_socketValue;
  pipe->SetResourceId(GetResourceId());
  *out = pipe;
  pipe->PostWyrAsynEvent(new HttpResourceOnCreatePipe(context.pipeEvents, pipe));
  return 0;
}

int32_t TestPeer::SubDeleteDataPipe(IDataPipe* pipe) {
  if (pipe == nullptr) return -1;
  delete static_cast<TestPeerPipe*>(pipe);
  return 0;
}

void TestPeer::OnPipeOpen(TestPeerPipe* pipe) {
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new HttpResourceOnPipeOpen(c->pipeEvents, pipe));
}

void TestPeer::OnPipeData(TestPeerPipe* pipe, char* buffer, const range& r) {
  m_recvBytes += r.length;
  {
    Registry& reg = Peers();
    std::lock_guard<std::mutex> lk(reg.lock);
    reg.delivered[GetResourceId()] += r.length;
  }
  // Counts the speed and takes the buffer whatever happens.
  PostRecvData(pipe, buffer, r.pos, static_cast<uint32_t>(r.length));
}

void TestPeer::OnPipeDone(TestPeerPipe* pipe, const range& covered) {
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new HttpResourceOnAllDataRecved(c->pipeEvents, pipe, covered));
}

void TestPeer::OnPipeFailed(TestPeerPipe* pipe, int32_t code) {
  m_errorCount += 1;
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new HttpResourceOnErrorEvent(c->pipeEvents, pipe, code));
}

void TestPeer::OnPipeNotFound(TestPeerPipe* pipe) {
  if (const DataPipeContext* c = FindPipeContext(pipe))
    pipe->PostWyrAsynEvent(new HttpResourceFileNotExist(c->pipeEvents, pipe));
}

// ---- TestPeerPipe ----

TestPeerPipe::TestPeerPipe(TestPeer* peer, IDataMemoryManager* memory, IDataMemoryFree* memoryFree,
                           IDataManagerWriteData* dataWrite)
    : IDataPipe(memory, memoryFree, dataWrite), m_peer(peer) {
  m_uncompleteRange = range(0, 0);
}

TestPeerPipe::~TestPeerPipe() { DropConnection(); }

void TestPeerPipe::DropConnection() {
  if (m_connection != nullptr) m_connection->Close();  // it deletes itself; no callback follows
  m_connection = nullptr;
}

void TestPeerPipe::Release(char* buffer) {
  if (buffer != nullptr && m_dataMemoryFree != nullptr) m_dataMemoryFree->FreeDataBuffer(buffer);
}

int32_t TestPeerPipe::UncompleteRanges(range* out) {
  if (out != nullptr) *out = m_uncompleteRange;
  return 0;
}

int32_t TestPeerPipe::RecvedRanges(RangeQueue* out) {
  if (out != nullptr) *out = m_recvRanges;
  return 0;
}

RangeQueue TestPeerPipe::GetCanDownloadRange() { return RangeQueue(m_peer->Offered()); }

int32_t TestPeerPipe::GetPipeState() {
  switch (m_state) {
    case State::kCreated: return DPS_CREATED;
    case State::kConnecting: return m_pending ? DPS_DOWNLOADING : DPS_CONNECTING;
    case State::kConnected: return DPS_CONNECTED;
    case State::kSending:
    case State::kHead:
    case State::kBody: return DPS_DOWNLOADING;
    case State::kIdle: return DPS_IDLE;
    case State::kClosed: return DPS_CLOSED;
    case State::kFailed: return DPS_FAILED;
  }
  return DPS_RECONNECTING;
}

int32_t TestPeerPipe::Open() {
  IDataPipe::Open();
  if (m_state != State::kCreated) return HTTP_ERR_BAD_STATE;
  const int32_t rc = Connect();
  if (rc != 0) {
    // The caller deletes a pipe whose open failed: nothing is posted for it.
    m_state = State::kFailed;
    DropConnection();
  }
  return rc;
}

int32_t TestPeerPipe::Connect() {
  const P2P_RESOURCE& record = m_peer->Record();
  m_peerAddress.SetIPv4(record.ip);
  m_connection = new TcpConnection(this, m_dataMemoryManager, m_dataMemoryFree, true);
  int rc = m_connection->Init(m_peerAddress, htons(static_cast<uint16_t>(record.tcpPort)), false,
                              static_cast<int>(m_socketValue), std::string());
  if (rc == 0) rc = m_connection->Connect(kConnectTimeoutMs);
  if (rc != 0) return rc;
  m_state = State::kConnecting;
  return 0;
}

int32_t TestPeerPipe::Close() {
  DropConnection();
  m_pending = false;
  m_state = State::kClosed;
  return 0;
}

void TestPeerPipe::Fail(int32_t code) {
  if (m_state == State::kFailed) return;
  m_state = State::kFailed;
  m_pending = false;
  m_uncompleteRange = range(0, 0);
  DropConnection();
  m_peer->OnPipeFailed(this, code);
}

void TestPeerPipe::HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA*) {
  if (m_state != State::kConnecting) return;
  if (result != 0) {
    m_peer->m_failFlags |= RES_FAIL_CONNECT;
    m_peer->OnConnectFailureDetails(HTTP_ERR_CONNECT_FAILED);
    Fail(HTTP_ERR_CONNECT_FAILED);
    return;
  }
  if (m_pending) {
    m_pending = false;
    SendRequest();
    return;
  }
  m_state = State::kConnected;
  m_peer->OnPipeOpen(this);
}

void TestPeerPipe::OnConnectTimeOut() {
  if (m_state != State::kConnecting) return;
  m_peer->OnConnectFailureDetails(HTTP_ERR_CONNECT_TIMEOUT);
  Fail(HTTP_ERR_CONNECT_TIMEOUT);
}

int32_t TestPeerPipe::ChangeRanges(RangeQueue* ranges) {
  if (ranges == nullptr || ranges->RangeQueueSize() == 0) return -1;
  if (m_state != State::kConnected && m_state != State::kIdle) return -1;
  range r = ranges->Ranges()[0];
  const range offered = m_peer->Offered();
  if (r.length == range::nlength || r.end() > offered.end()) {
    if (r.pos >= offered.end()) return -1;
    r = range::from_to(r.pos, offered.end());
  }
  if (r.length == 0) return -1;
  m_request = r;
  m_uncompleteRange = r;
  if (m_state == State::kConnected && m_connection != nullptr) {
    SendRequest();
    return 0;
  }
  // Every range has a connection of its own: the last one ended with its range.
  m_pending = true;
  const int32_t rc = Connect();
  if (rc != 0) Fail(rc);
  return 0;
}

void TestPeerPipe::SendRequest() {
  char text[512];
  const WYR_IPADDR& a = m_peerAddress;
  const std::string host = IpAddrToString(a) + ":" + std::to_string(m_peer->Record().tcpPort);
  std::snprintf(text, sizeof text,
                "GET %s HTTP/1.1\r\nHost: %s\r\nRange: bytes=%llu-%llu\r\nUser-Agent: fetchwell-test-peer\r\n"
                "Connection: close\r\n\r\n",
                m_peer->FilePath().c_str(), host.c_str(), static_cast<unsigned long long>(m_request.pos),
                static_cast<unsigned long long>(m_request.end() - 1));
  m_head.clear();
  m_state = State::kSending;
  const int rc = m_connection->Send(text, static_cast<uint32_t>(std::strlen(text)), kRecvTimeoutMs);
  if (rc != 0) Fail(rc);
}

void TestPeerPipe::HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA*) {
  if (m_state != State::kSending) return;
  if (result != 0) {
    Fail(result);
    return;
  }
  m_state = State::kHead;
  RecvNext();
}

void TestPeerPipe::OnSendTimeOut() {
  if (m_state == State::kSending) Fail(HTTP_ERR_SEND_TIMEOUT);
}

void TestPeerPipe::RecvNext() {
  uint64_t size = kReadBytes;
  if (m_state == State::kBody) {
    size = std::min<uint64_t>(size, m_uncompleteRange.length);
    const int32_t allowed = LimitedReadSize(size);
    if (allowed > 0) size = std::min<uint64_t>(size, static_cast<uint64_t>(allowed));
  }
  const int rc = m_connection->Recv(static_cast<uint32_t>(size == 0 ? 1 : size), NET_RECV_SOME, kRecvTimeoutMs);
  if (rc != 0) Fail(HTTP_ERR_RECV_FAILED);
}

void TestPeerPipe::HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  char* buffer = nullptr;
  uint32_t n = 0;
  if (result == 0 && data != nullptr && data->_buffer != nullptr) {
    buffer = static_cast<char*>(data->_buffer);
    n = data->_done;
    m_connection->MemDelegated();  // the buffer is ours from here
  }
  if (m_state != State::kHead && m_state != State::kBody) {
    Release(buffer);
    return;
  }
  if (result != 0 || n == 0) {
    Release(buffer);
    Fail(result != 0 && result != WYR_ERR_PEER_CLOSED ? result : HTTP_ERR_RECV_FAILED);
    return;
  }
  if (m_state == State::kHead)
    OnHead(buffer, n);
  else
    OnBody(buffer, n);
}

void TestPeerPipe::OnRecvTimeOut() {
  if (m_state == State::kHead || m_state == State::kBody) Fail(HTTP_ERR_RECV_TIMEOUT);
}

int32_t TestPeerPipe::JudgeHead(const std::string& head, bool* notFound) const {
  *notFound = false;
  int status = 0;
  if (std::sscanf(head.c_str(), "HTTP/1.%*d %d", &status) != 1) return HTTP_ERR_RECV_FAILED;
  if (status == 404) {
    *notFound = true;
    return 0;
  }
  if (status != 206) return status == 200 ? HTTP_ERR_RANGE_MISMATCH : HTTP_ERR_STATUS_BASE + status;
  unsigned long long first = 0, last = 0, total = 0;
  const std::string cr = Field(head, "Content-Range");
  if (std::sscanf(cr.c_str(), "bytes %llu-%llu/%llu", &first, &last, &total) != 3) return HTTP_ERR_RANGE_MISMATCH;
  if (first != m_request.pos || last + 1 != m_request.end() || total != m_peer->Record().fileSize)
    return HTTP_ERR_RANGE_MISMATCH;
  return 0;
}

void TestPeerPipe::OnHead(char* buffer, uint32_t n) {
  const size_t before = m_head.size();
  m_head.append(buffer, n);
  const size_t end = m_head.find("\r\n\r\n");
  if (end == std::string::npos) {
    Release(buffer);
    if (m_head.size() > kMaxHeadBytes)
      Fail(HTTP_ERR_RECV_FAILED);
    else
      RecvNext();
    return;
  }
  // The body bytes that came with the head move to the front of the same buffer.
  const size_t bodyAt = end + 4 - before;
  const uint32_t bodyBytes = static_cast<uint32_t>(n - bodyAt);
  m_head.resize(end + 4);
  bool notFound = false;
  const int32_t rc = JudgeHead(m_head, &notFound);
  if (notFound || rc != 0) {
    Release(buffer);
    if (notFound) {
      m_state = State::kIdle;
      m_uncompleteRange = range(0, 0);
      DropConnection();
      m_peer->OnPipeNotFound(this);
      return;
    }
    Fail(rc);
    return;
  }
  m_state = State::kBody;
  if (bodyBytes == 0) {
    Release(buffer);
    RecvNext();
    return;
  }
  std::memmove(buffer, buffer + bodyAt, bodyBytes);
  OnBody(buffer, bodyBytes);
}

void TestPeerPipe::OnBody(char* buffer, uint32_t n) {
  // Bytes past the asked range are no part of the answer.
  const uint32_t take = static_cast<uint32_t>(std::min<uint64_t>(n, m_uncompleteRange.length));
  if (take == 0) {
    Release(buffer);
  } else {
    if (m_peer->Lying())
      for (uint32_t i = 0; i < take; ++i) buffer[i] = static_cast<char>(~static_cast<unsigned char>(buffer[i]));
    const range block(m_uncompleteRange.pos, take);
    m_recvBytes += take;
    m_recvRanges += block;
    m_speed.add_bytes(take);
    m_uncompleteRange = range(block.end(), m_uncompleteRange.length - take);
    m_peer->OnPipeData(this, buffer, block);
  }
  if (m_uncompleteRange.length == 0) {
    Finish();
    return;
  }
  RecvNext();
}

void TestPeerPipe::Finish() {
  DropConnection();
  m_state = State::kIdle;
  m_peer->OnPipeDone(this, m_request);
}

}  // namespace http_fakes

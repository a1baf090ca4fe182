#include "engine/http_sources/http/HttpDataPipe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "engine/http_sources/http/HttpChunkedDecoder.h"
#include "engine/http_sources/http/HttpResource.h"
#include "engine/http_sources/http/ResourceDnsAdapter.h"
#include "engine/http_sources/model/PipeReadLimit.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/codec/GzipBody.h"
#include "runtime/identity/Setting.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"

namespace {
IPooledConnectionSource* g_pool = nullptr;
// HandleHttpStatus: the resource has already reported the file as missing (a text
// page came instead of it); nothing is left to do.
constexpr int32_t kNotExistReported = -2;

bool WholeFile(const range& r) { return r.pos == 0 && r.length == range::nlength; }

}  // namespace

void HttpDataPipe::SetPooledConnectionSource(IPooledConnectionSource* source) { g_pool = source; }

HttpDataPipe::HttpDataPipe(HttpResource* resource, IDataMemoryManager* memory, IDataMemoryFree* memoryFree,
                           IDataManagerWriteData* dataWrite, ResourceDnsAdapter* dnsAdapter, uint32_t taskId,
                           const std::string& resourceId, uint32_t socketValue)
    : IDataPipe(memory, memoryFree, dataWrite), m_resource(resource), m_stream(resource), m_dnsAdapter(dnsAdapter) {
  m_taskId = taskId;
  m_resourceId = resourceId;
  m_socketValue = socketValue;
  int32_t buffer = static_cast<int32_t>(kDefaultBodyBuffer);
  int32_t most = static_cast<int32_t>(kDefaultBodyBufferMax);
  int32_t piece = static_cast<int32_t>(kDefaultPieceBytes);
  if (Setting* settings = Setting::GetInstance()) {
    settings->GetInt32("P2P", "http_pipe_buffer", buffer, static_cast<int32_t>(kDefaultBodyBuffer));
    settings->GetInt32("P2P", "http_pipe_buffer_max", most, static_cast<int32_t>(kDefaultBodyBufferMax));
    settings->GetInt32("P2P", "http_pipe_piece", piece, static_cast<int32_t>(kDefaultPieceBytes));
  }
  m_pieceBytes = piece > 0 ? static_cast<uint64_t>(piece) : 0;
  uint32_t first = buffer > 0 ? static_cast<uint32_t>(buffer) : kDefaultBodyBuffer;
  m_readSize = PipeReadSize(first, most > 0 ? static_cast<uint32_t>(most) : first);
  m_connection = NewConnection();
}

HttpDataPipe::~HttpDataPipe() {
  if (m_dnsAdapter != nullptr) m_dnsAdapter->Detach(this);
  if (m_state != HDPS_CLOSED) Close();
}

TcpConnection* HttpDataPipe::NewConnection() {
  if (m_usePooledConnection && g_pool != nullptr)
    return g_pool->MakeConnection(this, m_dataMemoryManager, m_dataMemoryFree, true, m_serial);
  return new TcpConnection(this, m_dataMemoryManager, m_dataMemoryFree, true);
}

void HttpDataPipe::DropConnection() {
  if (m_connection != nullptr) m_connection->Close();  // it deletes itself; no callback follows
  m_connection = nullptr;
  m_requestsOnConnection = 0;
}

void HttpDataPipe::selectTcpConnection(bool pooled) {
  if (pooled == m_usePooledConnection) return;
  m_usePooledConnection = pooled;
  DropConnection();
  m_connection = NewConnection();
}

void HttpDataPipe::MemDelegated() {
  if (m_connection != nullptr) m_connection->MemDelegated();
}

void HttpDataPipe::ReleaseBuffer(char*& buffer) {
  if (buffer != nullptr && m_dataMemoryFree != nullptr) m_dataMemoryFree->FreeDataBuffer(buffer);
  buffer = nullptr;
}

void HttpDataPipe::ReleaseTransient() {
  ReleaseBuffer(m_prefetchData);
  m_prefetchLength = 0;
  std::vector<char>().swap(m_gzipIn);
  m_gzip = false;
  delete m_chunkedDecoder;
  m_chunkedDecoder = nullptr;
}

void HttpDataPipe::setState(HttpDataPipeState state, int32_t code) {
  if (state != HDPS_FAILED) {
    m_state = state;
    return;
  }
  if (m_state == HDPS_FAILED) return;  // a pipe fails once
  m_state = HDPS_FAILED;
  m_reconnecting = false;  // a reconnect that failed is a failure, not a reconnect
  m_uncompleteRange = range(0, 0);
  ReleaseBuffer(m_prefetchData);
  m_prefetchLength = 0;
  m_prefetchMode = false;
  // Nothing more is read or sent over this connection; closing it now also withdraws a
  // receive left outstanding by its time-out.
  DropConnection();
  m_resource->OnError(this, code);
}

int32_t HttpDataPipe::UncompleteRanges(range* out) {
  if (out != nullptr) *out = m_uncompleteRange;
  return 0;
}

int32_t HttpDataPipe::RecvedRanges(RangeQueue* out) {
  if (out != nullptr) *out = m_recvRanges;
  return 0;
}

int32_t HttpDataPipe::GetPipeType() { return PIPE_TYPE_HTTP; }

int32_t HttpDataPipe::GetPipeState() {
  if (m_reconnecting) return DPS_RECONNECTING;
  switch (m_state) {
    case HDPS_CREATED: return DPS_CREATED;
    case HDPS_RESOLVING:
    case HDPS_CONNECTING: return DPS_CONNECTING;
    case HDPS_CONNECTED: return DPS_CONNECTED;
    case HDPS_REQUEST_SENT:
    case HDPS_RECV_HEAD:
    case HDPS_RECV_BODY:
    case HDPS_CONTINUE_PREFETCH: return DPS_DOWNLOADING;
    case HDPS_IDLE: return DPS_IDLE;
    case HDPS_CLOSED: return DPS_CLOSED;
    case HDPS_FAILED: return DPS_FAILED;
  }
  return DPS_RECONNECTING;
}

int32_t HttpDataPipe::Open() {
  IDataPipe::Open();
  if (m_dnsAdapter == nullptr) {
    Fail(-1);
    return -1;
  }
  setState(HDPS_RESOLVING);
  int32_t rc = m_dnsAdapter->QueryIpAddress(this);
  if (rc == 0 || rc == 1) return 0;  // 1: a literal address, answered (and connecting) already
  Fail(rc);
  return rc;
}

int32_t HttpDataPipe::Close() {
  ReleaseTransient();
  DropConnection();
  // What was asked for over the connection is gone with it.
  m_nextPiece = range(0, 0);
  m_nextPieceSending = false;
  m_prefetchMode = false;
  m_keepAlive = true;
  m_reconnecting = false;
  m_stream.Reset();
  m_state = HDPS_CLOSED;
  return 0;
}

void HttpDataPipe::Reconnect() {
  Close();
  m_reconnecting = true;
  m_connection = NewConnection();
  reqConnect();
}

void HttpDataPipe::OnDnsParseFinsh(int32_t result, const WYR_IPADDR& address) {
  if (m_state != HDPS_RESOLVING) return;
  if (result != 0) {
    m_resource->OnDnsParseError();
    Fail(result);
    return;
  }
  m_resource->ReportOriginResourceServerIpAddress(address);
  Uri uri;
  m_resource->GetRequestUri(uri);
  m_serverPort = htons(static_cast<uint16_t>(uri.port));
  m_serverAddress = address;
  if (m_connection == nullptr) m_connection = NewConnection();
  reqConnect();
}

void HttpDataPipe::reqConnect() {
  Uri uri;
  m_resource->GetRequestUri(uri);
  bool tls = false;
  if (uri.schema_type() == SCHEMA_HTTP) {
    m_connectTimeout = std::max(m_connectTimeout, kDefaultConnectTimeoutMs);
  } else if (uri.schema_type() == SCHEMA_HTTPS) {
    tls = true;
    m_connectTimeout = std::max(m_connectTimeout, kHttpsMinConnectTimeoutMs);
  } else {
    Fail(HTTP_ERR_BAD_SCHEME);
    return;
  }
  if (m_connection == nullptr) m_connection = NewConnection();
  // The certificate is checked against the host as the URL names it.
  std::string host = uri.host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  int rc = m_connection->Init(m_serverAddress, m_serverPort, tls, static_cast<int>(m_socketValue), host);
  if (rc == 0) rc = m_connection->Connect(m_connectTimeout);
  if (rc != 0) {
    Fail(rc);
    return;
  }
  m_resource->ReportOriginResourceConnectTotalCount(m_serverAddress);
  m_peerAddress = m_serverAddress;
  m_connectStart = SourceNowMs();
  setState(HDPS_CONNECTING);
}

void HttpDataPipe::HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA*) { OnConnectResult(result); }
void HttpDataPipe::OnConnectTimeOut() { OnConnectResult(HTTP_ERR_CONNECT_TIMEOUT); }

void HttpDataPipe::OnConnectResult(int32_t result) {
  if (IsFailed()) return;
  if (m_state != HDPS_CONNECTING) {
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  if (result != 0) {
    m_resource->ReportOriginResourceConnectFailCount(m_peerAddress);
    m_resource->OnConnectFailure(this, result == HTTP_ERR_CONNECT_TIMEOUT ? HTTP_ERR_CONNECT_TIMEOUT : HTTP_ERR_CONNECT_FAILED);
    Fail(result);
    return;
  }
  setState(HDPS_CONNECTED);
  m_resource->OnConnectTimeMs(SourceNowMs() - m_connectStart);
  m_connectStart = 0;
  m_resource->ReportOriginResourceConnectSuccessCount(m_peerAddress);
  if (m_reconnecting) {
    respRange(m_requestRange);
    return;
  }
  m_resource->OnConnectSuccess(this);
}

int32_t HttpDataPipe::ChangeRanges(RangeQueue* ranges) {
  if (ranges == nullptr || ranges->RangeQueueSize() == 0) return -1;
  respRange(ranges->Ranges()[0]);
  return 0;
}

void HttpDataPipe::respRange(const range& r) {
  if (IsFailed()) return;
  if (m_state != HDPS_IDLE && m_state != HDPS_CONNECTED) {
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  if (respRangeForPrefetch(r)) return;
  m_stream.Reset();
  m_requestRange = r;
  m_uncompleteRange = r;
  m_pieces = AsksInPieces(r);
  m_rangeEnd = m_pieces ? r.end() : 0;
  m_nextPiece = range(0, 0);
  m_nextPieceSending = false;
  m_piece = m_pieces ? PieceFrom(r.pos) : r;
  if (m_state == HDPS_CONNECTED || m_keepAlive) {
    reqSend();
    return;
  }
  Reconnect();
}

bool HttpDataPipe::respRangeForPrefetch(const range& r) {
  if (!m_prefetchMode) {
    if (r.pos == 0 && r.length == 0) m_prefetchMode = true;
    return false;
  }
  m_prefetchMode = false;
  if (WholeFile(r) && m_stream.HasResponseHeader()) {
    // The response already under way covers the whole file: go on reading it.
    m_requestRange = r;
    m_uncompleteRange = r;
    m_stream.SetRequestRange(r);
    setState(HDPS_CONTINUE_PREFETCH);
    char* data = m_prefetchData;
    uint32_t n = m_prefetchLength;
    m_prefetchData = nullptr;
    m_prefetchLength = 0;
    if (data != nullptr && n != 0)
      HandleRecvBody(data, n);
    else
      reqRecvBody();
    return true;
  }
  ReleaseBuffer(m_prefetchData);
  m_prefetchLength = 0;
  m_requestRange = r;
  m_uncompleteRange = r;
  Reconnect();
  return true;
}

void HttpDataPipe::reqSend() {
  std::string text;
  for (;;) {
    int32_t rc = m_stream.CreateRequestHeader(m_pieces ? m_piece : m_requestRange, text);
    if (rc == 0) break;
    // This encoding of the path (or a header) cannot go on the wire; nothing was sent.
    m_resource->NotifyEncodeFail(m_stream.EncodeIndex(), rc);
    if (!m_resource->HasEncodePathToTry()) {
      Fail(rc);
      return;
    }
  }
  if (m_connection == nullptr) {
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  int rc = m_connection->Send(text.data(), static_cast<uint32_t>(text.size()), m_recvTimeout);
  if (rc != 0) {
    Fail(rc);
    return;
  }
  ++m_requestsOnConnection;
  ++m_requestsSent;
  setState(HDPS_REQUEST_SENT);
}

bool HttpDataPipe::AsksInPieces(const range& r) const {
  if (m_pieceBytes == 0 || m_prefetchMode || m_usePooledConnection || m_resource == nullptr)
    return false;
  if (WholeFile(r) || r.length == range::nlength || r.end() == range::nlength ||
      r.length < m_pieceBytes + m_pieceBytes / 2)
    return false;
  if (!m_resource->IsSupportRange())
    return false;
  // A request written while an answer is read: only where the two do not share a TLS
  // session.
  Uri uri;
  m_resource->GetRequestUri(uri);
  return uri.schema_type() == SCHEMA_HTTP;
}

range HttpDataPipe::PieceFrom(uint64_t pos) const {
  const uint64_t left = m_rangeEnd > pos ? m_rangeEnd - pos : 0;
  return range(pos, left <= m_pieceBytes + m_pieceBytes / 2 ? left : m_pieceBytes);
}

void HttpDataPipe::SendNextPiece() {
  if (!m_pieces || !m_nextPiece.empty() || m_nextPieceSending || !m_keepAlive || m_chunked || m_gzip ||
      m_closeDelimited || m_connection == nullptr || m_connection->IsTls() ||
      m_stream.GetResponseHeader()->StatusCode() != 206 || m_piece.end() >= m_rangeEnd)
    return;
  const range next = PieceFrom(m_piece.end());
  // Built apart: the stream still accounts the answer under way.
  HttpStream builder(m_resource);
  std::string text;
  if (builder.CreateRequestHeader(next, text) != 0)
    return;  // asked in turn, where a refused encoding is handled
  if (m_connection->Send(text.data(), static_cast<uint32_t>(text.size()), m_recvTimeout) != 0)
    return;
  m_nextPiece = next;
  m_nextPieceSending = true;
  ++m_requestsOnConnection;
  ++m_requestsSent;
}

bool HttpDataPipe::ContinueWithNextPiece() {
  if (!m_pieces || m_piece.end() >= m_rangeEnd || m_gzip || m_chunked || m_closeDelimited ||
      m_connection == nullptr || m_connection->RecvMsgId() != 0 || !m_stream.IsDataAllRecved())
    return false;
  const uint64_t next = m_piece.end();
  m_requestRange = range::from_to(next, m_rangeEnd);
  m_stream.Reset();
  if (!m_nextPiece.empty() && m_keepAlive) {
    // Its request went out with the head of the answer just ended.
    m_piece = m_nextPiece;
    m_nextPiece = range(0, 0);
    m_stream.SetRequestRange(m_piece);
    m_headDeadline = SourceNowMs() + m_recvTimeout;
    reqRecvHead();
    return true;
  }
  if (!m_keepAlive) {
    Reconnect();  // asks for the rest of the range from next on
    return true;
  }
  m_nextPiece = range(0, 0);
  m_piece = PieceFrom(next);
  reqSend();
  return true;
}

bool HttpDataPipe::RequestedEnd(uint64_t* end) {
  if (!m_pieces || (m_state != HDPS_REQUEST_SENT && m_state != HDPS_RECV_HEAD && m_state != HDPS_RECV_BODY))
    return false;
  if (end != nullptr) *end = !m_nextPiece.empty() ? m_nextPiece.end() : m_piece.end();
  return true;
}

bool HttpDataPipe::TrimRangeEnd(uint64_t end) {
  uint64_t requested = 0;
  if (!RequestedEnd(&requested) || end < requested || end >= m_rangeEnd || end <= m_uncompleteRange.pos)
    return false;
  m_rangeEnd = end;
  m_requestRange = range::from_to(m_requestRange.pos, end);
  m_uncompleteRange = range::from_to(m_uncompleteRange.pos, end);
  return true;
}

void HttpDataPipe::HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA*) {
  if (IsFailed()) return;
  if (m_nextPieceSending) {
    // The next piece's request, sent while an answer is read: nothing to do but wait.
    m_nextPieceSending = false;
    if (result != 0) Fail(result);
    return;
  }
  if (m_state != HDPS_REQUEST_SENT) {
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  if (result != 0) {
    Fail(result);
    return;
  }
  m_headDeadline = SourceNowMs() + m_recvTimeout;
  reqRecvHead();
}

void HttpDataPipe::OnSendTimeOut() {
  if (IsFailed()) return;
  if (m_nextPieceSending) {
    Fail(HTTP_ERR_SEND_TIMEOUT);
    return;
  }
  if (m_state != HDPS_REQUEST_SENT) {
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  m_resource->NotifyEncodeFail(m_stream.EncodeIndex(), HTTP_ERR_SEND_TIMEOUT);
  if (m_resource->HasEncodePathToTry()) {
    Reconnect();
    return;
  }
  Fail(HTTP_ERR_SEND_TIMEOUT);
}

void HttpDataPipe::reqRecvHead() {
  // The time-out covers the whole head, not each read: a server that drips its head a
  // byte at a time must not hold the pipe for ever.
  uint64_t now = SourceNowMs();
  if (now >= m_headDeadline) {
    OnRecvTimeOut();
    return;
  }
  uint64_t left = m_headDeadline - now;
  m_bodyAsked = 0;  // a head read says nothing about the body's pace
  int rc = m_connection != nullptr ? m_connection->Recv(kHeadRecvBytes, NET_RECV_SOME, static_cast<uint32_t>(left))
                                   : HTTP_ERR_BAD_STATE;
  if (rc != 0) {
    Fail(rc);
    return;
  }
  setState(HDPS_RECV_HEAD);
}

uint32_t HttpDataPipe::BodyBufferSize() {
  uint64_t size = m_readSize.Next();
  if (m_chunkedDecoder != nullptr && m_chunkedDecoder->ChunkRemaining() > 0) {
    size = std::min<uint64_t>(size, static_cast<uint64_t>(m_chunkedDecoder->ChunkRemaining()) + 7);
  } else if (!m_chunked) {
    range left = m_stream.GetUncompleteRange();
    if (left.length != 0 && left.length != range::nlength) size = std::min<uint64_t>(size, left.length);
  }
  int32_t allowed = LimitedReadSize(size);
  if (allowed > 0) size = std::min<uint64_t>(size, static_cast<uint64_t>(allowed));
  return static_cast<uint32_t>(size == 0 ? 1 : size);
}

uint32_t HttpDataPipe::AheadReadSize() const {
  // Only inside a body of known length that is stored as it comes: a read posted past
  // the body's end would wait for bytes a kept-alive server never sends, or take the
  // next answer's. With the receive in flight, what is asked stays within what is left.
  if (m_chunked || m_gzip || m_closeDelimited || m_prefetchMode || m_connection == nullptr ||
      m_connection->IsTls() || m_connection->HasRecvAhead() || m_connection->RecvMsgId() == 0)
    return 0;
  const range left = m_stream.GetUncompleteRange();
  if (left.length == range::nlength || left.length <= m_bodyAsked)
    return 0;
  const uint64_t size = std::min<uint64_t>(m_readSize.Next(), left.length - m_bodyAsked);
  // Under the download limit every read waits for its share: no second one then.
  const int32_t allowed = LimitedReadSize(size);
  if (allowed > 0 && static_cast<uint64_t>(allowed) < size) return 0;
  return static_cast<uint32_t>(size);
}

void HttpDataPipe::reqRecvBody() {
  if (m_connection == nullptr) {
    Fail(HTTP_ERR_RECV_FAILED);
    return;
  }
  if (m_connection->RecvMsgId() == 0) {
    uint32_t asked = BodyBufferSize();
    if (m_connection->Recv(asked, NET_RECV_SOME, m_recvTimeout) != 0) {
      Fail(HTTP_ERR_RECV_FAILED);
      return;
    }
    m_bodyAsked = asked;
  }
  // A second read posted behind the first: the socket is read on while this thread
  // handles the first one's bytes. Without memory for it, one read is enough.
  if (uint32_t ahead = AheadReadSize())
    if (m_connection->RecvAhead(ahead, NET_RECV_SOME) == 0) m_bodyAsked += ahead;
}

void HttpDataPipe::HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  char* buffer = nullptr;
  uint32_t n = 0;
  if (result == 0 && data != nullptr && data->_buffer != nullptr) {
    // The buffer is ours from here: handed on to the data path or released.
    buffer = static_cast<char*>(data->_buffer);
    n = data->_done;
    MemDelegated();
    if (m_bodyAsked != 0) m_readSize.Observe(data->_length, n);
  }
  // What the reads still in flight asked for (a read posted ahead may be one).
  m_bodyAsked = data != nullptr && m_connection != nullptr && m_connection->RecvMsgId() != 0 &&
                        m_bodyAsked > data->_length
                    ? m_bodyAsked - data->_length
                    : 0;
  OnRecvResult(result, buffer, n);
}

void HttpDataPipe::OnRecvTimeOut() { OnRecvResult(HTTP_ERR_RECV_TIMEOUT, nullptr, 0); }

void HttpDataPipe::OnRecvResult(int32_t result, char* buffer, uint32_t n) {
  if (IsFailed()) {
    ReleaseBuffer(buffer);
    return;
  }
  if (m_state != HDPS_RECV_HEAD && m_state != HDPS_RECV_BODY && m_state != HDPS_CONTINUE_PREFETCH) {
    ReleaseBuffer(buffer);
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  if (result == 0 && n == 0) {
    ReleaseBuffer(buffer);
    result = HTTP_ERR_RECV_FAILED;
  }
  if (result == 0) {
    if (m_state == HDPS_RECV_HEAD) {
      int32_t rc = handleHead(buffer, n);
      if (rc != 0) Fail(rc);
    } else {
      HandleRecvBody(buffer, n);
    }
    return;
  }
  if (result == HTTP_ERR_RECV_TIMEOUT && m_state == HDPS_RECV_HEAD) {
    m_resource->NotifyEncodeFail(m_stream.EncodeIndex(), HTTP_ERR_RECV_TIMEOUT);
    if (m_resource->HasEncodePathToTry()) {
      Reconnect();
      return;
    }
    Fail(HTTP_ERR_RECV_TIMEOUT);
    return;
  }
  if (m_state == HDPS_RECV_HEAD && m_stream.BufferedHeadBytes() == 0 && m_requestsOnConnection > 1 &&
      !m_staleRetried && (result == WYR_ERR_PEER_CLOSED || result == WYR_ERR_SOCKET)) {
    // A kept-alive connection the server closed while it was idle dies before a byte
    // of the answer: the request goes again, once, on a new connection.
    m_staleRetried = true;
    Reconnect();
    return;
  }
  if (result == WYR_ERR_PEER_CLOSED && m_state != HDPS_RECV_HEAD && m_closeDelimited) {
    // A body without length or chunking ends when the server closes cleanly: the size
    // is what came. Any other body cut short by a close fails (what came stays).
    m_keepAlive = false;
    FinishResponse(true);
    return;
  }
  Fail(result);
}

int32_t HttpDataPipe::handleHead(char* buffer, uint32_t n) {
  m_gzip = false;
  char* bodyStart = nullptr;
  int32_t rc = m_stream.RecvHeaderData(buffer, n, &bodyStart);
  if (rc == HTTP_ERR_HEAD_INCOMPLETE) {
    ReleaseBuffer(buffer);
    reqRecvHead();
    return 0;
  }
  if (rc != 0) {
    ReleaseBuffer(buffer);
    return rc;
  }
  // The body bytes that came with the head move to the front of the same buffer.
  uint32_t bodyBytes = bodyStart != nullptr ? static_cast<uint32_t>(buffer + n - bodyStart) : 0;
  if (bodyBytes != 0)
    std::memmove(buffer, bodyStart, bodyBytes);
  else
    ReleaseBuffer(buffer);
  setState(HDPS_RECV_BODY);
  m_reconnecting = false;
  m_staleRetried = false;
  if (m_stream.GetResponseHeader()->HasBadContentLength()) {
    // Reading on would take whatever follows for the body, or wait for a close that a
    // keep-alive server never sends.
    ReleaseBuffer(buffer);
    return HTTP_ERR_BAD_CONTENT_LENGTH;
  }
  int32_t s = HandleHttpStatus();
  if (s != 0) {
    ReleaseBuffer(buffer);
    RCPtr<HttpResponseHeader> head = m_stream.GetResponseHeader();
    switch (s) {
      case HTTP_ERR_REDIRECT_PERMANENT:
      case HTTP_ERR_REDIRECT_TEMPORARY:
        DoRedirect(head->Location());
        return 0;
      case HTTP_ERR_TRY_NEXT_ENCODING:
        Reconnect();
        return 0;
      case HTTP_ERR_FILE_NOT_EXIST:
        m_resource->OnResourceNotExist(this);
        return 0;
      case kNotExistReported:
        return 0;
      case HTTP_ERR_EMPTY_BODY:
        // An empty body completes at once; the pipe is idle for its next range.
        if (bodyBytes != 0) m_keepAlive = false;
        setState(HDPS_IDLE);
        m_resource->OnAllDataRecved(this, range(0, 0), false);
        return 0;
      default:
        return s;
    }
  }
  if (m_prefetchMode) {
    m_prefetchData = bodyBytes != 0 ? buffer : nullptr;
    m_prefetchLength = bodyBytes;
    setState(HDPS_IDLE);
    m_resource->OnAllDataRecved(this, range(0, 0), false);
    return 0;
  }
  SendNextPiece();
  if (bodyBytes != 0)
    HandleRecvBody(buffer, bodyBytes);
  else
    reqRecvBody();
  return 0;
}

int32_t HttpDataPipe::HandleHttpStatus() {
  RCPtr<HttpResponseHeader> head = m_stream.GetResponseHeader();
  int32_t status = head->StatusCode();
  RangeSupportStatus rss = m_stream.GetRangeSupportStatus();
  setState(HDPS_RECV_BODY);
  m_resource->OnGetCookies(head->CookieSet());
  m_keepAlive = head->SupportKeepAlive();
  m_coding = head->ContentCoding();
  m_gzip = m_coding == HttpContentCoding::kGzip || m_coding == HttpContentCoding::kDeflate;
  m_chunked = head->IsChunked();
  m_closeDelimited = false;

  int32_t e = 0;
  bool hasLength = false;
  uint64_t length = 0;
  bool encodeFail = false;
  switch (status) {
    case 300:
    case 301:
    case 303:
      e = HTTP_ERR_REDIRECT_PERMANENT;
      break;
    case 302:
    case 307:
      e = HTTP_ERR_REDIRECT_TEMPORARY;
      break;
    case 304:
      e = HTTP_ERR_NOT_MODIFIED;
      break;
    case 200:
      if (rss == RSS_RANGE_MATCHED) {
        Fail(HTTP_ERR_RANGE_MISMATCH);
        e = HTTP_ERR_RANGE_MISMATCH;
      } else if (rss == RSS_RANGE_MISMATCHED) {
        m_resource->OnGetResourceSupportRangeStatus(RSS_RANGE_MISMATCHED);
        e = HTTP_ERR_RANGE_MISMATCH;
      } else {
        e = m_resource->OnGetResourceSupportRangeStatus(rss);
      }
      if (head->HasContentLength()) {
        hasLength = true;
        length = static_cast<uint64_t>(head->ContentLength());
      }
      break;
    case 206:
      if (rss == RSS_RANGE_MISMATCHED) {
        m_resource->OnGetResourceSupportRangeStatus(RSS_RANGE_MISMATCHED);
        e = HTTP_ERR_RANGE_MISMATCH;
      } else {
        if (rss != RSS_UNKNOWN) e = m_resource->OnGetResourceSupportRangeStatus(rss);
        // A 206 must cover exactly what was asked, within its total.
        if (e == 0 && m_stream.CheckPartialContent() != 0) e = HTTP_ERR_RANGE_MISMATCH;
      }
      if (head->HasEntityLength() && head->EntityLength() > 0) {
        hasLength = true;
        length = static_cast<uint64_t>(head->EntityLength());
      }
      break;
    case 401:
    case 403:
    case 404:
      e = HTTP_ERR_FILE_NOT_EXIST;
      m_authFailed = true;
      encodeFail = true;
      break;
    case 407:
      e = HTTP_ERR_PROXY_AUTH;
      encodeFail = true;
      break;
    default:
      e = HTTP_ERR_STATUS_BASE + status;
      encodeFail = true;
      break;
  }

  // A body in a coding the pipe cannot undo would be stored as the file: refused.
  if (e == 0 && (status == 200 || status == 206) && m_coding == HttpContentCoding::kOther)
    e = HTTP_ERR_UNSUPPORTED_CODING;

  int32_t s = e;
  int16_t index = m_stream.EncodeIndex();
  if (encodeFail) {
    m_resource->NotifyEncodeFail(index, e);
    if (m_resource->HasEncodePathToTry())
      s = HTTP_ERR_TRY_NEXT_ENCODING;
    else
      s = m_authFailed ? HTTP_ERR_FILE_NOT_EXIST : e;
  } else {
    m_resource->NotifyEncodeOk(index);
  }

  if (s != 0) {
    m_resource->OnRecvHttpHeader(this, status, e, -1, head);
    return s;
  }
  // A body that is decoded has the length it decodes to, known only at its end; the
  // length on the wire bounds the encoded bytes alone.
  const bool decode = m_gzip && !m_resource->NotifyGzipCompress() && WillDecodeBody();
  int64_t size = hasLength && !m_chunked && !decode ? static_cast<int64_t>(length) : -1;
  s = m_resource->OnRecvHttpHeader(this, status, 0, size, head);
  if (s == HTTP_ERR_FILE_NOT_EXIST) return kNotExistReported;  // reported once, by the resource
  if (s != 0) return s;

  if (status == 200 && head->HasContentLength() && head->ContentLength() == 0 && !m_chunked)
    return HTTP_ERR_EMPTY_BODY;
  if (m_gzip) {
    s = JudgeGzip(decode);
    if (s != 0) return s;
  }
  // A whole file sent without length or chunking ends when the server closes.
  m_closeDelimited = !m_chunked && m_stream.ExpectedBodyLength() == range::nlength;
  if (m_closeDelimited) m_keepAlive = false;
  // An open range learns its end from the answer, unless the answer is decoded.
  if (m_stream.ExpectedBodyLength() != range::nlength && !m_gzip && !m_pieces)
    m_uncompleteRange = range(m_requestRange.pos, m_stream.ExpectedBodyLength());
  return 0;
}

bool HttpDataPipe::WillDecodeBody() const {
  RCPtr<HttpResponseHeader> head = m_stream.GetResponseHeader();
  bool smallOrUnknown = !head->HasContentLength() || static_cast<uint64_t>(head->ContentLength()) < kGzipInMax;
  return WholeFile(m_stream.RequestRange()) && head->StatusCode() == 200 && !m_prefetchMode && smallOrUnknown &&
         m_resource->m_comeFrom == RCF_ORIGIN;
}

int32_t HttpDataPipe::JudgeGzip(bool decode) {
  RCPtr<HttpResponseHeader> head = m_stream.GetResponseHeader();
  if (m_resource->NotifyGzipCompress()) {
    m_gzip = false;  // this kind decodes its bodies itself
    return 0;
  }
  const range& r = m_stream.RequestRange();
  if (WholeFile(r) && head->StatusCode() == 200 && !m_prefetchMode) {
    if (decode && m_resource->AbandonResourceExpectOrigin()) return 0;  // decoded once complete
    if (m_resource->m_comeFrom == RCF_ORIGIN) {
      // A large labelled body of the origin is the file as stored (a .gz the server
      // labels): taken as sent.
      m_gzip = false;
      return 0;
    }
  }
  // Any other labelled response is taken as sent, never decoded, only when what it
  // covers agrees with the request and with the size known so far.
  m_gzip = false;
  uint64_t known = 0;
  bool sizeKnown = m_resource->GetResTargetSize(known);
  if (head->StatusCode() == 206) {
    if (m_stream.CheckPartialContent() != 0) return HTTP_ERR_GZIP_REFUSED;
    int64_t total = head->EntityLength();
    if (total <= 0 || (sizeKnown && static_cast<uint64_t>(total) != known)) return HTTP_ERR_GZIP_REFUSED;
    return 0;
  }
  if (!WholeFile(r) || m_prefetchMode) return HTTP_ERR_GZIP_REFUSED;
  if (!head->HasContentLength() || m_chunked) return HTTP_ERR_GZIP_REFUSED;
  if (sizeKnown && static_cast<uint64_t>(head->ContentLength()) != known) return HTTP_ERR_GZIP_REFUSED;
  return 0;
}

void HttpDataPipe::HandleRecvBody(char* buffer, uint32_t n) {
  uint32_t dataBytes = n;
  if (m_chunked) {
    if (m_chunkedDecoder == nullptr) m_chunkedDecoder = new HttpChunkedDecoder();
    int32_t k = m_chunkedDecoder->FilterBuf(buffer, static_cast<int32_t>(n));
    if (k < 0) {
      // Malformed coding: nothing of this read is delivered and the pipe fails.
      ReleaseBuffer(buffer);
      Fail(-k);
      return;
    }
    dataBytes = static_cast<uint32_t>(k);
    if (m_chunkedDecoder->BytesAfterEnd() > 0) m_keepAlive = false;
  }
  if (dataBytes == 0) {
    ReleaseBuffer(buffer);
  } else {
    range r;
    if (m_stream.RecvData(dataBytes, r) == HTTP_ERR_BODY_PAST_RANGE) m_keepAlive = false;  // the rest is no reply of ours
    if (r.length == 0)
      ReleaseBuffer(buffer);
    else if (m_gzip)
      OnRecvUncompressData(buffer, r);
    else
      DeliverBlock(buffer, r);
    if (IsFailed()) return;
  }
  bool chunkEnd = m_chunkedDecoder != nullptr && m_chunkedDecoder->IsDone();
  if (m_stream.IsDataAllRecved() || chunkEnd) {
    FinishResponse(chunkEnd && WholeFile(m_stream.RequestRange()));
    return;
  }
  reqRecvBody();
}

void HttpDataPipe::DeliverBlock(char* buffer, const range& r) {
  range block = r;
  m_resource->OnRecvData(this, buffer, &block);
  m_speed.add_bytes(static_cast<uint32_t>(r.length));
  m_recvBytes += r.length;
  m_recvRanges += r;
  uint64_t end = m_uncompleteRange.end();
  uint64_t from = std::min(std::max(r.end(), m_uncompleteRange.pos), end);
  m_uncompleteRange = m_uncompleteRange.length == 0 ? m_uncompleteRange : range::from_to(from, end);
}

void HttpDataPipe::OnRecvUncompressData(char* buffer, const range& r) {
  if (m_gzipIn.size() + r.length > kGzipInMax) {
    // Too big to decode: what was gathered and this block go on as sent, from offset 0.
    uint64_t total = m_gzipIn.size() + r.length;
    char* out = nullptr;
    if (m_dataMemoryManager == nullptr ||
        m_dataMemoryManager->AllocDataBuffer(&out, static_cast<uint32_t>(total), 1, __FILE__, __LINE__) != 0 ||
        out == nullptr) {
      ReleaseBuffer(buffer);
      Fail(WYR_ERR_NO_MEMORY);
      return;
    }
    if (!m_gzipIn.empty()) std::memcpy(out, m_gzipIn.data(), m_gzipIn.size());
    std::memcpy(out + m_gzipIn.size(), buffer, r.length);
    ReleaseBuffer(buffer);
    std::vector<char>().swap(m_gzipIn);
    m_gzip = false;
    DeliverBlock(out, range(0, total));
    return;
  }
  m_gzipIn.insert(m_gzipIn.end(), buffer, buffer + r.length);
  ReleaseBuffer(buffer);
}

uint64_t HttpDataPipe::GzipUncompress() {
  m_gzip = false;
  char* out = nullptr;
  if (m_dataMemoryManager == nullptr ||
      m_dataMemoryManager->AllocDataBuffer(&out, static_cast<uint32_t>(kGzipOutMax + 1), 1, __FILE__, __LINE__) != 0 ||
      out == nullptr) {
    Fail(WYR_ERR_NO_MEMORY);
    return 0;
  }
  uint64_t outLength = kGzipOutMax;
  bool decoded = false;
  if (!m_gzipIn.empty())
    decoded = m_coding == HttpContentCoding::kDeflate
                  ? Gzip::UncompressDeflate(out, outLength, m_gzipIn.data(), m_gzipIn.size())
                  : Gzip::Uncompress(out, outLength, m_gzipIn.data(), m_gzipIn.size());
  if (!decoded) {
    // Not a complete stream of its coding after all: the bytes are stored as they came.
    outLength = m_gzipIn.size();
    if (outLength != 0) std::memcpy(out, m_gzipIn.data(), outLength);
  }
  std::vector<char>().swap(m_gzipIn);
  if (decoded) m_resource->ResetFilesizeByCompress(outLength);
  if (outLength == 0) {
    ReleaseBuffer(out);
    return 0;
  }
  DeliverBlock(out, range(0, outLength));
  return outLength;
}

void HttpDataPipe::FinishResponse(bool sizeFromEnd) {
  if (ContinueWithNextPiece()) return;
  range covered(m_stream.RequestRange().pos, m_stream.RecvBytes());
  if (m_connection != nullptr && m_connection->RecvMsgId() != 0) {
    // A read still in flight at the answer's end (the body ended before its length)
    // would take what comes next for this answer's: the connection goes.
    m_keepAlive = false;
    DropConnection();
  }
  if (m_gzip) {
    uint64_t delivered = GzipUncompress();
    if (IsFailed()) return;
    covered = range(0, delivered);
    sizeFromEnd = true;
  }
  if (m_closeDelimited) DropConnection();
  setState(HDPS_IDLE);
  if (m_usePooledConnection && m_keepAlive && g_pool != nullptr && m_connection != nullptr)
    g_pool->AllDataRecved(m_connection);
  m_resource->OnAllDataRecved(this, covered, sizeFromEnd);
}

void HttpDataPipe::DoRedirect(const std::string& location) {
  Uri base;
  m_resource->GetRequestUri(base);
  Uri target;
  Uri::RedirectTo(base, location, target);
  // A refused target (another scheme, no host, 0.0.0.0) fails the pipe: it is never
  // dialled.
  int32_t rc = m_resource->OnRedirect(this, target);
  if (rc == HTTP_ERR_TOO_MANY_REDIRECTS) {
    // The resource's redirect budget never comes back, so every later pipe would go
    // round the same loop: the file cannot be had here, as after a 404.
    m_resource->OnResourceNotExist(this);
    return;
  }
  if (rc != 0) {
    Fail(rc);
    return;
  }
  Close();
  m_reconnecting = true;
  m_connection = NewConnection();
  setState(HDPS_CREATED);
  Open();
}

void HttpDataPipe::HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) {}

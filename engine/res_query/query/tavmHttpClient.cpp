/*
 * Runs one HTTP exchange as a state machine driven by the connection's callbacks. reqSend stores
 * the request and dials; once it is sent, the head is read in small pieces and passed to ScanHead
 * until its terminator appears. The body is then read into a buffer of the announced length and
 * handed to the listener. Connection errors lead to a new attempt from the start while retries
 * remain, and other errors end in Failed.
 */
#include "engine/res_query/query/tavmHttpClient.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr char kTerminator[] = "\r\n\r\n";
constexpr char kStatusOk[] = "200 OK";
constexpr char kLengthName[] = "Content-Length: ";
constexpr size_t kMaxLengthDigits = 8;

}  // namespace

tavmHttpClient::HeadScan tavmHttpClient::ScanHead(const std::string& text, size_t search_from) {
  HeadScan scan;
  scan.searchFrom = search_from;
  // Too short to search; returning here also keeps the size() - 4 below from wrapping.
  if (text.size() < 5) {
    scan.code = 1;
    return scan;
  }
  const size_t end = text.find(kTerminator, std::min(search_from, text.size()));
  if (end == std::string::npos) {
    if (text.size() > kMaxHead) {
      scan.code = TAVM_HTTP_BAD_STATUS;
      return scan;
    }
    scan.code = 1;
    // Steps back four bytes so that a terminator split over two reads is still found. If 128 bytes
    // end in the first three of its characters, the next search starts at 124 and finds it at 125.
    scan.searchFrom = text.size() - 4;
    return scan;
  }
  const size_t head_length = end + 4;
  if (head_length > kMaxHead + 1) {
    scan.code = TAVM_HTTP_BAD_STATUS;
    return scan;
  }
  // Body bytes that arrived with the head are cut off, so a status or length text inside the body
  // does not count.
  const std::string head = text.substr(0, head_length);
  if (head.find(kStatusOk) == std::string::npos) {
    scan.code = TAVM_HTTP_BAD_STATUS;
    return scan;
  }
  const size_t name = head.find(kLengthName);
  if (name == std::string::npos) {
    scan.code = TAVM_HTTP_NO_LENGTH;
    return scan;
  }
  // sizeof counts the closing zero byte, hence the minus one.
  const size_t value = name + sizeof kLengthName - 1;
  const size_t value_end = head.find_first_of("\r\n", value);
  const std::string digits = head.substr(value, value_end - value);
  // The digit check and the cap of eight keep std::stoul from throwing. 1048576 passes, while
  // 1048577 is stopped by the kMaxBody test below.
  if (digits.empty() || digits.size() > kMaxLengthDigits ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    scan.code = TAVM_HTTP_BAD_LENGTH;
    return scan;
  }
  const unsigned long length = std::stoul(digits);
  if (length > kMaxBody) {
    scan.code = TAVM_HTTP_BAD_LENGTH;
    return scan;
  }
  scan.code = 0;
  scan.headLength = head_length;
  scan.contentLength = static_cast<uint32_t>(length);
  return scan;
}

bool tavmHttpClient::IsUsableHost(const std::string& host, uint16_t port) {
  if (host.empty() || port == 0)
    return false;
  // The explicit length of 5 keeps the NUL in the set; without it the string would end before it.
  return host.find_first_of(std::string("\r\n /\0", 5)) == std::string::npos;
}

tavmHttpClient::tavmHttpClient(uint16_t port, const std::string& host, tavmHubClientHttpEvent* listener,
                               struct ev_loop* loop)
    : m_port(port), m_host(host), m_listener(listener), m_loop(loop) {}

tavmHttpClient::~tavmHttpClient() = default;

int32_t tavmHttpClient::reqSend(const std::string& request) {
  if (!IsUsableHost(m_host, m_port)) {
    m_state = STATE_FAILED;
    return TAVM_HTTP_BAD_HOST;
  }
  // A copy is kept because the connection only borrows the bytes and a retry sends them again.
  m_request = request;
  m_retries = 0;
  return Send();
}

int32_t tavmHttpClient::Send() {
  // The old connection goes first, since it may still hold a pointer into m_recvBuffer or a
  // running watcher.
  m_connection.reset();
  m_recvBuffer.clear();
  m_head.clear();
  m_received = 0;
  m_contentLength = 0;
  m_connection.reset(new (std::nothrow) tavmTcpConnection(this, m_host, m_port, m_loop));
  if (!m_connection) {
    m_state = STATE_FAILED;
    return TAVM_TCP_NO_MEMORY;
  }
  m_state = STATE_SENDING;
  const int32_t rc = m_connection->reqConnect(m_request.data(), static_cast<uint32_t>(m_request.size()));
  // An immediate failure takes the same retry path as a late one. The return value stays
  // TAVM_TCP_OK, and the final failure reaches the listener.
  if (rc != TAVM_TCP_OK)
    OnTcpConnectionError(m_connection.get(), rc);
  return TAVM_TCP_OK;
}

void tavmHttpClient::Failed(int32_t code) {
  m_state = STATE_FAILED;
  m_connection.reset();
  m_listener->OnFailed(this, code);
}

// The connection that called is destroyed here: it touches nothing after the call.
void tavmHttpClient::OnTcpConnectionError(tavmTcpConnection*, int32_t code) {
  // The count is reset only by reqSend, so one request gets at most four attempts, whichever phase
  // each of them fails in.
  if (m_retries < kMaxRetries) {
    ++m_retries;
    Send();
    return;
  }
  Failed(code);
}

void tavmHttpClient::OnTcpConnectionSend(tavmTcpConnection*, uint32_t sent) {
  if (sent != m_request.size())
    return;
  m_recvBuffer.assign(kHeadReadSize, 0);
  m_head.clear();
  m_received = 0;
  m_state = STATE_HEAD;
  if (m_connection->TcpRecvOnce(m_recvBuffer.data(), kHeadReadSize) != TAVM_TCP_OK)
    Failed(TAVM_TCP_NOTHING_PENDING);
}

void tavmHttpClient::OnTcpConnectionRecv(tavmTcpConnection*, uint32_t received) {
  if (m_state == STATE_BODY)
    OnBodyBytes(received);
  else if (m_state == STATE_HEAD)
    OnHeadBytes(received);
}

void tavmHttpClient::OnHeadBytes(uint32_t n) {
  m_head.append(m_recvBuffer.data(), n);
  const HeadScan scan = ScanHead(m_head, m_received);
  if (scan.code == 1) {
    m_received = static_cast<uint32_t>(scan.searchFrom);
    std::fill(m_recvBuffer.begin(), m_recvBuffer.end(), 0);
    if (m_connection->TcpRecvOnce(m_recvBuffer.data(), kHeadReadSize) != TAVM_TCP_OK)
      Failed(TAVM_TCP_NOTHING_PENDING);
    return;
  }
  if (scan.code != 0)
    return Failed(scan.code);
  m_contentLength = scan.contentLength;
  std::vector<char> body;
  try {
    body.assign(m_contentLength, 0);
  } catch (const std::bad_alloc&) {
    return Failed(TAVM_TCP_NO_MEMORY);
  }
  // Bytes beyond the announced length are dropped. With a head of 200 bytes, 256 received and a
  // length of 100, 56 bytes are copied and 44 are still to be read.
  const size_t with_head = std::min<size_t>(m_head.size() - scan.headLength, m_contentLength);
  if (with_head > 0)
    std::memcpy(body.data(), m_head.data() + scan.headLength, with_head);
  m_recvBuffer.swap(body);
  m_received = static_cast<uint32_t>(with_head);
  m_head.clear();
  m_state = STATE_BODY;
  // A length of 0 also ends here, which matters because the connection refuses a receive of size
  // 0.
  if (m_received == m_contentLength) {
    m_received = 0;
    m_listener->OnRecvPackage(this, m_recvBuffer.data(), m_contentLength);
    return;
  }
  if (m_connection->TcpRecvAll(m_recvBuffer.data() + m_received, m_contentLength - m_received) != TAVM_TCP_OK)
    Failed(TAVM_TCP_NOTHING_PENDING);
}

void tavmHttpClient::OnBodyBytes(uint32_t n) {
  m_received += n;
  if (m_received == m_contentLength) {
    m_received = 0;
    m_listener->OnRecvPackage(this, m_recvBuffer.data(), m_contentLength);
    return;
  }
  if (m_connection->TcpRecvAll(m_recvBuffer.data() + m_received, m_contentLength - m_received) != TAVM_TCP_OK)
    Failed(TAVM_TCP_NOTHING_PENDING);
}

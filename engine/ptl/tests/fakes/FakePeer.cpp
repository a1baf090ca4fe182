/*
 * Plays both ends of a length-prefixed binary protocol over loopback TCP, one as a scripted
 * uploader and one as a downloader driven by its caller. The uploader's thread accepts one
 * connection, cuts the stream into commands, records each and lets a handler write what the script
 * asks for; the handler's false result ends the exchange. Test threads share the record, the close
 * flag and the connection's descriptor with that thread under one mutex, and a pipe ends its
 * waits. The downloader collects bytes in a buffer, parses whole commands into a result, and must
 * send its handshake first, which sets the version of its later commands.
 */
#include "FakePeer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

namespace fake_peer {

namespace {

constexpr int kWaitMs = 60000;

void U8(std::vector<uint8_t>& b, uint8_t v) { b.push_back(v); }
void U32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void U64(std::vector<uint8_t>& b, uint64_t v) {
  for (int i = 0; i < 8; ++i)
    b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
uint32_t R32(const uint8_t* p) {
  // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more shifted
  // by 24 would run into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t R64(const uint8_t* p) { return static_cast<uint64_t>(R32(p)) | (static_cast<uint64_t>(R32(p + 4)) << 32); }

// Bytes of v in the fewest bytes (at least one).
uint8_t Fewest(uint64_t v) {
  uint8_t n = 1;
  // Zero still takes one byte, 255 takes one and 256 takes two. The n < 8 test must come first,
  // since a shift of a 64-bit value by 64 is undefined.
  while (n < 8 && (v >> (8 * n)) != 0)
    ++n;
  return n;
}

bool WriteAll(int fd, const std::vector<uint8_t>& b) {
  size_t at = 0;
  while (at < b.size()) {
    // send may take only part of the buffer, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return; SIGPIPE would by default end the whole test process.
    const ssize_t n = send(fd, b.data() + at, b.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads exactly n bytes, waiting at most kWaitMs for each piece; 1 read, 0 the other
// side closed, -1 failed or timed out, -2 asked to stop.
int ReadExact(int fd, int wake, uint8_t* out, size_t n) {
  size_t at = 0;
  while (at < n) {
    pollfd p[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    const int rc = poll(p, 2, kWaitMs);
    if (rc < 0 && errno == EINTR)
      continue;
    if (rc <= 0)
      return -1;
    // The wake pipe is looked at before the data, so a stop wins even while the other side keeps
    // sending.
    if (p[1].revents != 0)
      return -2;
    // A hang-up or socket error also ends the poll; recv then tells them apart, 0 for a close and
    // -1 for an error.
    const ssize_t got = recv(fd, out + at, n - at, 0);
    if (got < 0 && errno == EINTR)
      continue;
    if (got == 0)
      return 0;
    if (got < 0)
      return -1;
    at += static_cast<size_t>(got);
  }
  return 1;
}

}  // namespace

std::vector<uint8_t> Frame(uint32_t version, uint8_t command, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> b;
  U32(b, version);
  // The length field counts the command byte and the body but not the eight bytes before them: a
  // body of 83 bytes gives length 84 and a frame of 92 bytes. Both readers below rely on this and
  // take length + 8 bytes as one command.
  U32(b, static_cast<uint32_t>(body.size() + 1));
  U8(b, command);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

FakePeer::FakePeer(const Script& script) : script_(script) {}

FakePeer::~FakePeer() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
  }
  // The byte is never read from the pipe, so its read end stays readable and each later poll of
  // the thread sees the stop too. The thread must be joined before the descriptors it polls are
  // closed.
  if (wake_[1] >= 0) {
    const char c = 1;
    (void)!write(wake_[1], &c, 1);
  }
  if (thread_.joinable())
    thread_.join();
  if (listener_ >= 0)
    close(listener_);
  for (int fd : wake_)
    if (fd >= 0)
      close(fd);
}

bool FakePeer::Start() {
  if (pipe2(wake_, O_CLOEXEC) != 0)
    return false;
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  // Binding to port 0 lets the system choose a free port, which getsockname reads back. Once
  // listen has succeeded a client can connect, even before the thread reaches accept4.
  if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || listen(listener_, 4) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return false;
  port_ = ntohs(a.sin_port);
  thread_ = std::thread([this] { Run(); });
  return true;
}

std::vector<Received> FakePeer::Commands() const {
  std::lock_guard<std::mutex> lk(m_);
  return received_;
}

std::vector<uint8_t> FakePeer::CommandBytes() const {
  std::lock_guard<std::mutex> lk(m_);
  std::vector<uint8_t> out;
  for (const Received& r : received_)
    out.push_back(r.command);
  return out;
}

bool FakePeer::WaitFor(uint8_t command, size_t n) const {
  std::unique_lock<std::mutex> lk(m_);
  // Counts over the whole record, not from the moment of the call: to wait for a second request,
  // ask for n = 2. Commands that came earlier satisfy the wait at once.
  return cv_.wait_for(lk, std::chrono::milliseconds(kWaitMs), [&] {
    size_t seen = 0;
    for (const Received& r : received_)
      seen += r.command == command ? 1 : 0;
    return seen >= n;
  });
}

bool FakePeer::Closed() const {
  std::lock_guard<std::mutex> lk(m_);
  return closed_;
}

bool FakePeer::WaitClosed() const {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, std::chrono::milliseconds(kWaitMs), [&] { return closed_; });
}

void FakePeer::Run() {
  pollfd p[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
  if (poll(p, 2, 4 * kWaitMs) <= 0 || p[1].revents != 0)
    return;
  const int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0)
    return;
  {
    std::lock_guard<std::mutex> lk(m_);
    fd_ = fd;
  }
  bool ok = true;
  // The made-up handshake has no bytes. Handle uses that to tell it from the real one, which
  // arrives later and must not be answered a second time.
  if (script_.response_first) {
    Received none;
    none.command = 100;
    ok = Handle(fd, none);
  }
  while (ok) {
    uint8_t head[9];
    const int rc = ReadExact(fd, wake_[0], head, sizeof(head));
    // Only an end of the stream at a command boundary is marked here as a close; the other
    // failures just leave the loop.
    if (rc != 1) {
      if (rc == 0) {
        std::lock_guard<std::mutex> lk(m_);
        closed_ = true;
        cv_.notify_all();
      }
      break;
    }
    Received cmd;
    cmd.version = R32(head);
    const uint32_t length = R32(head + 4);
    cmd.command = head[8];
    cmd.bytes.assign(head, head + 9);
    // A length of 0 would leave no room for the command byte, and the upper bound of 16 MiB keeps
    // a garbled header from causing a huge allocation.
    if (length < 1 || length > (1u << 24))
      break;
    // The stored bytes keep the nine header bytes, so body fields start at index 9. The command
    // byte is already read, which leaves length - 1 bytes to fetch.
    cmd.bytes.resize(length + 8);
    if (length > 1 && ReadExact(fd, wake_[0], cmd.bytes.data() + 9, length - 1) != 1)
      break;
    {
      // Recorded before it is answered, so a test that has received the answer finds the command
      // in the record.
      std::lock_guard<std::mutex> lk(m_);
      received_.push_back(cmd);
      cv_.notify_all();
    }
    ok = Handle(fd, cmd);
  }
  // Stay until asked to stop or the engine closes, so that a close is seen.
  if (ok || script_.silent_on_request) {
    uint8_t b[256];
    while (ReadExact(fd, wake_[0], b, 1) == 1) {
    }
    std::lock_guard<std::mutex> lk(m_);
    closed_ = true;
    cv_.notify_all();
  }
  {
    // Cleared under the lock before the close: a Send in progress finishes first, and a later one
    // finds -1 instead of a descriptor number the system may have given to something else.
    std::lock_guard<std::mutex> lk(m_);
    fd_ = -1;
  }
  close(fd);
}

bool FakePeer::Send(const std::vector<uint8_t>& frame) {
  // The lock keeps the descriptor open during the write. It does not order this frame against
  // Handle's writes, which take no lock, so call it while the script has nothing left to send.
  std::lock_guard<std::mutex> lk(m_);
  return fd_ >= 0 && WriteAll(fd_, frame);
}

// Answers one command by the script. True keeps Run reading; false ends the exchange, either
// because a write failed or because the script wants a close. Commands without a case are recorded
// by Run and get no answer.
bool FakePeer::Handle(int fd, const Received& cmd) {
  const uint32_t v = script_.version;
  switch (cmd.command) {
    case 100: {
      if (!script_.answer_handshake || (script_.response_first && !cmd.bytes.empty()))
        return true;
      std::vector<uint8_t> body;
      U8(body, script_.handshake_result);
      U32(body, 16);
      for (int i = 0; i < 16; ++i)
        U8(body, static_cast<uint8_t>('P'));
      U32(body, 0x80000001u);
      U64(body, 0);
      U64(body, 0);
      U8(body, 1);
      for (int i = 0; i < 4; ++i)
        U32(body, 0);
      U32(body, 105);
      U32(body, 0xFFFFFFFFu);
      U8(body, 0);
      U32(body, 0);
      U32(body, 100);
      U32(body, 16384);
      U32(body, 8192);
      if (!WriteAll(fd, Frame(v, 101, body)))
        return false;
      // Built by hand because Frame derives the length from a real body: here the header announces
      // bytes that are not sent.
      if (script_.oversized_length != 0) {
        std::vector<uint8_t> head;
        U32(head, v);
        U32(head, script_.oversized_length);
        U8(head, 118);
        if (!WriteAll(fd, head))
          return false;
      }
      for (const auto& f : script_.extra_frames)
        if (!WriteAll(fd, f))
          return false;
      // A refused handshake gets no unchoke, yet the connection stays open and later commands are
      // still answered.
      if (script_.handshake_result == 0 && script_.unchoke && script_.unchoke_before_ranges)
        return WriteAll(fd, Frame(v, 114, {}));
      return true;
    }
    case 102: {
      std::vector<uint8_t> body;
      U8(body, 0);
      U32(body, static_cast<uint32_t>(script_.ranges.size()));
      for (const auto& [start, length] : script_.ranges) {
        // One byte holds both sizes, the start's in the low four bits and the length's in the high
        // four. The range (0, 300) has sizes 1 and 2, so it is written as 0x21, 00, 2C 01.
        const uint8_t a = Fewest(start), b = Fewest(length);
        U8(body, static_cast<uint8_t>(a | (b << 4)));
        for (uint8_t i = 0; i < a; ++i)
          U8(body, static_cast<uint8_t>(start >> (8 * i)));
        for (uint8_t i = 0; i < b; ++i)
          U8(body, static_cast<uint8_t>(length >> (8 * i)));
      }
      if (!WriteAll(fd, Frame(v, 103, body)))
        return false;
      if (script_.unchoke && !script_.unchoke_before_ranges && !WriteAll(fd, Frame(v, 114, {})))
        return false;
      if (script_.choke_after_ranges && !WriteAll(fd, Frame(v, 113, {})))
        return false;
      return true;
    }
    case 106: {
      // Nine header bytes, one leading byte, two 64-bit values and a 32-bit one make 30, the least
      // needed for the reads at 10, 18 and 26.
      if (cmd.bytes.size() < 30)
        return false;
      const uint64_t start = R64(cmd.bytes.data() + 10);
      const uint64_t length = R64(cmd.bytes.data() + 18);
      const uint32_t max_block = R32(cmd.bytes.data() + 26);
      // The first switch set wins, in this order. A fin or a 112 leaves the connection open.
      if (script_.silent_on_request)
        return true;
      if (script_.close_on_request)
        return false;
      if (script_.fin_on_request)
        return WriteAll(fd, Frame(v, 115, {}));
      if (script_.refuse_on_request)
        return WriteAll(fd, Frame(v, 112, {}));
      return SendRequestAnswer(fd, start, length, max_block);
    }
    case 108:
      return WriteAll(fd, Frame(v, 109, {}));
    default:
      return true;
  }
}

// Blocks given by the script are sent as they are, whatever range was asked for. Otherwise the
// range is cut up: 40000 bytes with a largest block of 16384 become 16384, 16384 and 7232.
bool FakePeer::SendRequestAnswer(int fd, uint64_t start, uint64_t length, uint32_t max_block) {
  std::vector<Block> blocks = script_.blocks;
  if (blocks.empty()) {
    const uint32_t piece = script_.block_size != 0 ? script_.block_size : max_block;
    for (uint64_t at = 0; at < length; at += piece) {
      Block b;
      b.offset = start + at;
      b.length = static_cast<uint32_t>(std::min<uint64_t>(piece, length - at));
      blocks.push_back(b);
    }
  }
  for (const Block& b : blocks) {
    std::vector<uint8_t> body;
    U8(body, b.result);
    U64(body, b.offset);
    U32(body, b.length);
    // The data depend only on the file offset, so a test can check them however the range was cut
    // into blocks.
    for (uint32_t i = 0; i < b.length; ++i)
      U8(body, PatternByte(b.offset + i));
    // The data start at body index 13, after the result, offset and length. With a block at 16384,
    // the wrong offset 16390 inverts body[19].
    for (uint64_t wrong : script_.wrong_offsets)
      if (wrong >= b.offset && wrong - b.offset < b.length)
        body[13 + (wrong - b.offset)] ^= 0xFF;
    if (script_.trailer) {
      for (int i = 0; i < 6; ++i)
        U32(body, 0);
      U8(body, 0);
    }
    std::vector<uint8_t> frame = Frame(script_.version, 107, body);
    if (script_.close_mid_data) {
      // 22 is the nine-byte frame header plus the 13 bytes before the data. A block of 16384 is
      // cut to 8214 bytes while its header still announces the whole, and the false result makes
      // Run close.
      frame.resize(22 + b.length / 2);
      WriteAll(fd, frame);
      return false;
    }
    if (!WriteAll(fd, frame))
      return false;
  }
  return true;
}

// ---- The downloader role ----

DownloadPeer::~DownloadPeer() {
  if (fd_ >= 0)
    close(fd_);
}

bool DownloadPeer::Connect(uint16_t port) {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0)
    return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  // On failure the descriptor goes back to -1, which makes Send, Poll and Wait return false from
  // then on.
  if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

bool DownloadPeer::Send(const std::vector<uint8_t>& bytes) { return fd_ >= 0 && WriteAll(fd_, bytes); }

bool DownloadPeer::SendHandshake(const DownloadScript& script) {
  version_ = script.version;
  // Handshake, by the protocol's table.
  std::vector<uint8_t> hs;
  U32(hs, 0x80000001u);
  U8(hs, 1);
  U32(hs, 20);
  hs.insert(hs.end(), script.gcid, script.gcid + 20);
  U64(hs, script.file_size);
  U8(hs, 1);
  std::string peer = script.peer_id;
  // Pads a short id and cuts a long one, so that it matches the length 16 written next.
  peer.resize(16, '0');
  U32(hs, 16);
  for (char c : peer)
    U8(hs, static_cast<uint8_t>(c));
  const std::string ip = "127.0.0.1";
  U32(hs, static_cast<uint32_t>(ip.size()));
  for (char c : ip)
    U8(hs, static_cast<uint8_t>(c));
  U32(hs, 0);
  U32(hs, 0x80000001u);
  U64(hs, 0);
  U64(hs, 0);
  U8(hs, 1);
  for (int i = 0; i < 4; ++i)
    U32(hs, 0);
  U32(hs, 105);
  U32(hs, 0xFFFFFFFFu);
  U8(hs, 0);
  U32(hs, 0);
  U32(hs, 0);
  U32(hs, 100000);
  U64(hs, 0);
  U32(hs, 0);
  U64(hs, 0);
  U32(hs, 16384);
  U32(hs, 8192);
  U32(hs, 0);
  U64(hs, 0);
  U32(hs, 0);
  U8(hs, 1);
  return Send(Frame(version_, 100, hs));
}

bool DownloadPeer::SendInterested(uint32_t min_length, uint32_t max_count) {
  std::vector<uint8_t> interested;
  U8(interested, 1);
  U32(interested, min_length);
  U32(interested, max_count);
  return Send(Frame(version_, 102, interested));
}

// The start, length and largest block must stay right after the leading byte, where FakePeer's
// case 106 reads them.
bool DownloadPeer::SendRequest(uint64_t start, uint64_t length, uint32_t max_block) {
  std::vector<uint8_t> request;
  U8(request, 1);
  U64(request, start);
  U64(request, length);
  U32(request, max_block);
  U8(request, 5);
  for (int i = 0; i < 6; ++i)
    U32(request, 0);
  U8(request, 0);
  return Send(Frame(version_, 106, request));
}

// Needs a whole frame of at least nine bytes, which Poll guarantees. A command too short for its
// fields is still listed in commands but changes nothing else.
void DownloadPeer::Take(const std::vector<uint8_t>& cmd) {
  const uint8_t c = cmd[8];
  result_.commands.push_back(c);
  if (c == 101 && cmd.size() >= 10) {
    result_.handshake_result = cmd[9];
  } else if (c == 103 && cmd.size() >= 14) {
    result_.ranges.clear();
    const uint32_t count = R32(cmd.data() + 10);
    size_t at = 14;
    // The count comes from the wire, so the loop also stops at the end of the frame. An entry that
    // is cut short ends the list and keeps the ranges before it.
    for (uint32_t i = 0; i < count && at < cmd.size(); ++i) {
      const uint8_t sizes = cmd[at++];
      const uint8_t sa = sizes & 0x0f, sb = sizes >> 4;
      if (at + sa + sb > cmd.size())
        break;
      uint64_t s0 = 0, l0 = 0;
      for (uint8_t k = 0; k < sa; ++k)
        s0 |= static_cast<uint64_t>(cmd[at + k]) << (8 * k);
      at += sa;
      for (uint8_t k = 0; k < sb; ++k)
        l0 |= static_cast<uint64_t>(cmd[at + k]) << (8 * k);
      at += sb;
      result_.ranges.push_back({s0, l0});
    }
    ++result_.interested_responses;
  } else if (c == 114) {
    result_.unchoked = true;
  } else if (c == 107 && cmd.size() >= 22) {
    Response r;
    r.result = cmd[9];
    r.offset = R64(cmd.data() + 10);
    r.length = R32(cmd.data() + 18);
    // Extra bytes after the data are accepted, since a trailer may follow. A block that claims
    // more data than its frame holds is flagged and left out of responses.
    if (22 + static_cast<size_t>(r.length) > cmd.size()) {
      result_.bad_frame = true;
      return;
    }
    result_.responses.push_back(r);
    if (r.result == 0) {
      result_.offsets.push_back(r.offset);
      result_.data.insert(result_.data.end(), cmd.begin() + 22, cmd.begin() + 22 + r.length);
    }
  }
}

bool DownloadPeer::Poll() {
  if (fd_ < 0 || closed_)
    return false;
  for (;;) {
    uint8_t b[65536];
    const ssize_t n = recv(fd_, b, sizeof(b), MSG_DONTWAIT);
    if (n > 0) {
      in_.insert(in_.end(), b, b + n);
      continue;
    }
    // Having nothing to read, or an interruption, only ends this round. After a close the buffered
    // commands are still parsed below, but the next Poll returns false at once.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
      closed_ = true;
    break;
  }
  bool took = false;
  while (in_.size() >= 9) {
    const uint32_t length = R32(in_.data() + 4);
    // Without a believable length the start of the next command cannot be found, so the buffered
    // bytes are dropped.
    if (length < 1 || length > (1u << 24)) {
      result_.bad_frame = true;
      in_.clear();
      break;
    }
    // An incomplete command stays in the buffer until a later Poll brings the rest.
    if (in_.size() < length + 8)
      break;
    std::vector<uint8_t> cmd(in_.begin(), in_.begin() + length + 8);
    in_.erase(in_.begin(), in_.begin() + length + 8);
    Take(cmd);
    took = true;
  }
  return took;
}

bool DownloadPeer::Wait(int ms) {
  if (fd_ < 0 || closed_)
    return false;
  pollfd p{fd_, POLLIN, 0};
  const int rc = poll(&p, 1, ms);
  return rc > 0;
}

DownloadResult Download(uint16_t port, const DownloadScript& script) {
  DownloadPeer peer;
  if (!peer.Connect(port))
    return DownloadResult{};
  bool ok = peer.SendHandshake(script);
  bool asked = false, requested = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // Counts only the data of responses with result 0, so refused blocks do not bring the exchange
  // nearer to its end.
  auto got = [&] {
    uint64_t n = 0;
    for (const Response& r : peer.result().responses)
      n += r.result == 0 ? r.length : 0;
    return n;
  };
  while (ok && got() < script.length && !peer.closed()) {
    if (std::chrono::steady_clock::now() > deadline)
      break;
    if (!peer.Wait(kWaitMs))
      break;
    peer.Poll();
    const DownloadResult& r = peer.result();
    // 0xFF is the initial value and means that no handshake response has come yet; another nonzero
    // value is a refusal and ends the exchange.
    if (r.handshake_result != 0xFF && r.handshake_result != 0)
      break;
    if (r.handshake_result == 0 && !asked) {
      ok = peer.SendInterested(0, 0xFFFFFFFFu);
      asked = true;
    }
    // The unchoke and the ranges may come in either order, so both are awaited. The flags keep
    // each command from being sent again on later rounds.
    if (ok && asked && r.unchoked && !r.ranges.empty() && !requested) {
      ok = peer.SendRequest(script.start, script.length, script.max_block);
      requested = true;
    }
  }
  DownloadResult r = peer.result();
  // An uploader that closes after delivering everything still counts as success. A length of 0
  // skips the loop and reports false.
  r.ok = ok && got() >= script.length && script.length != 0;
  return r;
}

}  // namespace fake_peer

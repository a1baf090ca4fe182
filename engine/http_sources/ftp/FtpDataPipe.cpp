/*
 * Drives one FTP download over a control connection and a separate data connection for each
 * transfer. Open leads through name lookup, connect, optional TLS, login and a SIZE query to a
 * ready pipe; ChangeRanges then fetches one range at a time and may be called again once the
 * previous one is done. Nearly every step is asynchronous: a command sets m_state, the send
 * completion moves it on by one, and OnReply picks the next step from the state and the reply
 * code. Failures end in Fail, which closes both connections and reports to the listener, so code
 * that calls the listener must check the state before it goes on.
 */
#include "engine/http_sources/ftp/FtpDataPipe.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "engine/http_sources/ftp/IFtpDataPipeEventListener.h"
#include "engine/http_sources/ftp/IFtpResourceInfo.h"
#include "engine/http_sources/http/ResourceDnsAdapter.h"
#include "engine/http_sources/model/DataPipeTypes.h"
#include "engine/http_sources/model/PipeReadLimit.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/identity/Setting.h"
#include "runtime/net/zv_net_reactor.h"
#include "runtime/platform/wyr_errno.h"

namespace {

// Reported for send, receive and accept time-outs, and also when the name lookup cannot be
// started.
constexpr int32_t kFtpTimeout = -1;

// The decimal number that makes up the rest of text from pos (blanks around it
// allowed), 64-bit; false for anything else or an overflow.
bool ParseSize(const std::string& text, size_t pos, uint64_t& out) {
  while (pos < text.size() && text[pos] == ' ')
    ++pos;
  size_t end = text.size();
  while (end > pos && text[end - 1] == ' ')
    --end;
  // An empty number is refused, so a size reply without digits fails instead of passing for an
  // empty file.
  if (pos == end)
    return false;
  uint64_t v = 0;
  for (size_t i = pos; i < end; ++i) {
    char c = text[i];
    if (c < '0' || c > '9')
      return false;
    uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so v never wraps. With v at 1844674407370955161, a next digit of 5
    // still fits (the 64-bit maximum), while 6 lowers the bound to 1844674407370955160 and is
    // refused.
    if (v > (~uint64_t{0} - d) / 10)
      return false;
    v = v * 10 + d;
  }
  out = v;
  return true;
}

// The port of a 227 reply: the last two of the six numbers after its first "(";
// only their low bytes count. 0 when the text holds no such list.
uint16_t PasvPort(const std::string& text) {
  size_t open = text.find('(');
  if (open == std::string::npos)
    return 0;
  unsigned short n[6] = {};
  if (std::sscanf(text.c_str() + open + 1, "%hu,%hu,%hu,%hu,%hu,%hu", &n[0], &n[1], &n[2], &n[3], &n[4], &n[5]) != 6)
    return 0;
  // The high byte comes first: "(10,0,0,5,195,80)" gives 195 * 256 + 80 = 50000. The first four
  // numbers are parsed but not used.
  return static_cast<uint16_t>(((n[4] & 0xff) << 8) | (n[5] & 0xff));
}

// The port of a 229 reply, "(|||port|)"; 0 when there is none.
uint16_t EpsvPort(const std::string& text) {
  size_t open = text.find('(');
  if (open == std::string::npos)
    return 0;
  unsigned port = 0;
  // Reads into a wider type than the result so that a port above 65535 is seen and refused rather
  // than cut to its low 16 bits.
  if (std::sscanf(text.c_str() + open + 1, "|||%u|", &port) != 1 || port > 65535)
    return 0;
  return static_cast<uint16_t>(port);
}

// Compares addresses only. The port is left out because a server may open its data connection from
// another port than the one it takes commands on. An address that cannot be converted counts as a
// different host.
bool SameHost(const WYR_SOCKADDR& peer, const WYR_IPADDR& control) {
  WYR_IPADDR address;
  if (WYR_SOCKADDRToWYR_IPADDR(peer, &address) != 0)
    return false;
  return address == control;
}

}  // namespace

FtpDataPipe::FtpDataPipe(IFtpResourceInfo* info, IFtpDataPipeEventListener* listener, IDataMemoryManager* memory,
                         IDataMemoryFree* memoryFree, IDataManagerWriteData* dataWrite, ResourceDnsAdapter* dnsAdapter,
                         bool tls)
    : IDataPipe(memory, memoryFree, dataWrite),
      m_info(info),
      m_listener(listener),
      m_control(new TcpConnection(this, memory, memoryFree, false)),
      m_dnsAdapter(dnsAdapter),
      m_tls(tls) {
  // The configured maximum replaces the built-in one only when settings exist. Zero or a negative
  // value is not cast to a huge unsigned number: kDataBlockBytes then serves as the maximum too.
  int32_t most = static_cast<int32_t>(kDataBlockBytesMax);
  if (Setting* settings = Setting::GetInstance())
    settings->GetInt32("P2P", "http_pipe_buffer_max", most, static_cast<int32_t>(kDataBlockBytesMax));
  m_readSize = PipeReadSize(kDataBlockBytes, most > 0 ? static_cast<uint32_t>(most) : kDataBlockBytes);
}

FtpDataPipe::~FtpDataPipe() {
  // Detached before anything is torn down, so that a lookup still under way has no pipe left to
  // answer to.
  if (m_dnsAdapter != nullptr)
    m_dnsAdapter->Detach(this);
  if (m_state != FTP_STATE_CLOSED)
    Close();
  zv_ssl_session_free(m_tlsSession);
}

int32_t FtpDataPipe::UncompleteRanges(range* out) {
  if (out != nullptr)
    *out = m_uncompleteRange;
  return 0;
}

int32_t FtpDataPipe::RecvedRanges(RangeQueue* out) {
  if (out != nullptr)
    *out = m_recvRanges;
  return 0;
}

// Without a data connection there is nothing to hold back, so the answer is true; otherwise the
// data connection decides.
bool FtpDataPipe::IsCanAllocBuffer() const { return m_data == nullptr || m_data->IsCanAlloc(); }

int32_t FtpDataPipe::GetPipeType() { return PIPE_TYPE_FTP; }

int32_t FtpDataPipe::GetPipeState() {
  // Folds the protocol steps into the coarse states the dispatcher knows. A logged-in pipe counts
  // as connected only once the size is known (FTP_STATE_READY); FTP_STATE_CONNECTED, the bare TCP
  // connection, still reports DPS_CONNECTING. A state without a case here reports DPS_FAILED, so a
  // new step needs its own line.
  switch (m_state) {
    case FTP_STATE_CREATED: return DPS_CREATED;
    case FTP_STATE_RESOLVED:
    case FTP_STATE_CONNECTING:
    case FTP_STATE_GREETING:
    case FTP_STATE_CONNECTED:
    case FTP_STATE_USER:
    case FTP_STATE_USER + 1:
    case FTP_STATE_PASS:
    case FTP_STATE_PASS + 1:
    case FTP_STATE_TYPE:
    case FTP_STATE_TYPE + 1:
    case FTP_STATE_AUTH:
    case FTP_STATE_AUTH + 1:
    case FTP_STATE_CONTROL_TLS:
    case FTP_STATE_PBSZ:
    case FTP_STATE_PBSZ + 1:
    case FTP_STATE_PROT:
    case FTP_STATE_PROT + 1: return DPS_CONNECTING;
    case FTP_STATE_READY: return DPS_CONNECTED;
    case FTP_STATE_PASV:
    case FTP_STATE_PASV + 1:
    case FTP_STATE_REST:
    case FTP_STATE_REST + 1:
    case FTP_STATE_RETR:
    case FTP_STATE_RETR + 1:
    case FTP_STATE_RECV_DATA:
    case FTP_STATE_DATA_CONNECTING:
    case FTP_STATE_SIZE:
    case FTP_STATE_SIZE + 1:
    case FTP_STATE_RANGE_DONE:
    case FTP_STATE_PORT:
    case FTP_STATE_PORT + 1:
    case FTP_STATE_ACCEPTING:
    case FTP_STATE_EPSV:
    case FTP_STATE_EPSV + 1:
    case FTP_STATE_DATA_TLS: return DPS_DOWNLOADING;
    case FTP_STATE_TRANSFER_DONE: return DPS_IDLE;
    case FTP_STATE_CLOSED: return DPS_CLOSED;
    default: return DPS_FAILED;
  }
}

// ---- Opening and logging in ----

int32_t FtpDataPipe::Open() {
  IDataPipe::Open();
  if (m_dnsAdapter == nullptr) {
    Fail(kFtpTimeout);
    return -1;
  }
  int32_t rc = m_dnsAdapter->QueryIpAddress(this);
  if (rc == 0 || rc == 1)
    return 0;  // 1: a literal address, connecting already
  Fail(kFtpTimeout);
  return -1;
}

void FtpDataPipe::OnDnsParseFinsh(int32_t result, const WYR_IPADDR& address) {
  // Takes an answer only while the pipe still waits for its first one; one that comes after Close,
  // or a second one, changes nothing.
  if (m_state != FTP_STATE_CREATED)
    return;
  if (result != 0) {
    m_listener->OnDnsParseError();
    Fail(result);
    return;
  }
  m_state = FTP_STATE_RESOLVED;
  Uri uri = m_info->GetResourceUri();
  m_pipeInfo.controlAddress = address;
  // Ports in m_pipeInfo are kept in network byte order, the form Init is given here and for the
  // data connection.
  m_pipeInfo.controlPort = htons(static_cast<uint16_t>(uri.port));
  // The local port is the kernel's choice: nothing depends on it any more.
  int rc = m_control->Init(address, m_pipeInfo.controlPort, false, static_cast<int>(m_socketValue), "");
  if (rc == 0)
    rc = m_control->Connect(kConnectTimeoutMs);
  if (rc != 0) {
    Fail(HTTP_ERR_CONNECT_FAILED);
    return;
  }
  // HandleConnect ignores a completion that finds another state, so this relies on Connect
  // reporting its result later and not from within the call.
  m_state = FTP_STATE_CONNECTING;
  m_connectStart = SourceNowMs();
  m_peerAddress = address;
}

void FtpDataPipe::HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA*) {
  // Both the TCP connect and the TLS handshake of the control connection complete here; the state
  // tells them apart. After the handshake the login starts, as the greeting was read before it.
  if (m_state == FTP_STATE_CONTROL_TLS) {
    if (result != 0) {
      Fail(result);
      return;
    }
    AfterTls();
    return;
  }
  if (m_state != FTP_STATE_CONNECTING)
    return;
  if (result != 0) {
    m_listener->OnConnectFailure(this, HTTP_ERR_CONNECT_FAILED);
    // A refusal keeps its own code: nothing listens there, which the task treats apart.
    Fail(result == WYR_ERR_CONN_REFUSED ? result : HTTP_ERR_CONNECT_FAILED);
    return;
  }
  m_listener->OnConnectTimeMs(SourceNowMs() - m_connectStart);
  m_connected = true;
  m_state = FTP_STATE_CONNECTED;
  m_info->GetCurrentEncodePath(m_pipeInfo.path, m_encodeIndex);
  m_listener->OnConnectSuccess(this);
  // The listener may have closed the pipe inside OnConnectSuccess; going on would overwrite the
  // closed state.
  if (m_state != FTP_STATE_CONNECTED)
    return;
  m_state = FTP_STATE_GREETING;
  ReadReply();
}

void FtpDataPipe::OnConnectTimeOut() {
  if (IsOver())
    return;
  // The TLS handshakes run under the same time-out. Only a failed TCP connect is also reported as
  // a connect failure; a handshake that takes too long goes straight to Fail.
  if (m_state == FTP_STATE_CONNECTING)
    m_listener->OnConnectFailure(this, HTTP_ERR_CONNECT_TIMEOUT);
  Fail(HTTP_ERR_CONNECT_TIMEOUT);
}

void FtpDataPipe::OnSendTimeOut() { Fail(kFtpTimeout); }
void FtpDataPipe::OnRecvTimeOut() { Fail(kFtpTimeout); }
void FtpDataPipe::OnAcceptTimeOut() { Fail(kFtpTimeout); }
void FtpDataPipe::HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA* data) {
  // The control connection never listens.
  if (data != nullptr && data->_accept_sock >= 0)
    zv_close(data->_accept_sock);
}

// ---- Commands and replies ----

void FtpDataPipe::SendCommand(const std::string& text, int32_t sending) {
  if (IsOver() || m_control == nullptr)
    return;
  // The state is set before the send so that the completion finds it. Each command owns two
  // successive values: FTP_STATE_USER while "USER" goes out, FTP_STATE_USER + 1 while its reply is
  // awaited. The state list must keep that second value free.
  m_state = sending;
  int rc = m_control->Send(text.data(), static_cast<uint32_t>(text.size()), kCommandSendTimeoutMs);
  if (rc != 0)
    Fail(rc);
}

void FtpDataPipe::HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA*) {
  if (IsOver())
    return;
  if (result != 0) {
    Fail(result);
    return;
  }
  // Only the states listed here go on to read a reply. A new command that is missing from the list
  // would be sent and then wait for nothing.
  switch (m_state) {
    case FTP_STATE_USER:
    case FTP_STATE_PASS:
    case FTP_STATE_TYPE:
    case FTP_STATE_PASV:
    case FTP_STATE_REST:
    case FTP_STATE_RETR:
    case FTP_STATE_SIZE:
    case FTP_STATE_PORT:
    case FTP_STATE_EPSV:
    case FTP_STATE_AUTH:
    case FTP_STATE_PBSZ:
    case FTP_STATE_PROT:
      m_state += 1;
      ReadReply();
      break;
    default:
      break;
  }
}

void FtpDataPipe::ReadReply() {
  if (IsOver() || m_control == nullptr)
    return;
  FtpReplyReader::Reply reply;
  // One read can bring several replies, so those already buffered are used up before the socket is
  // asked again. Otherwise the pipe would wait for bytes it already holds.
  if (m_replies.Next(reply)) {
    OnReply(reply);
    return;
  }
  int rc = m_control->Recv(kReplyRecvBytes, NET_RECV_SOME, kReplyRecvTimeoutMs);
  if (rc != 0)
    Fail(HTTP_ERR_RECV_FAILED);
}

void FtpDataPipe::HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  if (IsOver())
    return;
  uint32_t n = data != nullptr && data->_buffer != nullptr ? data->_done : 0;
  if (n > 0 && m_replies.Feed(static_cast<const char*>(data->_buffer), n) != 0) {
    Fail(HTTP_ERR_RECV_FAILED);
    return;
  }
  // Looks at the bytes before the result: a last reply that arrives together with the close, such
  // as a 421, is still handled and its code reported instead of a plain receive error.
  if (m_replies.HasReply()) {
    ReadReply();
    return;
  }
  if (result != 0 || n == 0) {
    Fail(HTTP_ERR_RECV_FAILED);
    return;
  }
  // Only part of a reply has come so far; the reader keeps it and the next read adds to it.
  ReadReply();
}

void FtpDataPipe::OnReply(const FtpReplyReader::Reply& reply) {
  m_lastCode = reply.code;
  int32_t code = reply.code;
  // The server closes the session: nothing more comes on this pipe.
  if (code == 221 || code == 421) {
    Fail(WYR_ERR_PEER_CLOSED);
    return;
  }
  // The state names the command being answered, and each accepted reply sends the next one. Login
  // runs USER, PASS, then PBSZ and PROT with TLS, TYPE and SIZE. A transfer runs PASV, EPSV or
  // PORT, then REST and RETR.
  switch (m_state) {
    case FTP_STATE_GREETING:
      OnGreeting(reply);
      return;
    case FTP_STATE_AUTH + 1:
      if (code != 234) {
        // Never on in plain text: the password would go out readable.
        Fail(code);
        return;
      }
      m_state = FTP_STATE_CONTROL_TLS;
      {
        // The result comes back through HandleConnect, which is why the state is already
        // FTP_STATE_CONTROL_TLS. No session is offered, as this is the first handshake of the
        // pipe.
        int rc = m_control->StartTls(Host(), nullptr, kConnectTimeoutMs);
        if (rc != 0)
          Fail(rc);
      }
      return;
    case FTP_STATE_USER + 1:
      if (code == 331) {
        std::string password;
        m_listener->OnGetPassWord(password);
        SendCommand("PASS " + password + "\r\n", FTP_STATE_PASS);
      } else if (code == 230) {
        // A 230 straight after USER means that the server wants no password.
        AfterLogin();
      } else {
        Fail(code);
      }
      return;
    case FTP_STATE_PASS + 1:
      if (code == 230 || code == 202)
        AfterLogin();
      else
        Fail(code);
      return;
    case FTP_STATE_PBSZ + 1:
      if (code != 200) {
        Fail(code);
        return;
      }
      SendCommand("PROT P\r\n", FTP_STATE_PROT);
      return;
    case FTP_STATE_PROT + 1:
      if (code != 200) {
        Fail(code);
        return;
      }
      // The PROT reply is in and the next command not yet sent, so the control connection is idle,
      // as reading its session requires.
      KeepTlsSession();
      SendCommand("TYPE I\r\n", FTP_STATE_TYPE);
      return;
    case FTP_STATE_TYPE + 1:
      if (code != 200) {
        Fail(code);
        return;
      }
      SendCommand("SIZE " + m_pipeInfo.path + "\r\n", FTP_STATE_SIZE);
      return;
    case FTP_STATE_SIZE + 1:
      OnSizeReply(reply);
      return;
    case FTP_STATE_PASV + 1:
      OnPassiveReply(reply, 227, PasvPort);
      return;
    case FTP_STATE_EPSV + 1:
      OnPassiveReply(reply, 229, EpsvPort);
      return;
    case FTP_STATE_PORT + 1:
      if (code != 200) {
        Fail(HTTP_ERR_RECV_FAILED);
        return;
      }
      SendCommand("REST " + std::to_string(m_pipeInfo.rangeStart) + "\r\n", FTP_STATE_REST);
      return;
    case FTP_STATE_REST + 1:
      // REST goes out for every transfer, even with offset 0, so a server without it fails here
      // and never delivers bytes from the wrong position.
      if (code != 350) {
        Fail(code);
        return;
      }
      SendCommand("RETR " + m_pipeInfo.path + "\r\n", FTP_STATE_RETR);
      return;
    case FTP_STATE_RETR + 1:
      if (code == 125 || code == 150) {
        // In passive mode the data connection is already up and reading can start. In active mode
        // the server connects to us only now, so the pipe first has to accept.
        if (m_active) {
          m_state = FTP_STATE_ACCEPTING;
          // A fixed end time for the whole wait: when OnDataAccept drops a foreign connection it
          // waits only for what is left, so such connections cannot prolong it.
          m_acceptDeadline = SourceNowMs() + kDataTimeoutMs;
          int rc = m_data != nullptr ? m_data->Accept(kDataTimeoutMs) : -1;
          if (rc != 0)
            Fail(rc);
        } else {
          StartDataFlow();
        }
      } else if (code == 450 || code == 550) {
        Fail(HTTP_ERR_FILE_NOT_EXIST);
      } else {
        Fail(code);
      }
      return;
    case FTP_STATE_RANGE_DONE:
    case FTP_STATE_ACCEPT_FAILED:
      OnTransferReply(reply);
      return;
    default:
      return;
  }
}

void FtpDataPipe::OnGreeting(const FtpReplyReader::Reply& reply) {
  if (reply.code == 120) {  // ready in a while: the 220 follows
    ReadReply();
    return;
  }
  if (reply.code != 220) {
    Fail(reply.code);
    return;
  }
  if (m_tls) {
    SendCommand("AUTH TLS\r\n", FTP_STATE_AUTH);
    return;
  }
  AfterTls();
}

// Starts the login, both after the control handshake and, without TLS, right after the greeting.
void FtpDataPipe::AfterTls() {
  std::string user;
  m_listener->OnGetUserName(user);
  SendCommand("USER " + user + "\r\n", FTP_STATE_USER);
}

void FtpDataPipe::AfterLogin() {
  // FTP over TLS requires PBSZ before PROT, and PROT P is what has the data connections encrypted
  // as well.
  if (m_tls)
    SendCommand("PBSZ 0\r\n", FTP_STATE_PBSZ);
  else
    SendCommand("TYPE I\r\n", FTP_STATE_TYPE);
}

void FtpDataPipe::OnSizeReply(const FtpReplyReader::Reply& reply) {
  if (reply.code == 450 || reply.code == 550) {
    OnPathRefused(reply.code);
    return;
  }
  if (reply.code != 213) {
    Fail(reply.code);
    return;
  }
  uint64_t size = 0;
  // Position 4 skips the code and the blank: "213 1048576" gives 1048576. Any other character
  // among the digits makes the whole reply invalid.
  if (!ParseSize(reply.text, 4, size)) {
    Fail(HTTP_ERR_RECV_FAILED);
    return;
  }
  m_info->NotifyEncodeOk(m_encodeIndex);
  m_pipeInfo.fileSize = size;
  m_sizeKnown = true;
  // Another size than the other pipes saw: its bytes would mix two versions.
  int32_t rc = m_listener->OnPipeGetFileSize(this, size);
  if (rc != 0) {
    Fail(rc);
    return;
  }
  // Set before OnReady, so that the listener can call ChangeRanges from inside the callback; that
  // method refuses a pipe that is not ready.
  m_state = FTP_STATE_READY;
  m_listener->OnReady(this);
}

void FtpDataPipe::OnPathRefused(int32_t code) {
  if (m_sizeKnown) {
    Fail(HTTP_ERR_FILE_NOT_EXIST);
    return;
  }
  m_info->NotifyEncodeFail(m_encodeIndex, code);
  // Tries the next spelling of the path on the same connection, without a new login. If the first
  // of two spellings gets a 550, the second is asked for at once; only when that fails too is the
  // resource reported as missing.
  if (m_info->HasEncodePathToTry()) {
    m_info->GetCurrentEncodePath(m_pipeInfo.path, m_encodeIndex);
    SendCommand("SIZE " + m_pipeInfo.path + "\r\n", FTP_STATE_SIZE);
    return;
  }
  m_listener->OnResourceNotExist(this);
  Fail(HTTP_ERR_FILE_NOT_EXIST);
}

void FtpDataPipe::OnTransferReply(const FtpReplyReader::Reply& reply) {
  // 426 and 451 are the server's view of the data connection we closed at the range's
  // end; the range itself is complete by then. After a failed accept nothing came.
  bool complete = reply.code == 226 || reply.code == 250 ||
                  (m_state == FTP_STATE_RANGE_DONE && (reply.code == 426 || reply.code == 451));
  if (!complete) {
    Fail(reply.code);
    return;
  }
  // A server may report success although our accept failed. A range that is still short then
  // counts as a lost connection, not as complete.
  if (m_state == FTP_STATE_ACCEPT_FAILED && m_recvInRange < m_pipeInfo.rangeLength) {
    Fail(WYR_ERR_PEER_CLOSED);
    return;
  }
  CompleteTransfer();
}

void FtpDataPipe::CompleteTransfer() {
  // The state changes before the callback so that the listener can hand over the next range from
  // within OnAllDataRecved.
  m_state = FTP_STATE_TRANSFER_DONE;
  m_lastCode = 0;
  KeepTlsSession();
  // A whole-file request is reported in the open-ended form it was asked in, not with the file's
  // real length.
  range block = m_whole ? range(0, range::nlength) : range(m_pipeInfo.rangeStart, m_pipeInfo.rangeLength);
  m_listener->OnAllDataRecved(this, block, m_whole);
}

// ---- Transfers ----

int32_t FtpDataPipe::ChangeRanges(RangeQueue* ranges) {
  if (ranges == nullptr || ranges->RangeQueueSize() == 0)
    return HTTP_ERR_BAD_STATE;
  if (m_state != FTP_STATE_READY && m_state != FTP_STATE_TRANSFER_DONE)
    return HTTP_ERR_BAD_STATE;
  // Only the first range of the set is fetched; the caller has to give the others in later calls.
  range r = ranges->Ranges().front();
  uint64_t size = m_pipeInfo.fileSize;
  m_whole = r.pos == 0 && r.length == range::nlength;
  uint64_t start = m_whole ? 0 : r.pos;
  // A start equal to the size is allowed and leaves length 0. For a file of 1000 bytes, a request
  // for 500 bytes at 900 is cut to 100, one at 1000 completes at once, and one at 1001 fails.
  if (start > size) {
    Fail(HTTP_ERR_RANGE_MISMATCH);
    return HTTP_ERR_RANGE_MISMATCH;
  }
  // Nothing past the end of the file exists to fetch.
  uint64_t length = m_whole ? size : std::min(r.length, size - start);
  m_pipeInfo.rangeStart = start;
  m_pipeInfo.rangeLength = length;
  m_remaining = length;
  m_recvInRange = 0;
  m_uncompleteRange = range(start, length);
  if (length == 0) {
    // An empty file, or the empty rest of one: complete without a data connection.
    CompleteTransfer();
    return 0;
  }
  StartTransfer();
  // StartTransfer can fail the pipe before it returns, for instance when the command cannot be
  // sent; the caller learns of it here as well as through OnError.
  return IsOver() ? HTTP_ERR_BAD_STATE : 0;
}

void FtpDataPipe::StartTransfer() {
  if (m_active) {
    StartActive();
    return;
  }
  // A 227 reply has room for an IPv4 address only, so other families use EPSV, where 2 is the
  // protocol number for IPv6.
  if (m_pipeInfo.controlAddress.family == WYR_AF_INET)
    SendCommand("PASV\r\n", FTP_STATE_PASV);
  else
    SendCommand("EPSV 2\r\n", FTP_STATE_EPSV);
}

void FtpDataPipe::OnPassiveReply(const FtpReplyReader::Reply& reply, int32_t accepted,
                                 uint16_t (*portOf)(const std::string&)) {
  if (reply.code == accepted) {
    ConnectData(portOf(reply.text));
  } else if (reply.code == 550) {
    // Remembered for the later ranges of this pipe, which then skip the passive attempt until
    // Close resets it.
    m_active = true;
    StartActive();
  } else {
    Fail(reply.code);
  }
}

void FtpDataPipe::ConnectData(uint16_t portHost) {
  if (portHost == 0) {
    Fail(HTTP_ERR_RECV_FAILED);
    return;
  }
  // The data connection goes where the control connection goes, whatever address a
  // 227 names: a server must not aim it at another host.
  m_pipeInfo.dataAddress = m_pipeInfo.controlAddress;
  m_pipeInfo.dataPort = htons(portHost);
  // A data connection carries one transfer only, so one left from before is closed before its
  // pointer is replaced.
  CloseData();
  m_data = new TcpConnection(&m_dataListener, m_dataMemoryManager, m_dataMemoryFree, true);
  int rc = m_data->Init(m_pipeInfo.dataAddress, m_pipeInfo.dataPort, false, static_cast<int>(m_socketValue), "");
  if (rc == 0)
    rc = m_data->Connect(kConnectTimeoutMs);
  if (rc != 0) {
    Fail(rc);
    return;
  }
  m_state = FTP_STATE_DATA_CONNECTING;
}

void FtpDataPipe::OnDataConnect(int32_t result) {
  if (m_state == FTP_STATE_DATA_TLS) {
    if (result != 0) {
      // An endpoint that refuses the one group offered: the resource's next data
      // connections offer the machine's list.
      if (result == WYR_ERR_TLS_HANDSHAKE && m_tlsGroup != 0)
        m_info->m_dataTlsGroupRefused = true;
      // The flag above lives in the resource, not in the pipe: this pipe still fails, and pipes
      // that read the flag afterwards offer the full list.
      Fail(result);
      return;
    }
    m_dataTlsResumed = m_data->IsTlsSessionReused();
    m_state = FTP_STATE_RECV_DATA;
    RecvData();
    return;
  }
  if (m_state != FTP_STATE_DATA_CONNECTING)
    return;
  if (result != 0) {
    Fail(result);
    return;
  }
  // In passive mode REST waits until the data connection stands, so RETR never goes out without a
  // channel for its data.
  SendCommand("REST " + std::to_string(m_pipeInfo.rangeStart) + "\r\n", FTP_STATE_REST);
}

void FtpDataPipe::StartActive() {
  WYR_SOCKADDR local{};
  // Listens on the local address of the control connection, since the server already reaches this
  // machine there.
  if (m_control == nullptr || m_control->GetSockName(&local) != 0) {
    Fail(HTTP_ERR_FTP_LISTEN);
    return;
  }
  if (local.family != WYR_AF_INET && local.family != WYR_AF_INET6) {
    Fail(116001);
    return;
  }
  // The kernel picks the port: a fixed one next to the control port collides between
  // pipes and with whatever else listens there.
  local.port = 0;
  CloseData();
  m_data = new TcpConnection(&m_dataListener, m_dataMemoryManager, m_dataMemoryFree, true);
  if (m_data->Listen(&local, 5, 0) != 0 || m_data->GetListenSockName(&m_listenAddress) != 0) {
    Fail(HTTP_ERR_FTP_LISTEN);
    return;
  }
  uint16_t port = ntohs(m_listenAddress.port);
  char text[128];
  if (m_listenAddress.family == WYR_AF_INET) {
    const auto* b = reinterpret_cast<const uint8_t*>(&m_listenAddress.addr.v4);
    std::snprintf(text, sizeof(text), "PORT %d,%d,%d,%d,%d,%d\r\n", b[0], b[1], b[2], b[3], port >> 8, port & 0xff);
  } else {
    char address[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, m_listenAddress.addr.v6, address, sizeof(address));
    std::snprintf(text, sizeof(text), "EPRT |2|%s|%u|\r\n", address, static_cast<unsigned>(port));
  }
  SendCommand(text, FTP_STATE_PORT);
}

void FtpDataPipe::OnDataAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) {
  int sock = data != nullptr ? data->_accept_sock : -1;
  // Until SetSock takes it, the accepted socket belongs to this method, so each way out before
  // that has to close it.
  if (m_state != FTP_STATE_ACCEPTING) {
    if (sock >= 0)
      zv_close(sock);
    return;
  }
  if (result == WYR_ERR_PEER_CLOSED || result == WYR_ERR_SOCKET || result != 0 || sock < 0) {
    if (sock >= 0)
      zv_close(sock);
    // The server's reply tells what went wrong.
    m_state = FTP_STATE_ACCEPT_FAILED;
    ReadReply();
    return;
  }
  WYR_SOCKADDR peer{};
  if (wyr_getpeername(sock, &peer) != 0 || !SameHost(peer, m_pipeInfo.controlAddress)) {
    // Only the server may deliver the file: anyone else who found the port is dropped.
    zv_close(sock);
    uint64_t now = SourceNowMs();
    if (now >= m_acceptDeadline) {
      Fail(kFtpTimeout);
      return;
    }
    int rc = m_data->Accept(static_cast<uint32_t>(m_acceptDeadline - now));
    if (rc != 0)
      Fail(rc);
    return;
  }
  // The object that listened now carries the accepted socket, and from here active and passive
  // transfers run the same way.
  m_data->SetSock(sock);
  StartDataFlow();
}

void FtpDataPipe::StartDataFlow() {
  if (m_data == nullptr) {
    Fail(HTTP_ERR_BAD_STATE);
    return;
  }
  if (m_tls) {
    m_state = FTP_STATE_DATA_TLS;
    // Offers the control connection's session, as some servers refuse a data connection that does
    // not resume it. A group of 0 leaves the choice to the machine's list.
    int rc = m_data->StartTls(Host(), m_tlsSession, kConnectTimeoutMs, m_tlsGroup);
    if (rc != 0)
      Fail(rc);
    return;
  }
  m_state = FTP_STATE_RECV_DATA;
  RecvData();
}

void FtpDataPipe::RecvData() {
  // Never more than the range still needs: a larger read would wait for bytes past
  // the range, or past the end of the file, that never come.
  // A read takes what has come, up to its size (over TLS every record that is in): a
  // fast server fills it (and it grows, costing fewer hand-offs per byte), a slow one
  // is not waited for.
  uint64_t want = std::min<uint64_t>(m_remaining, m_readSize.Next());
  // A result of zero or less leaves the wanted size as it is; asking for zero bytes would never
  // move the transfer on.
  int32_t allowed = LimitedReadSize(want);
  if (allowed > 0)
    want = std::min<uint64_t>(want, static_cast<uint64_t>(allowed));
  m_dataAsked = static_cast<uint32_t>(want);
  int rc = m_data->Recv(static_cast<uint32_t>(want), NET_RECV_SOME, kDataTimeoutMs);
  if (rc != 0)
    Fail(rc);
}

void FtpDataPipe::OnDataRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) {
  if (m_state != FTP_STATE_RECV_DATA)
    return;
  char* buffer = nullptr;
  uint32_t n = 0;
  if ((result == 0 || result == WYR_ERR_PEER_CLOSED) && data != nullptr && data->_buffer != nullptr && data->_done > 0) {
    buffer = static_cast<char*>(data->_buffer);
    // Clipped to what the range still lacks, so that surplus bytes are neither delivered nor
    // counted.
    n = static_cast<uint32_t>(std::min<uint64_t>(data->_done, m_remaining));
    m_data->MemDelegated();
    m_readSize.Observe(m_dataAsked, n);
  }
  if (buffer != nullptr) {
    // What arrived before a close is good data all the same.
    DeliverBlock(buffer, n);
    // The listener may have closed the pipe while taking the block. m_data is null then, and the
    // next read would go through it.
    if (IsOver())
      return;
  }
  if (result != 0) {
    Fail(result);
    return;
  }
  if (n == 0) {
    Fail(HTTP_ERR_RECV_FAILED);
    return;
  }
  if (m_recvInRange >= m_pipeInfo.rangeLength) {
    // The range is in: the rest of the file is not ours to read.
    m_state = FTP_STATE_RANGE_DONE;
    CloseData();
    ReadReply();
    return;
  }
  RecvData();
}

void FtpDataPipe::DeliverBlock(char* buffer, uint32_t length) {
  // The position comes from the bytes counted so far, so it must be worked out before
  // m_recvInRange grows. For a range at 1000 with 200 bytes already in, the next block starts at
  // 1200.
  range block(m_pipeInfo.rangeStart + m_recvInRange, length);
  m_listener->OnRecvData(this, buffer, block);
  m_recvRanges += block;
  m_speed.add_bytes(length);
  m_recvBytes += length;
  m_recvInRange += length;
  m_remaining -= std::min<uint64_t>(m_remaining, length);
  // The open part shrinks from the front: 200 bytes of a range from 1000 to 1500 leave 1200 to
  // 1500. The clamp keeps the start from passing the end, also when the listener has failed the
  // pipe and the range is already empty.
  uint64_t end = m_uncompleteRange.end();
  uint64_t from = std::min(block.end(), end);
  m_uncompleteRange = range::from_to(from, end);
}

// ---- Ending ----

void FtpDataPipe::KeepTlsSession() {
  if (!m_tls || m_control == nullptr || !m_control->IsTls())
    return;
  // Read while no operation is outstanding on the control connection.
  SSL_SESSION* session = m_control->GetTlsSession();
  if (session == nullptr)
    return;
  // The data connections offer only the group the control connection settled on: its
  // key share goes in the first hello, where the machine's list would have a server
  // that takes only another (vsftpd's P-256) ask every data connection again.
  m_tlsGroup = m_info->m_dataTlsGroupRefused ? 0 : m_control->TlsGroup();
  // The old session is released only once a new one is in hand; when none is available, the
  // earlier return keeps the previous one for the next data connection.
  zv_ssl_session_free(m_tlsSession);
  m_tlsSession = session;
}

std::string FtpDataPipe::Host() const {
  std::string host = m_info->GetResourceUri().host;
  // An IPv6 literal stands in brackets in a URI, but TLS needs the bare address: "[::1]" becomes
  // "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  return host;
}

void FtpDataPipe::CloseData() {
  if (m_data != nullptr)
    m_data->Close();
  m_data = nullptr;
}

void FtpDataPipe::CloseControl() {
  if (m_control != nullptr)
    m_control->Close();
  m_control = nullptr;
}

void FtpDataPipe::Fail(int32_t code) {
  // Only the first failure is reported. Later errors, and completions that arrive after Close, end
  // here without a second OnError.
  if (IsOver())
    return;
  CloseData();
  CloseControl();
  m_uncompleteRange = range(0, 0);
  m_state = FTP_STATE_FAILED;
  // Called last, with both connections gone and the state set, so a listener that queries the pipe
  // sees it as failed.
  m_listener->OnError(this, code);
}

int32_t FtpDataPipe::Close() {
  // Ends the pipe without telling the listener. Only the constructor makes a control connection,
  // so a closed pipe is not opened again. The TLS session stays until the destructor frees it.
  CloseData();
  CloseControl();
  m_connected = false;
  m_active = false;
  m_lastCode = 0;
  m_replies.Clear();
  m_state = FTP_STATE_CLOSED;
  return 0;
}

// FtpDataPipe: one download connection of an FtpResource. It logs in on a control
// connection, learns the file size, and then fetches the ranges the dispatcher assigns
// one after another, each over a new data connection: passive by default, active
// (PORT/EPRT) for the rest of its life once the server refuses passive mode.
//
// "ftps://" is explicit TLS (RFC 4217): AUTH TLS right after the greeting, TLS on the
// control connection with the server's certificate checked against the URL's host,
// then the login, PBSZ 0 and PROT P; every data connection starts TLS as the client
// and offers the control connection's session, which servers may insist on. A server
// that refuses AUTH TLS fails the pipe: the dialogue never falls back to plain text.
//
// Created only by FtpResource::SubCreateDataPipe; it reports to the resource through
// IFtpDataPipeEventListener. Download thread only; its connections complete
// asynchronously and call back here.
#pragma once

#include <cstdint>
#include <string>

#include "engine/http_sources/ftp/FtpReplyReader.h"
#include "engine/http_sources/http/IDnsParserListener.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/PipeReadSize.h"
#include "runtime/net/TcpConnection.h"
#include "runtime/net/wyr_socket.h"

class IFtpResourceInfo;
class IFtpDataPipeEventListener;
class ResourceDnsAdapter;

// The pipe's internal states; GetPipeState maps them to DATA_PIPE_STATE. Each command
// has a state while it is sent and the next one while its reply is awaited.
enum FtpPipeState : int32_t {
  FTP_STATE_CREATED = 1,
  FTP_STATE_RESOLVED = 4,
  FTP_STATE_CONNECTING = 5,
  FTP_STATE_GREETING = 6,
  FTP_STATE_CONNECTED = 7,  // momentary
  FTP_STATE_USER = 8,
  FTP_STATE_PASS = 10,
  FTP_STATE_TYPE = 12,
  FTP_STATE_READY = 14,
  FTP_STATE_PASV = 15,
  FTP_STATE_REST = 17,
  FTP_STATE_RETR = 19,
  FTP_STATE_RECV_DATA = 28,
  FTP_STATE_DATA_CONNECTING = 29,
  FTP_STATE_SIZE = 30,
  FTP_STATE_RANGE_DONE = 32,     // data connection closed, waiting for the transfer reply
  FTP_STATE_ACCEPT_FAILED = 33,  // reading the control connection after a failed accept
  FTP_STATE_TRANSFER_DONE = 34,
  FTP_STATE_CLOSED = 35,
  FTP_STATE_FAILED = 36,
  FTP_STATE_PORT = 37,
  FTP_STATE_ACCEPTING = 39,
  FTP_STATE_EPSV = 40,
  FTP_STATE_AUTH = 42,           // "AUTH TLS" (FTPS)
  FTP_STATE_CONTROL_TLS = 44,    // TLS handshake on the control connection
  FTP_STATE_PBSZ = 45,
  FTP_STATE_PROT = 47,
  FTP_STATE_DATA_TLS = 49,       // TLS handshake on the data connection
};

class FtpDataPipe : public IDataPipe, public IDnsParserListener, public ConnectionListener {
 public:
  // The connection record of the dialogue.
  struct FtpPipeInfo {
    WYR_IPADDR controlAddress;
    uint16_t controlPort = 0;  // network order
    WYR_IPADDR dataAddress;
    uint16_t dataPort = 0;     // network order
    std::string path;          // the current path form
    uint64_t fileSize = 0;     // 0 until known
    uint64_t rangeStart = 0;   // the range being fetched
    uint64_t rangeLength = 0;
  };

  static constexpr uint32_t kCommandSendTimeoutMs = 5000;
  static constexpr uint32_t kConnectTimeoutMs = 5000;
  static constexpr uint32_t kReplyRecvTimeoutMs = 9000;
  static constexpr uint32_t kReplyRecvBytes = 512;
  static constexpr uint32_t kDataTimeoutMs = 20000;
  // Plain data reads start at this size (the least they ask for) and double while
  // they come back full, up to P2P/http_pipe_buffer_max (kDataBlockBytesMax by
  // default); TLS data reads keep it.
  static constexpr uint32_t kDataBlockBytes = 65536;
  static constexpr uint32_t kDataBlockBytesMax = 262144;

  FtpDataPipe(IFtpResourceInfo* info, IFtpDataPipeEventListener* listener, IDataMemoryManager* memory,
              IDataMemoryFree* memoryFree, IDataManagerWriteData* dataWrite, ResourceDnsAdapter* dnsAdapter, bool tls);
  // Detaches from the adapter and closes unless closed already.
  ~FtpDataPipe() override;

  // IDataPipe.
  int32_t UncompleteRanges(range* out) override;
  int32_t ChangeRanges(RangeQueue* ranges) override;
  int32_t RecvedRanges(RangeQueue* out) override;
  bool IsCanAllocBuffer() const override;
  int32_t Open() override;
  int32_t Close() override;
  int32_t GetPipeState() override;
  int32_t GetPipeType() override;
  uint64_t GetRecvBytes() override { return m_recvBytes; }

  // IDnsParserListener.
  void OnDnsParseFinsh(int32_t result, const WYR_IPADDR& address) override;

  // ConnectionListener: the control connection.
  void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) override;
  void HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA* data) override;
  void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) override;
  void HandleAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) override;
  void OnConnectTimeOut() override;
  void OnSendTimeOut() override;
  void OnRecvTimeOut() override;
  void OnAcceptTimeOut() override;

  int32_t State() const { return m_state; }
  bool IsActiveMode() const { return m_active; }
  bool IsTls() const { return m_tls; }
  const FtpPipeInfo& PipeInfo() const { return m_pipeInfo; }
  // Whether the last data connection resumed the control connection's TLS session.
  bool DataTlsResumed() const { return m_dataTlsResumed; }
  // The one key-exchange group (NID) its data connections offer; 0 the machine's list.
  int DataTlsGroup() const { return m_tlsGroup; }

 private:
  // The data connection's callbacks, told apart from the control connection's.
  class DataConnectionListener : public ConnectionListener {
   public:
    explicit DataConnectionListener(FtpDataPipe* pipe) : m_pipe(pipe) {}
    void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA*) override { m_pipe->OnDataConnect(result); }
    void HandleSend(int32_t, TAG_NET_SEND_RESP_DATA*) override {}
    void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) override { m_pipe->OnDataRecv(result, data); }
    void HandleAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) override { m_pipe->OnDataAccept(result, data); }
    void OnConnectTimeOut() override { m_pipe->Fail(119207); }
    void OnSendTimeOut() override { m_pipe->Fail(-1); }
    void OnRecvTimeOut() override { m_pipe->Fail(-1); }
    void OnAcceptTimeOut() override { m_pipe->Fail(-1); }

   private:
    FtpDataPipe* m_pipe;
  };

  bool IsOver() const { return m_state == FTP_STATE_FAILED || m_state == FTP_STATE_CLOSED; }
  void Fail(int32_t code);
  // Sends one command in state sending; its reply is awaited in sending + 1.
  void SendCommand(const std::string& text, int32_t sending);
  // Acts on the oldest reply gathered, or receives more from the control connection.
  void ReadReply();
  void OnReply(const FtpReplyReader::Reply& reply);
  void OnGreeting(const FtpReplyReader::Reply& reply);
  void AfterTls();
  void AfterLogin();
  void OnSizeReply(const FtpReplyReader::Reply& reply);
  // A 450 or 550 to SIZE: the next path form, or the file does not exist here.
  void OnPathRefused(int32_t code);
  void OnTransferReply(const FtpReplyReader::Reply& reply);
  void StartTransfer();
  void StartActive();
  // The reply to PASV (227) or EPSV (229): the data connection to the port portOf
  // reads from it; a 550 turns the pipe to active mode for good.
  void OnPassiveReply(const FtpReplyReader::Reply& reply, int32_t accepted, uint16_t (*portOf)(const std::string&));
  void ConnectData(uint16_t portHost);
  void OnDataConnect(int32_t result);
  void OnDataAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data);
  void OnDataRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data);
  // After 125 or 150: TLS on the data connection (FTPS), then the data.
  void StartDataFlow();
  void RecvData();
  void DeliverBlock(char* buffer, uint32_t length);
  void CompleteTransfer();
  void CloseData();
  void CloseControl();
  // The control connection's TLS session, kept for the data connections (FTPS).
  void KeepTlsSession();
  std::string Host() const;

  IFtpResourceInfo* m_info;
  IFtpDataPipeEventListener* m_listener;
  int32_t m_state = FTP_STATE_CREATED;
  TcpConnection* m_control = nullptr;  // receive buffers from the heap
  TcpConnection* m_data = nullptr;     // receive buffers from the task's data memory
  DataConnectionListener m_dataListener{this};
  FtpPipeInfo m_pipeInfo;
  WYR_SOCKADDR m_listenAddress{};      // where the active-mode data connection listens
  ResourceDnsAdapter* m_dnsAdapter;
  int32_t m_lastCode = 0;              // the reply acted upon last
  bool m_connected = false;
  bool m_active = false;
  bool m_whole = false;
  bool m_sizeKnown = false;
  bool m_tls;
  bool m_dataTlsResumed = false;
  uint64_t m_recvInRange = 0;
  uint64_t m_remaining = 0;
  PipeReadSize m_readSize{kDataBlockBytes, kDataBlockBytesMax};
  uint32_t m_dataAsked = 0;  // what the data read in flight asked for
  int16_t m_encodeIndex = 0;
  uint64_t m_recvBytes = 0;
  RangeQueue m_recvRanges;
  FtpReplyReader m_replies;
  uint64_t m_connectStart = 0;         // ms
  uint64_t m_acceptDeadline = 0;       // ms
  SSL_SESSION* m_tlsSession = nullptr;
  int m_tlsGroup = 0;  // the one key-exchange group (NID) data connections offer; 0 the machine's list
};

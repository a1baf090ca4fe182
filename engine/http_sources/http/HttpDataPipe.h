// HttpDataPipe: one connection of an HttpResource that downloads the byte ranges its
// dispatcher assigns with HTTP/1.1 GET requests.
//
// It resolves the host through the resource's ResourceDnsAdapter, connects (plain or
// TLS) through a TcpConnection, sends the head its HttpStream builds, judges the
// response head, receives the body into buffers of the task's data memory (handed on
// without a copy), strips chunked coding, decodes a small gzip or deflate body of the
// origin (and refuses any other content coding), and keeps the connection for the
// next range when the server allows it. A long range of a source that takes ranges is
// asked for in pieces over a kept-alive plain connection, the next piece's request
// sent as the current piece's answer begins: a pipe whose range is cut short (another
// pipe takes its tail) then stops where it was cut, with no more than its pieces
// asked for on their way, instead of being closed with megabytes in flight. No byte goes on
// unless it lies inside what the request asked for and the response covers; bytes
// past a response's end cost the connection its reuse.
//
// Everything runs on the download thread: the connection's callbacks come back there.
// Made and destroyed only by its resource (CreateDataPipe/DeleteDataPipe).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/http_sources/model/PipeReadSize.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/http/HttpStream.h"
#include "engine/http_sources/http/IDnsParserListener.h"
#include "runtime/net/TcpConnection.h"
#include "runtime/types/RangeQueue.h"

class HttpChunkedDecoder;
class HttpResource;
class ResourceDnsAdapter;

// The pipe's own states.
enum HttpDataPipeState : int32_t {
  HDPS_CREATED = 1,       // also after a reconnect for a redirect
  HDPS_RESOLVING = 2,     // waiting for the host lookup
  HDPS_CONNECTING = 4,
  HDPS_CONNECTED = 5,     // no request yet
  HDPS_REQUEST_SENT = 6,
  HDPS_RECV_HEAD = 7,
  HDPS_RECV_BODY = 8,
  HDPS_CONTINUE_PREFETCH = 9,  // continuing a response whose head came for a prefetch
  HDPS_IDLE = 10,         // range complete
  HDPS_CLOSED = 11,
  HDPS_FAILED = 12,
};

// Where pooled keep-alive connections come from (the short-video task fills it).
// Without one, a pipe asked for a pooled connection makes a plain one.
class IPooledConnectionSource {
 public:
  virtual ~IPooledConnectionSource() = default;
  virtual TcpConnection* MakeConnection(ConnectionListener* listener, IDataMemoryManager* memory,
                                        IDataMemoryFree* memoryFree, bool delegated, uint64_t pipeSerial) = 0;
  // A complete keep-alive response: the connection may go back to the pool.
  virtual void AllDataRecved(TcpConnection* connection) = 0;
};

class HttpDataPipe : public IDataPipe, public ConnectionListener, public IDnsParserListener {
 public:
  static constexpr uint32_t kDefaultConnectTimeoutMs = 13000;
  static constexpr uint32_t kDefaultRecvTimeoutMs = 20000;
  static constexpr uint32_t kHttpsMinConnectTimeoutMs = 19000;
  static constexpr uint32_t kHeadRecvBytes = 2048;
  static constexpr uint32_t kDefaultBodyBuffer = 65536;
  // The largest body read a fast source grows to ("P2P"/"http_pipe_buffer_max").
  static constexpr uint32_t kDefaultBodyBufferMax = 262144;
  // The origin's whole-file gzip body is decoded only while it stays within these.
  static constexpr uint64_t kGzipInMax = 4194304;
  static constexpr uint64_t kGzipOutMax = 16777216;
  // The length of the pieces a long range is asked for in ("P2P"/"http_pipe_piece"; 0
  // asks for every range at once).
  static constexpr uint64_t kDefaultPieceBytes = 4194304;

  HttpDataPipe(HttpResource* resource, IDataMemoryManager* memory, IDataMemoryFree* memoryFree,
               IDataManagerWriteData* dataWrite, ResourceDnsAdapter* dnsAdapter, uint32_t taskId,
               const std::string& resourceId, uint32_t socketValue);
  // Detaches from the DNS adapter and closes unless closed.
  ~HttpDataPipe() override;

  // IDataPipe.
  int32_t UncompleteRanges(range* out) override;
  int32_t ChangeRanges(RangeQueue* ranges) override;
  int32_t RecvedRanges(RangeQueue* out) override;
  // Starts the host lookup: 0 (also when a literal address let it connect at once),
  // or the code it failed with.
  int32_t Open() override;
  int32_t Close() override;
  int32_t GetPipeState() override;
  int32_t GetPipeType() override;
  uint64_t GetRecvBytes() override { return m_recvBytes; }
  bool RequestedEnd(uint64_t* end) override;
  bool TrimRangeEnd(uint64_t end) override;
  void SetPieceBytes(uint64_t bytes) { m_pieceBytes = bytes; }
  // Requests sent over the pipe's life (pieces included).
  uint64_t RequestsSent() const { return m_requestsSent; }

  void SetConnectTimeout(uint32_t ms) { m_connectTimeout = ms; }
  void SetRecvTimeout(uint32_t ms) { m_recvTimeout = ms; }
  uint32_t GetConnectTimeout() const { return m_connectTimeout; }
  uint32_t GetRecvTimeout() const { return m_recvTimeout; }
  // A pooled keep-alive connection (short-video tasks) instead of a plain one; a
  // change replaces the connection object.
  void selectTcpConnection(bool pooled);
  virtual void MemDelegated();

  // The pool the pipes take pooled connections from (null: none). Download thread.
  static void SetPooledConnectionSource(IPooledConnectionSource* source);

  // ConnectionListener.
  void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) override;
  void HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA* data) override;
  void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) override;
  void HandleAccept(int32_t result, TAG_NET_ACCEPT_RESP_DATA* data) override;
  void OnConnectTimeOut() override;
  void OnSendTimeOut() override;
  void OnRecvTimeOut() override;
  void OnAcceptTimeOut() override {}
  // IDnsParserListener.
  void OnDnsParseFinsh(int32_t result, const WYR_IPADDR& address) override;

  HttpDataPipeState State() const { return m_state; }
  const HttpStream& Stream() const { return m_stream; }
  bool KeepAlive() const { return m_keepAlive; }
  uint16_t ServerPort() const { return m_serverPort; }  // network order

 private:
  void setState(HttpDataPipeState state, int32_t code = 0);
  void Fail(int32_t code) { setState(HDPS_FAILED, code); }
  TcpConnection* NewConnection();
  void DropConnection();
  void Reconnect();
  void reqConnect();
  void OnConnectResult(int32_t result);
  void respRange(const range& r);
  bool respRangeForPrefetch(const range& r);
  void reqSend();
  void reqRecvHead();
  void reqRecvBody();
  void OnRecvResult(int32_t result, char* buffer, uint32_t n);
  int32_t handleHead(char* buffer, uint32_t n);
  int32_t HandleHttpStatus();
  // Whether a gzip- or deflate-labelled response is decoded: the origin's whole file,
  // answered 200 with at most kGzipInMax encoded bytes (or no length).
  bool WillDecodeBody() const;
  // 0, or 119241 when a labelled response that is not decoded (decode false) cannot
  // be taken as sent.
  int32_t JudgeGzip(bool decode);
  // Takes buffer (n bytes of body as received).
  void HandleRecvBody(char* buffer, uint32_t n);
  void DeliverBlock(char* buffer, const range& r);
  void OnRecvUncompressData(char* buffer, const range& r);
  // Decodes the gathered body (or keeps it as sent) and delivers it; the length delivered.
  uint64_t GzipUncompress();
  void FinishResponse(bool sizeFromEnd);
  void DoRedirect(const std::string& location);
  void ReleaseBuffer(char*& buffer);
  void ReleaseTransient();
  uint32_t BodyBufferSize();
  // The size of a read posted behind the one in flight, 0 for none.
  uint32_t AheadReadSize() const;
  bool IsFailed() const { return m_state == HDPS_FAILED; }
  // Whether a range is asked for in pieces: a long bounded range of a source known to
  // take ranges, over a plain connection of the pipe's own.
  bool AsksInPieces(const range& r) const;
  // The piece from pos: m_pieceBytes, or the rest of the range when less than half a
  // piece would be left after it.
  range PieceFrom(uint64_t pos) const;
  // At the head of a piece's 206 over a kept-alive connection: the next piece's
  // request goes out now, so its answer follows this one without a pause.
  void SendNextPiece();
  // At the end of a piece's answer: the next piece (its head read, or its request
  // sent). false when the range is complete (or cannot go on in pieces).
  bool ContinueWithNextPiece();

  HttpResource* m_resource;
  HttpDataPipeState m_state = HDPS_CREATED;
  HttpStream m_stream;
  TcpConnection* m_connection = nullptr;
  bool m_usePooledConnection = false;
  HttpChunkedDecoder* m_chunkedDecoder = nullptr;
  bool m_keepAlive = true;
  bool m_reconnecting = false;
  WYR_IPADDR m_serverAddress;
  uint16_t m_serverPort = 0;           // network order
  range m_requestRange{range::nlength, 0};
  ResourceDnsAdapter* m_dnsAdapter;
  bool m_authFailed = false;
  uint64_t m_recvBytes = 0;
  RangeQueue m_recvRanges;
  uint32_t m_connectTimeout = kDefaultConnectTimeoutMs;
  uint32_t m_recvTimeout = kDefaultRecvTimeoutMs;
  uint64_t m_connectStart = 0;
  uint64_t m_headDeadline = 0;         // the whole head must be in by then (ms)
  bool m_prefetchMode = false;
  char* m_prefetchData = nullptr;
  uint32_t m_prefetchLength = 0;
  bool m_gzip = false;                 // collecting a gzip or deflate body to decode it
  HttpContentCoding m_coding = HttpContentCoding::kIdentity;  // the current response's coding
  std::vector<char> m_gzipIn;          // compressed bytes gathered so far
  bool m_chunked = false;              // the current response is chunked
  bool m_closeDelimited = false;       // the current body ends when the server closes
  uint32_t m_requestsOnConnection = 0;  // requests sent over the current connection
  bool m_staleRetried = false;         // the current request was resent after a dead kept-alive connection
  // Body reads: from "P2P"/"http_pipe_buffer" (the first and smallest) up to
  // "P2P"/"http_pipe_buffer_max", both read at construction.
  PipeReadSize m_readSize{kDefaultBodyBuffer, kDefaultBodyBufferMax};
  uint32_t m_bodyAsked = 0;  // what the body reads in flight asked for together, 0 for none
  // Pieces: while m_pieces, m_requestRange is what is left of the range from the
  // current piece on, m_rangeEnd the (maybe cut) end of the range, m_piece the piece
  // whose answer comes now and m_nextPiece the one asked for behind it (empty: none).
  uint64_t m_pieceBytes = kDefaultPieceBytes;
  bool m_pieces = false;
  uint64_t m_rangeEnd = 0;
  range m_piece{0, 0};
  range m_nextPiece{0, 0};
  bool m_nextPieceSending = false;  // its request's send has not completed yet
  uint64_t m_requestsSent = 0;
};

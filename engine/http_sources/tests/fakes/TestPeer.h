// TestPeer: a peer source that really carries bytes, for tests of the hub peers and
// everything above them, until the peer-to-peer transfer has pipes of its own.
//
// It is the P2pResource the resource builder makes through ResourceFactories::p2p
// (MakeTestPeer), built from the peer record a hub answered. Its pipes fetch the
// ranges the dispatcher assigns over plain HTTP from the record's address and TCP
// port, asking for the file named by the record's GCID in upper-case hex
// (TestPeerFileName), so a test serves a peer's file with nginx at that port:
//
//   nginx.AddFile(http_fakes::TestPeerPath(gcid), bytes);   // one file serves every peer
//   ResourceFactories f;  f.p2p = http_fakes::MakeTestPeer;  ResourceBuilder::SetFactories(&f);
//   record / hub answer: ip 127.0.0.1 (network order), tcpPort nginx.port()
//
// Each range is one "Range" request on a connection of its own; only a 206 that
// covers exactly the asked range of a file of the record's size is taken. The pipe
// hands its blocks on as a peer pipe does (IResource::PostRecvData, so the data
// manager sees the peer resource, of whatever class the task gave it, as the source,
// and the dispatcher counts the bytes under that class); its type is the peer type.
// A lying peer (SetLyingTestPeers: by peer id) inverts every byte it received
// before handing it on, so each block it delivers fails verification.
//
// Download thread only, apart from the registry functions at the end, which any
// thread may call.
#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "engine/http_sources/model/IDataPipe.h"
#include "engine/ptl/P2pResource.h"
#include "runtime/net/TcpConnection.h"
#include "runtime/types/RangeQueue.h"

namespace http_fakes {

class TestPeer;

class TestPeerPipe : public IDataPipe, public ConnectionListener {
 public:
  enum class State { kCreated, kConnecting, kConnected, kSending, kHead, kBody, kIdle, kClosed, kFailed };
  static constexpr uint32_t kConnectTimeoutMs = 13000;
  static constexpr uint32_t kRecvTimeoutMs = 20000;
  static constexpr uint32_t kReadBytes = 65536;
  static constexpr size_t kMaxHeadBytes = 16384;

  TestPeerPipe(TestPeer* peer, IDataMemoryManager* memory, IDataMemoryFree* memoryFree,
               IDataManagerWriteData* dataWrite);
  ~TestPeerPipe() override;

  // IDataPipe.
  int32_t UncompleteRanges(range* out) override;
  // Takes the first range (an open one runs to the file's end); -1 while a range is
  // under way or for an empty one.
  int32_t ChangeRanges(RangeQueue* ranges) override;
  int32_t RecvedRanges(RangeQueue* out) override;
  RangeQueue GetCanDownloadRange() override;
  // Connects to the record's address and port: 0, or the code it failed with.
  int32_t Open() override;
  int32_t Close() override;
  int32_t GetPipeState() override;
  int32_t GetPipeType() override { return PIPE_TYPE_P2P; }
  uint64_t GetRecvBytes() override { return m_recvBytes; }

  // ConnectionListener.
  void HandleConnect(int32_t result, TAG_NET_CONNECT_RESP_DATA* data) override;
  void HandleSend(int32_t result, TAG_NET_SEND_RESP_DATA* data) override;
  void HandleRecv(int32_t result, TAG_NET_RECV_RESP_DATA* data) override;
  void HandleAccept(int32_t, TAG_NET_ACCEPT_RESP_DATA*) override {}
  void OnConnectTimeOut() override;
  void OnSendTimeOut() override;
  void OnRecvTimeOut() override;
  void OnAcceptTimeOut() override {}

  State state() const { return m_state; }

 private:
  int32_t Connect();
  void SendRequest();
  void RecvNext();
  void OnHead(char* buffer, uint32_t n);
  // 0, or why the response head cannot be taken for the asked range.
  int32_t JudgeHead(const std::string& head, bool* notFound) const;
  void OnBody(char* buffer, uint32_t n);
  void Finish();
  void Fail(int32_t code);
  void Release(char* buffer);
  void DropConnection();

  TestPeer* m_peer;
  State m_state = State::kCreated;
  TcpConnection* m_connection = nullptr;
  range m_request{0, 0};     // the range under way (or last done)
  bool m_pending = false;    // a range waits for its connection
  std::string m_head;        // the response head gathered so far
  uint64_t m_recvBytes = 0;
  RangeQueue m_recvRanges;
};

class TestPeer : public P2pResource {
 public:
  TestPeer(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
           IResourceEvents* events, bool lying);

  std::string GetResourceId() override;
  int32_t GetResourceType() override { return RESOURCE_TYPE_P2P; }
  bool GetResTargetSize(uint64_t& size) override;
  bool IsSupportRange() override { return true; }
  bool GetCanDownloadRanges(RangeQueue& out) override;
  void GetTransferInfo(uint64_t* received, uint64_t* other) override;
  bool IsStatble() override { return m_recvBytes != 0; }
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext context) override;
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override;

  bool Lying() const { return m_lying; }
  // What the peer offers: the record's range when it names one, else the whole file.
  range Offered() const;
  // The request path of the record's file ("/" and the GCID in upper-case hex).
  std::string FilePath() const;

  // From its pipes.
  void OnPipeOpen(TestPeerPipe* pipe);
  // Takes buffer (block r, already inverted by a lying peer's pipe).
  void OnPipeData(TestPeerPipe* pipe, char* buffer, const range& r);
  void OnPipeDone(TestPeerPipe* pipe, const range& covered);
  void OnPipeFailed(TestPeerPipe* pipe, int32_t code);
  void OnPipeNotFound(TestPeerPipe* pipe);

 private:
  bool m_lying;
  uint64_t m_recvBytes = 0;
};

// The file name a peer asks for: the GCID (raw bytes) in upper-case hex.
std::string TestPeerFileName(const std::string& gcid);
// "/" + TestPeerFileName(gcid): where a test puts the file below nginx's root.
std::string TestPeerPath(const std::string& gcid);

// The peer maker for ResourceFactories::p2p: a lying peer when the record's peer id
// is one of SetLyingTestPeers', else an honest one.
P2pResource* MakeTestPeer(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const P2P_RESOURCE& record,
                          IResourceEvents* events);
// The peer ids MakeTestPeer makes lying peers of from now on (empty: none).
void SetLyingTestPeers(const std::set<std::string>& peerIds);
// Bytes the pipes of peers of this id handed on since the last reset (a lying peer's
// inverted bytes count too).
uint64_t TestPeerDelivered(const std::string& peerId);
// No lying peers, every count 0.
void ResetTestPeers();

}  // namespace http_fakes

// BtResource: one remote peer of a torrent as a download source of one file (resource
// type 6). Its only pipe at a time is a BtInputDataPipe; it remembers whether the peer
// is tried over TCP or uTP and switches for the next pipe when one fails before it
// opened. Every pipe report reaches the dispatcher through an event posted on the pipe.
// Made by the resource builder's "bt" factory; owned by the task's resource manager.
// Download thread only.
#pragma once

#include <cstdint>
#include <string>

#include "engine/bt/resource/BtPexNode.h"
#include "engine/bt/resource/IBtInputDataPipeEventListener.h"
#include "engine/bt/wire/BTConnection.h"
#include "engine/http_sources/model/IResource.h"
#include "runtime/types/RangeQueue.h"

class BtInputDataPipe;
class Velmoraz;

class BtResource : public IResource, public IBtInputDataPipeEventListener {
 public:
  // address: the peer's dotted IPv4 text; port: its port; filePos: where the file
  // starts in the torrent; pex: the BitTorrent task, which takes the peers learnt by
  // peer exchange. Neither the torrent nor pex is owned.
  BtResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const std::string& address,
             uint32_t port, int64_t filePos, Velmoraz* torrent, IBtPexEvent* pex);
  ~BtResource() override;

  // "bt_res_id:" address "-" port.
  std::string GetResourceId() override;
  int32_t GetResourceType() override { return RESOURCE_TYPE_BT; }
  bool IsSupportRange() override { return true; }
  // True once a pipe gave the peer's ranges; out then gets them (torrent positions).
  bool GetCanDownloadRanges(RangeQueue& out) override;
  void GetTransferInfo(uint64_t* received, uint64_t* uploaded) override;
  int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext context) override;
  int32_t SubDeleteDataPipe(IDataPipe* pipe) override;

  // IBtInputDataPipeEventListener.
  void OnRecvData(BtInputDataPipe* pipe, char* buffer, const range& block) override;
  void OnResourceNotExist(BtInputDataPipe* pipe) override;
  void OnError(BtInputDataPipe* pipe, int32_t error) override;
  void OnOpen(BtInputDataPipe* pipe) override;
  void OnAllDataRecved(BtInputDataPipe* pipe, const range& block) override;
  void OnDispatch(BtInputDataPipe* pipe) override;
  void OnGetRemoteRanges(BtInputDataPipe* pipe, const RangeQueue& ranges) override;

  const std::string& Address() const { return m_address; }
  uint32_t Port() const { return m_port; }
  int64_t FilePos() const { return m_filePos; }
  // The transport of the next pipe.
  BT::BTConectionSocketType SocketType() const { return m_socketType; }
  BtInputDataPipe* CurrentPipe() const { return m_pipe; }
  // Pipes created / opened over TCP and over uTP.
  uint32_t TcpCreated() const { return m_tcpCreated; }
  uint32_t TcpOpened() const { return m_tcpOpened; }
  uint32_t UtpCreated() const { return m_utpCreated; }
  uint32_t UtpOpened() const { return m_utpOpened; }

 private:
  void AddStat(const char* key);

  BtInputDataPipe* m_pipe = nullptr;
  std::string m_address;
  uint32_t m_port;
  BT::BTConectionSocketType m_socketType = BT::BT_SOCKET_TCP;
  uint64_t m_recvBytes = 0;
  uint64_t m_uploadBytes = 0;
  bool m_hasRemoteRanges = false;
  RangeQueue m_remoteRanges;
  uint64_t m_pipeSerial = 0;
  int64_t m_filePos;
  Velmoraz* m_torrent;
  IBtPexEvent* m_pex;
  uint32_t m_tcpCreated = 0;
  uint32_t m_tcpOpened = 0;
  uint32_t m_utpCreated = 0;
  uint32_t m_utpOpened = 0;
};

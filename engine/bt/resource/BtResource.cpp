/*
 * Makes and deletes the pipe to one peer and relays that pipe's reports. Most callbacks first look
 * up the pipe's DataPipeContext and stop if there is none, so a pipe this resource no longer knows
 * cannot reach the dispatcher; the rest post an event that carries a copy of the context. Along
 * the way the code keeps the byte and connection counters and picks the transport for the next
 * pipe. The peer's ranges are stored here as well, and so outlive the pipe that delivered them.
 */
#include "engine/bt/resource/BtResource.h"

#include <new>

#include "engine/bt/bt_errno.h"
#include "engine/bt/resource/BtInputDataPipe.h"
#include "engine/bt/resource/BtResourceEvents.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/TaskMemoryFree.h"
#include "stat/TaskStatModule.h"

BtResource::BtResource(IDataMemoryManager* memory, IDataManagerWriteData* dataWrite, const std::string& address,
                       uint32_t port, int64_t filePos, Velmoraz* torrent, IBtPexEvent* pex)
    : IResource(memory, dataWrite), m_address(address), m_port(port), m_filePos(filePos), m_torrent(torrent),
      m_pex(pex) {}

BtResource::~BtResource() = default;

std::string BtResource::GetResourceId() { return "bt_res_id:" + m_address + "-" + std::to_string(m_port); }

// When this returns false, out keeps whatever it held, so the caller must test the result before
// using it.
bool BtResource::GetCanDownloadRanges(RangeQueue& out) {
  if (m_hasRemoteRanges)
    out = m_remoteRanges;
  return m_hasRemoteRanges;
}

void BtResource::GetTransferInfo(uint64_t* received, uint64_t* uploaded) {
  if (received != nullptr)
    *received = m_recvBytes;
  if (uploaded != nullptr)
    *uploaded = m_uploadBytes;
}

void BtResource::AddStat(const char* key) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(static_cast<int32_t>(m_taskId), key, 1, 1);
}

int32_t BtResource::SubCreateDataPipe(IDataPipe** out, DataPipeContext context) {
  auto* pipe = new (std::nothrow)
      BtInputDataPipe(this, m_pex, m_torrent, m_address, m_port, m_socketType, context.dataMemoryManager,
                      context.dataMemoryFree, context.dataWrite);
  // On failure *out is not written and no counter moves.
  if (pipe == nullptr)
    return WYR_ERR_NO_MEMORY;
  pipe->m_taskId = m_taskId;
  pipe->m_socketValue = m_socketValue;
  pipe->SetResComeFrom(m_comeFrom);
  // The pipe keeps the position unsigned: a file position of -1 would turn into
  // 18446744073709551615, so negative values become 0.
  pipe->SetFilePosInBt(m_filePos < 0 ? 0 : static_cast<uint64_t>(m_filePos));
  pipe->SetResourceId(GetResourceId());
  m_pipe = pipe;
  m_pipeSerial = pipe->m_serial;
  // The counter rises with every pipe but the statistic is added only for the first one: three TCP
  // pipes leave m_tcpCreated at 3 and BtResTcpConTotalCnt added once. OnOpen counts the same way.
  if (m_socketType == BT::BT_SOCKET_UTP) {
    if (m_utpCreated++ == 0)
      AddStat("BtResUtpConTotalCnt");
  } else if (m_tcpCreated++ == 0) {
    AddStat("BtResTcpConTotalCnt");
  }
  *out = pipe;
  return SUCCESS;
}

// A null pipe still gives SUCCESS. The pipe is closed before it is deleted, and m_pipe is cleared
// only if it points to this very pipe.
int32_t BtResource::SubDeleteDataPipe(IDataPipe* pipe) {
  if (pipe != nullptr) {
    pipe->Close();
    if (pipe == m_pipe)
      m_pipe = nullptr;
    delete pipe;
  }
  m_pipeSerial = 0;
  return SUCCESS;
}

// Takes over buffer on every path: it goes back to a memory pool when the pipe is unknown or the
// event cannot be made, and otherwise belongs to the output event.
void BtResource::OnRecvData(BtInputDataPipe* pipe, char* buffer, const range& block) {
  const DataPipeContext* context = FindPipeContext(pipe);
  if (context == nullptr) {
    // Not a pipe of this resource (any more): the bytes are not written.
    IDataMemoryFree* release = m_dataMemoryFree != nullptr ? m_dataMemoryFree : TaskMemoryFree::m_pInstance;
    if (buffer != nullptr && release != nullptr)
      release->FreeDataBuffer(buffer);
    return;
  }
  const uint32_t length = static_cast<uint32_t>(block.length);
  m_speed.add_bytes(length);
  m_recvBytes += length;
  const DataPipeContext copy = *context;
  auto* output = new (std::nothrow) BtResourceOutputData(copy, this, buffer, block.pos, length);
  if (output == nullptr) {
    if (copy.dataMemoryFree != nullptr && buffer != nullptr)
      copy.dataMemoryFree->FreeDataBuffer(buffer);
    return;
  }
  // An event that cannot be queued is destroyed at once and gives the buffer back.
  if (pipe->PostWyrAsynEvent(output) != SUCCESS)
    return;
  // Posted second, so that the dispatcher hears of the block only after the output event has
  // passed it on.
  pipe->PostWyrAsynEvent(new (std::nothrow) BtNotifyDataPipeRecvData(copy, pipe, block));
}

void BtResource::OnResourceNotExist(BtInputDataPipe*) {}

// Switches transport when the current pipe fails before opening: a TCP pipe failing in
// DPS_CONNECTING makes the next one uTP, and a failure there leads back to TCP. The test reads the
// pipe's state now, so the pipe must report the error before it leaves the connecting state.
void BtResource::OnError(BtInputDataPipe* pipe, int32_t error) {
  const DataPipeContext* context = FindPipeContext(pipe);
  if (context == nullptr)
    return;
  // A refusal because the peer's session serves another file's pipe says nothing
  // about the transport: it is kept and no failure is counted.
  if (error != BT_ERR_SESSION_CLOSED) {
    const auto before_open = [](BtInputDataPipe* p) {
      return p != nullptr && (p->GetPipeState() == DPS_CREATED || p->GetPipeState() == DPS_CONNECTING);
    };
    if (before_open(m_pipe))
      m_socketType = m_socketType == BT::BT_SOCKET_TCP ? BT::BT_SOCKET_UTP : BT::BT_SOCKET_TCP;
    if (before_open(pipe))
      m_errorCount += 1;
  }
  pipe->PostWyrAsynEvent(new (std::nothrow) BtResourceOnErrorEvent(*context, pipe, error));
}

void BtResource::OnOpen(BtInputDataPipe* pipe) {
  const DataPipeContext* context = FindPipeContext(pipe);
  if (context == nullptr)
    return;
  if (pipe->SocketType() == BT::BT_SOCKET_UTP) {
    if (m_utpOpened++ == 0)
      AddStat("BtResUtpConSuccCnt");
  } else if (m_tcpOpened++ == 0) {
    AddStat("BtResTcpConSuccCnt");
  }
  pipe->PostWyrAsynEvent(new (std::nothrow) BtDataPipeOnPipeOpen(*context, pipe));
}

void BtResource::OnAllDataRecved(BtInputDataPipe* pipe, const range& block) {
  const DataPipeContext* context = FindPipeContext(pipe);
  if (context == nullptr)
    return;
  pipe->PostWyrAsynEvent(new (std::nothrow) BtPipeEventOnAllDataRecved(*context, pipe, block));
}

void BtResource::OnDispatch(BtInputDataPipe* pipe) {
  const DataPipeContext* context = FindPipeContext(pipe);
  if (context == nullptr)
    return;
  pipe->PostWyrAsynEvent(new (std::nothrow) BtDataPipeOnDispatch(*context, pipe));
}

// Each report replaces the whole set, and deleting the pipe does not clear it.
void BtResource::OnGetRemoteRanges(BtInputDataPipe*, const RangeQueue& ranges) {
  m_remoteRanges = ranges;
  m_hasRemoteRanges = true;
}

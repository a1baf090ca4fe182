// IResource: the base of every download source of a single-file task.
//
// An HTTP or FTP server URL, a peer, a DCDN node and a BitTorrent peer are resources;
// each opens any number of pipes (IDataPipe) that fetch the ranges the dispatcher
// assigns. The base keeps what every kind shares: the live pipes with their contexts,
// pipe counting and active time, speed, serial numbers, failure reasons and the
// fields the task and the dispatcher set. Pipes are made only by CreateDataPipe and
// destroyed only by DeleteDataPipe, so the pipe map and count describe exactly the
// live pipes. Owned by the task's resource manager. Download thread only; no locks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "engine/http_sources/model/DataPipeContext.h"
#include "engine/http_sources/model/DataPipeTypes.h"
#include "runtime/types/speed_calculator.h"
#include "runtime/types/RangeQueue.h"
#include "runtime/types/ResComeFrom.h"
#include "runtime/types/range.h"

class IDataPipe;
class IDataPipeEvents;
class IDataMemoryManager;
class IDataManagerWriteData;

// The task's record of its origin's responses (owned by the task).
struct OriginResponseRecord {
  int32_t state = 0;               // 0 nothing yet, 2 a 200 or 206 was seen; the task sets others
  std::vector<std::string> heads;  // each response head as text, in arrival order
};

// m_curState values; s_curStateToHttpLine gives the status line the task reports.
enum : int32_t {
  RES_STATE_UNKNOWN = 0,
  RES_STATE_DNS_ERROR = 1,
  RES_STATE_CONNECT_ERROR = 2,
  RES_STATE_CONNECT_TIMEOUT = 3,
  RES_STATE_4XX_5XX = 4,  // the task reports the recorded origin heads instead of a line
  RES_STATE_OTHER_ERROR = 5,
};

// m_failFlags bits: why the resource was dropped.
enum : uint8_t {
  RES_FAIL_SIZE_DIFFERS = 1,
  RES_FAIL_BAD_BLOCK = 2,
  RES_FAIL_NOT_EXIST = 4,
  RES_FAIL_CONNECT = 8,
  RES_FAIL_FINAL = 16,  // a pipe ended with a result that is final for the source (m_lastFailCode)
};

class IResource {
 public:
  IResource(IDataMemoryManager* dataMemoryManager, IDataManagerWriteData* dataWrite);
  virtual ~IResource();
  IResource(const IResource&) = delete;
  IResource& operator=(const IResource&) = delete;

  // Identifies the source within its task (HTTP: the first URL as text).
  virtual std::string GetResourceId() = 0;
  virtual int32_t GetResourceType() = 0;
  // The size the source reports; false when it knows none.
  virtual bool GetResTargetSize(uint64_t& size);
  virtual bool IsSupportRange() = 0;
  // Adds the ranges the source can serve to out.
  virtual bool GetCanDownloadRanges(RangeQueue& out) = 0;
  virtual uint32_t GetAvgConnectTime();
  virtual void SetTaskId(int32_t taskId);
  // received: bytes received from the source; other: a second counter (0 for servers).
  virtual void GetTransferInfo(uint64_t* received, uint64_t* other) = 0;
  // Whether the source has proved itself (received data or a consistent size).
  virtual bool IsStatble();
  // Makes a pipe of this kind; 0 on success.
  virtual int32_t SubCreateDataPipe(IDataPipe** out, DataPipeContext context) = 0;
  // Destroys a pipe of this kind (its pending events go unrun); 0 on success.
  virtual int32_t SubDeleteDataPipe(IDataPipe* pipe) = 0;

  // Creates a pipe whose context is {events, m_dataMemoryManager,
  // TaskMemoryFree::m_pInstance, m_dataWrite}.
  int32_t CreateDataPipe(IDataPipe** out, IDataPipeEvents* events);
  // Creates a pipe with the given context. A refusal of the kind is returned and
  // changes nothing; success counts the pipe and starts the active time with the first.
  int32_t CreateDataPipe(IDataPipe** out, DataPipeContext context);
  // Destroys a pipe of this resource and stops the active time with the last one. A
  // pipe that is not (or no longer) live here is refused with 111037 and the kind is
  // not asked, so a double delete neither frees twice nor corrupts the count.
  int32_t DeleteDataPipe(IDataPipe* pipe);
  // The context a live pipe was made with, or null.
  const DataPipeContext* FindPipeContext(IDataPipe* pipe) const;

  // Hands a received block of a live pipe on, as two events posted on the pipe in this
  // order: the buffer to the context's data sink (which takes it), then OnRecvData to
  // the context's pipe events. The resource's speed counts the block. For a pipe that
  // is not live here (possibly deleted: it is not read) the buffer is released at once
  // through m_dataMemoryFree, or TaskMemoryFree::m_pInstance before any pipe was made,
  // and 111037 returned; a failed post
  // releases the buffer too (the code is returned). The buffer is never the caller's
  // afterwards.
  int32_t PostRecvData(IDataPipe* pipe, char* buffer, uint64_t position, uint32_t length);

  uint64_t GetSpeed();
  uint64_t UpdateSpeed();
  uint64_t GetLastSpeed() const { return m_lastSpeed; }
  // Total time with at least one pipe, including the current stretch.
  uint64_t GetPipeActiveTime() const;
  // 119207 sets m_curState to 3 (connect timeout), 119206 to 2 (connect failure).
  void OnConnectFailureDetails(int32_t code);

  static uint64_t ms_lluResTotal;                  // the next resource serial number
  static const char* const s_curStateToHttpLine[6];  // by m_curState

  int32_t m_curState = RES_STATE_UNKNOWN;
  uint64_t m_pipeActiveSince = 0;  // ms when the pipe count last went 0 -> 1; 0 while none
  uint64_t m_pipeActiveTime = 0;   // ms with at least one pipe, summed when the count returns to 0
  IDataMemoryManager* m_dataMemoryManager;
  IDataManagerWriteData* m_dataWrite;
  // The releaser of the last pipe made here: blocks that arrive for a pipe no longer
  // live go back through it.
  IDataMemoryFree* m_dataMemoryFree = nullptr;
  uint16_t m_pipeCount = 0;
  int32_t m_level = -1;            // -1 origin and DCDN, 0 mirrors and hub peers
  uint8_t m_failFlags = 0;         // RES_FAIL_ bits
  int32_t m_lastFailCode = 0;      // the code its last failed pipe ended with; 0 again with data
  // Its last failure is final once no other source can deliver and no hub can name
  // one (SourceResults.h); cleared by the next data.
  bool m_finalIfAlone = false;
  uint32_t m_discardKey = 0;       // family number for DiscardResource
  ResComeFrom m_comeFrom = RCF_UNKNOW;
  uint32_t m_taskId = 0;
  bool m_hasOpenedPipe = false;    // set at the first successful pipe creation
  bool m_firstPeerPipe = true;     // one-shot flags of the peer statistics
  bool m_firstPeerOpen = true;
  bool m_firstPeerContribution = true;
  bool m_fromZvTracker = false;
  uint64_t m_serial;               // creation serial number
  uint32_t m_oddResponseBudget = 0;  // unexpected origin responses tolerated
  bool m_abandoned = false;
  bool m_reportFlag = false;       // the task reports how this mirror did when it stops
  OriginResponseRecord* m_originRecord = nullptr;  // the origin only; owned by the task
  std::map<IDataPipe*, DataPipeContext> m_pipes;   // the live pipes
  speed_calculator m_speed;        // bytes of all pipes, over 5 s
  uint64_t m_lastSpeed = 0;        // bytes/s last read
  uint32_t m_socketValue = 0;      // passed to every connection's Init
  RangeQueue m_errorBlocks;        // blocks from here that failed verification
  int32_t m_errorBlockCount = 0;
  int32_t m_score = 50;            // connect ranking, higher first
  range m_availableRange;          // DCDN: the part of the file the node holds
  int32_t m_errorCount = 0;        // pipe errors reported by the resource
};

/*
 * Downloads one file of a torrent on top of the single-file task, with peers as an extra kind of
 * source. StartTask settles between resuming and starting afresh and gives the dispatcher the
 * file's offset in the torrent; InsertBtResource then adds peers and triggers a dispatch while the
 * task is downloading. FinishTask ends the base task, queues a notice for the owner and tries the
 * hub report, which becomes an insert report, a vote or nothing, depending on the hub's flags and
 * on how its record compares with the finished file.
 */
#include "engine/bt/task/XtSubTask.h"

#include <cstdio>
#include <vector>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/data/BtPieceManager.h"
#include "engine/bt/data/BtSubTaskDataManager.h"
#include "engine/bt/resource/BtResource.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/res_query/HubClientsManager.h"
#include "engine/res_query/bt_cmds/ProtocolBtReports.h"
#include "engine/task_manager/TaskApiRecords.h"
#include "engine/task_manager/TaskErrors.h"
#include "engine/task_manager/task_setting.h"
#include "runtime/platform/wyr_file.h"
#include "stat/TaskStatModule.h"

namespace {

// The keys the sub-task registers besides the single-file task's.
const char* const kBtStatKeys[] = {
    "BtTrackerResInsertCount", "BtTrackerResUseCount", "BtTrackerResOpenSuccessCount",
    "BtTrackerResAssignedRangeCount", "BtTrackerResRecvDataCount", "BtTrackerResBytes", "BtTrackerPipeTotalCount",
    "BtTrackerPipeSuccessCount", "BtTrackerPipeAssignedRangeCount", "BtTrackerPipeRecvDataCount",
    "BtInputPipeConnectSuccessCount", "BtInputPipeHandShakeSuccessCount", "BtInputPipeRevcBitFieldCount",
    "BtInputPipeRecvHaveCount", "BtInputPipeUnchokeCount", "CommonPieceCount", "CommonPieceCheckSuccessCount",
    "CrossFilePieceCount", "CrossFilePieceCheckCount", "CrossFilePieceCheckSuccessCount",
    "CrossFilePieceCheckSuccessRange", "AllBcidCalced", "ProtocolReportBtInsertResHost", "ProtocolVoteBtInfoHost",
    "BtResUtpConTotalCnt", "BtResUtpConSuccCnt", "BtResTcpConTotalCnt", "BtResTcpConSuccCnt", "BTSwitch",
    "DHTSwitch", "PEXSwitch",
};
// InitTaskStatData puts "PEX" and "DHT" before each of these, which gives 20 keys. The joined
// names must match those counted elsewhere, such as PEXResInsertCnt in InsertBtResource.
const char* const kPrefixedKeys[] = {"ResInsertCnt", "ResUseCnt", "ResOpenSuccCnt", "ResRangeCnt", "ResRecvCnt",
                                     "ResBytes", "PipeTotalCnt", "PipeSuccCnt", "PipeRangeCnt", "PipeRecvCnt"};

std::string UpperHex(const std::string& raw) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(raw.size() * 2);
  // The unsigned type keeps the table index in 0 to 15: byte 171 gives 171 >> 4 = 10 and 171 & 15
  // = 11, hence "AB". A negative char would index before the table.
  for (unsigned char c : raw) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

}  // namespace

// Calls the BitTorrent task's NotifyFinish on a later turn; dies unrun with the
// sub-task.
class XtSubTask::FinishNotice : public IAsynEvent {
 public:
  FinishNotice(XtSubTask* task, int32_t code) : m_task(task), m_code(code) {}
  void Run() override {
    if (m_task->m_events)
      m_task->m_events->NotifyFinish(m_task, m_code);
  }

 private:
  XtSubTask* m_task;
  int32_t m_code;
};

XtSubTask::XtSubTask(XtSubTaskEvents* events, Velmoraz* torrent)
    : P2spTask(ZV_TASK_TYPE_BT_SUB), m_events(events), m_torrent(torrent) {
  m_createMode = ZV_CREATE_TASK_MODE_CONTINUE;
  m_strategyCode = DOWNLOAD_STRATEGY_BT_SUB_TASK;
  SetNoTick(true);
}

XtSubTask::~XtSubTask() {
  // A queued FinishNotice holds a bare pointer to this sub-task, so pending events go before
  // anything they would use.
  m_eventManager.Clear();
  // The data manager borrows the piece manager: it goes first.
  P2spTask::UnInitManager();
}

// Keeps two indexes: m_fileIndex as given, used in the statistics, and m_realIndex, used for the
// torrent's file size and the hub reports. They differ only if the torrent has padding files and
// getRealIndex gives a non-negative result.
void XtSubTask::SetFileIndex(int32_t index) {
  m_fileIndex = index;
  m_realIndex = index;
  if (m_torrent != nullptr && m_torrent->hasPadding()) {
    const int32_t real = m_torrent->getRealIndex(index);
    if (real >= 0)
      m_realIndex = real;
  }
}

void XtSubTask::SetInfoHash(const std::string& raw) { m_infoHash = raw; }

// The cast relies on CreateDataManager making this type. Without a data manager the result is
// null, which callers must check.
BtSubTaskDataManager* XtSubTask::GetBtDataManager() {
  return static_cast<BtSubTaskDataManager*>(m_dataManager.get());
}

uint64_t XtSubTask::TorrentFileSize() const {
  if (m_torrent == nullptr)
    return 0;
  const int64_t size = m_torrent->getFileSize(m_realIndex);
  // A negative size becomes 0 instead of wrapping to a huge unsigned number.
  return size < 0 ? 0 : static_cast<uint64_t>(size);
}

std::string XtSubTask::UrlStat() const { return UpperHex(m_infoHash) + "." + std::to_string(m_fileIndex); }

void XtSubTask::BtStat(const char* key) { StatValue(key, 1, 1); }

// ---- Life cycle ----

void XtSubTask::CreateDataManager() {
  // The piece manager is made once and kept if this runs again; only the data manager is replaced.
  // Piece hashes, piece length and file offset must therefore be set before the first call.
  if (!m_pieceManager) {
    const uint64_t total = m_torrent != nullptr ? m_torrent->getTotalSize() : 0;
    m_pieceManager = std::make_unique<BtPieceManager>(m_pieceHashes, m_pieceHashLength, m_pieceLength, m_fileOffset,
                                                      total, m_reportId);
  }
  m_dataManager = std::make_unique<BtSubTaskDataManager>(this, m_taskId, static_cast<int32_t>(m_reportId),
                                                         &m_indexInfo, m_dataManagerFlag != 0, m_pieceManager.get());
  m_dataManager->Init();
}

int32_t XtSubTask::StartTask() {
  // A resume without a record of the data file starts afresh.
  if (m_createMode == ZV_CREATE_TASK_MODE_CONTINUE &&
      !wyr_file_exist(DownloadFile::GetConfigName(FullPath()).c_str()))
    m_createMode = ZV_CREATE_TASK_MODE_NEW;
  // The strategy turns file ranges into torrent ranges from the first dispatch on.
  if (m_dispatcher)
    m_dispatcher->Info().fileOffset = m_fileOffset;
  // The base start can already dispatch, so the create mode and the offset have to be settled
  // before it.
  const int32_t rc = P2spTask::StartTask();
  if (rc == ZV_SUCCESS) {
    StatText("Mode", CreateModeName(m_createMode, IsPrefetch()));
    StatText("Url", UrlStat());
  }
  // Set again in case the dispatcher came into being only during the base start, when the
  // assignment above was skipped.
  if (m_dispatcher)
    m_dispatcher->Info().fileOffset = m_fileOffset;
  return rc;
}

int32_t XtSubTask::StopTask(uint32_t reason) {
  // The switches are read at the stop, so the statistics show the settings in force then; a
  // missing setting counts as on.
  StatValue("BTSwitch", task_setting::Bool("BT", "switch", true) ? 1 : 0);
  StatValue("DHTSwitch", task_setting::Bool("BT", "dht_switch", true) ? 1 : 0);
  StatValue("PEXSwitch", task_setting::Bool("BT", "pex_switch", true) ? 1 : 0);
  return P2spTask::StopTask(reason);
}

void XtSubTask::PeriodGetDownloadingInfo() {
  if (m_startTime == 0)
    return;
  P2spTask::PeriodGetDownloadingInfo();
}

void XtSubTask::InitTaskStatData() {
  if (m_reportId != 0) {
    auto& stat = zvdownloadlib::TaskStat();
    const int32_t id = static_cast<int32_t>(m_reportId);
    for (const char* key : kBtStatKeys) stat.AddTaskStatInfo(id, key, uint64_t{0}, 0);
    for (const char* prefix : {"PEX", "DHT"})
      for (const char* key : kPrefixedKeys) stat.AddTaskStatInfo(id, std::string(prefix) + key, uint64_t{0}, 0);
  }
  P2spTask::InitTaskStatData();
}

void XtSubTask::FinishTask(int32_t error, const std::string& message) {
  // A call while the task is not downloading sends neither a notice nor a report.
  if (!IsDownloading())
    return;
  P2spTask::FinishTask(error, message);
  // The owner is told on a later turn because it may drop this sub-task in NotifyFinish, while
  // this method still needs it for the hub report.
  auto* notice = new FinishNotice(this, error);
  // A non-zero result means the event was not queued, so it is still owned here.
  if (m_eventManager.BindEvent(notice) != 0)
    delete notice;
  TryReportShub();
}

int32_t XtSubTask::GetTaskInfo(TAG_ZV_TASK_INFO_EX* info) {
  const int32_t rc = P2spTask::GetTaskInfo(info);
  if (rc != ZV_SUCCESS || !m_dispatcher)
    return rc;
  uint64_t speed = 0, bytes = 0;
  m_dispatcher->Resources().getTransferInfo(static_cast<ResComeFrom>(kBtClasses), &speed, &bytes);
  info->originSpeed = speed;
  info->originBytes = bytes;
  // The total must not be below the sum of its parts: with origin 300, server 200 and peer 100, a
  // speed of 450 is raised to 600. Here the origin figures are those of the BitTorrent peers.
  const uint64_t sum = info->originSpeed + info->serverSpeed + info->peerSpeed;
  if (info->speed < sum)
    info->speed = sum;
  return rc;
}

// ---- Hub strategy ----

bool XtSubTask::IsRestrictAllResource() { return (m_restrictionMask & 7) == 7; }

bool XtSubTask::SetDownloadStrategy(uint32_t mask, uint32_t kind) {
  // Bit 0 of the mask bars BitTorrent peers, so those already present are discarded: mask 5 drops
  // them, mask 6 leaves them.
  if ((mask & 1) && m_dispatcher) {
    std::vector<IResource*> peers;
    m_dispatcher->Resources().getResource(static_cast<ResComeFrom>(kBtClasses), &peers, false);
    m_dispatcher->DiscardResource(peers);
  }
  return P2spTask::SetDownloadStrategy(mask, kind);
}

// ---- Peers ----

bool XtSubTask::InsertBtResource(const TagBtResourceInfo& peer, IBtPexEvent* pex) {
  if (IsForbidByDownloadStrategy() || !m_builder || !m_dispatcher)
    return false;
  BtResource* resource =
      m_builder->BuildBtResource(peer.address, peer.port, static_cast<int64_t>(m_fileOffset), m_torrent, pex);
  if (resource == nullptr)
    return false;
  // These fields are filled in before InsertResource, since from then on the dispatcher may use
  // the resource and find it by its source class.
  resource->m_discardKey = kBtSpecialType;
  resource->SetTaskId(static_cast<int32_t>(m_reportId));
  resource->m_socketValue = m_userId;
  resource->m_comeFrom = peer.comeFrom;
  // A refused resource still belongs to this method and is deleted; an accepted one is no longer
  // ours to free. The insert statistics below therefore count accepted peers only.
  if (!m_dispatcher->InsertResource(resource)) {
    delete resource;
    return false;
  }
  switch (peer.comeFrom) {
    case RCF_BT_DHT: BtStat("DHTResInsertCnt"); break;
    case RCF_BT_PEX: BtStat("PEXResInsertCnt"); break;
    case RCF_BT_TRACKER: BtStat("BtTrackerResInsertCount"); break;
    default: break;
  }
  // Peers added before the start just wait in the dispatcher.
  if (IsDownloading())
    m_dispatcher->DoDispatch(true);
  return true;
}

// Returns true even if no peer matches or there is no dispatcher. Matches are gathered first and
// discarded in one call.
bool XtSubTask::AbandonBtResource(const std::string& resourceId) {
  if (!m_dispatcher)
    return true;
  std::vector<IResource*> peers;
  m_dispatcher->Resources().getResource(static_cast<ResComeFrom>(kBtClasses), &peers, false);
  std::vector<IResource*> matching;
  for (IResource* r : peers)
    if (r->GetResourceType() == RESOURCE_TYPE_BT && r->GetResourceId() == resourceId)
      matching.push_back(r);
  m_dispatcher->DiscardResource(matching);
  return true;
}

// Adds to out without clearing it, as do the two methods below.
void XtSubTask::GetUsingBtResList(std::set<std::string>& out) {
  if (!m_dispatcher)
    return;
  std::vector<IResource*> peers;
  m_dispatcher->Resources().getResource(static_cast<ResComeFrom>(kBtClasses), &peers, false);
  for (IResource* r : peers)
    if (r->GetResourceType() == RESOURCE_TYPE_BT)
      out.insert(r->GetResourceId());
}

void XtSubTask::GetAbandonBtResList(std::set<std::string>& out) {
  if (!m_dispatcher)
    return;
  std::vector<IResource*> abandoned;
  m_dispatcher->Resources().getResource(RCF_ABANDON, &abandoned, true);
  for (IResource* r : abandoned)
    if (r->GetResourceType() == RESOURCE_TYPE_BT)
      out.insert(r->GetResourceId());
}

void XtSubTask::GetBannedBtResList(std::set<std::string>& out) {
  if (BtSubTaskDataManager* data = GetBtDataManager())
    data->GetBannedBtResList(out);
}

uint64_t XtSubTask::GetDownloadBytesByResource(uint32_t classes) {
  if (!m_dispatcher)
    return 0;
  uint64_t speed = 0, bytes = 0;
  m_dispatcher->Resources().getTransferInfo(static_cast<ResComeFrom>(classes), &speed, &bytes);
  return bytes;
}

bool XtSubTask::TryDoIndexQuery() { return m_indexInfo.TryDoIndexQuery(); }

// ---- Hub report ----

void XtSubTask::TryReportShub() {
  if (!m_dataManager)
    return;
  std::string cid, gcid, bcid;
  // Without the file's check values nothing is sent and m_reported stays false, so a later call
  // can still report.
  if (m_dataManager->GetCheckInfo(cid, gcid, bcid) != 0)
    return;
  ReportShub(cid, gcid, bcid);
}

void XtSubTask::ReportShub(const std::string& cid, const std::string& gcid, const std::string& bcid) {
  // At most once per end.
  if (m_reported)
    return;
  // Set before the choice below, so an end at which the hub's record needs no correction also
  // counts as reported.
  m_reported = true;
  const uint32_t level = m_indexInfo.BCID().empty() ? 90 : 10;
  const uint32_t flag = m_indexInfo.ControlFlag();
  // Bit 1 selects the vote and bit 0 adds the BCID to it: flag 3 votes with the BCID, flag 2 votes
  // with an empty one, and flags 0 and 1 lead to an insert report if there is a cause.
  if ((flag & 2) == 0) {
    const uint32_t cause = GetReportShubCause(cid, gcid);
    if (cause != 0)
      ReportInsertBtRes(cause, cid, gcid, bcid, level);
    return;
  }
  VoteBtInfo(cid, gcid, (flag & 1) ? bcid : std::string(), level);
}

// Returns the first difference found, so the order matters: if both size and GCID differ, the size
// is the cause. 0 means the hub's record agrees; its BCID is only checked for presence, not
// compared.
uint32_t XtSubTask::GetReportShubCause(const std::string& cid, const std::string& gcid) const {
  const std::string hubCid = m_indexInfo.CID();
  if (hubCid.empty())
    return BT_REPORT_NO_CID;
  if (m_indexInfo.GetFileSize() != TorrentFileSize())
    return BT_REPORT_SIZE_DIFFERS;
  if (hubCid != cid)
    return BT_REPORT_CID_DIFFERS;
  const std::string hubGcid = m_indexInfo.GCID();
  if (hubGcid.empty())
    return BT_REPORT_NO_GCID;
  if (hubGcid != gcid)
    return BT_REPORT_GCID_DIFFERS;
  if (m_indexInfo.BCID().empty())
    return BT_REPORT_NO_BCID;
  return 0;
}

void XtSubTask::ReportInsertBtRes(uint32_t cause, const std::string& cid, const std::string& gcid,
                                  const std::string& bcid, uint32_t level) {
  ReportInsertBtResParam p;
  p.infoHash = m_infoHash;
  // The hub gets the index that also selects the file size, not the one set by the caller, so that
  // index and size describe the same file.
  p.fileIndex = static_cast<uint32_t>(m_realIndex);
  p.reportCause = cause;
  p.fileSize = TorrentFileSize();
  p.cid = cid;
  p.gcid = gcid;
  p.gcidLevel = level;
  // Derived from the torrent's file size rather than the hub's, which may be the very value being
  // corrected.
  p.blockSize = static_cast<uint32_t>(DownloadFile::GetBlockSizeFromFileSize(p.fileSize));
  p.bcid = bcid;
  p.torrentSize = m_torrent != nullptr ? m_torrent->getTotalSize() : 0;
  p.fileOffset = m_fileOffset;
  p.pieceLength = static_cast<uint32_t>(m_pieceLength);
  auto* report = new ProtocolReportBtInsertRes(nullptr, m_reportId);
  // ReportInsertRes runs first, as its result is an argument of DelegateSent; p is a local and
  // lives only until this method returns.
  HubClientsManager::DelegateSent(report, report->ReportInsertRes(&p));
}

void XtSubTask::VoteBtInfo(const std::string& cid, const std::string& gcid, const std::string& bcid,
                           uint32_t level) {
  VoteBtInfoParam p;
  p.infoHash = m_infoHash;
  p.fileIndex = static_cast<uint32_t>(m_realIndex);
  p.fileSize = TorrentFileSize();
  p.cid = cid;
  p.gcid = gcid;
  p.gcidLevel = level;
  // The three byte counts split the download by source class and are read at the moment of the
  // vote.
  p.btPeerBytes = GetDownloadBytesByResource(kBtClasses);
  p.serverBytes = GetDownloadBytesByResource(kServerReportClasses);
  p.p2pBytes = GetDownloadBytesByResource(kPeerReportClasses);
  p.bcid = bcid;
  p.torrentSize = m_torrent != nullptr ? m_torrent->getTotalSize() : 0;
  p.fileOffset = m_fileOffset;
  p.pieceLength = static_cast<uint32_t>(m_pieceLength);
  auto* vote = new ProtocolVoteBtInfo(nullptr);
  vote->SetReportID(m_reportId);
  HubClientsManager::DelegateSent(vote, vote->VoteBtInfo(&p));
}

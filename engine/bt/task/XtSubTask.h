// XtSubTask: one file of a torrent, downloaded for its BitTorrent task (XtTask). It is
// a single-file task (P2spTask) of type 3 with three changes: its sources are the
// BitTorrent peers the peer distribution hands it (InsertBtResource), whose pipes
// speak in positions of the whole torrent; its dispatcher uses strategy 6 (the
// BitTorrent sub-task pair, engine/bt/dispatch/); and its data manager is a
// BtSubTaskDataManager that verifies the torrent's piece hashes, also of the pieces
// that cross into the neighbouring files. Its origin URL ("bt://" info hash "/" real
// index) builds no origin: without peers it ends by the dispatcher's no-pipe or
// no-data rule (111136, 111176), like any task whose sources deliver nothing.
//
// It starts in create mode "continue" (made "new" when its data file has no record)
// and runs no tick of its own: the BitTorrent task's 200 ms tick calls
// PeriodGetDownloadingInfo. When it ends it reports the file's content ids to the
// BitTorrent hub (fire-and-forget through HubClientsManager::delegate) and posts the
// notice to its task (XtSubTaskEvents), which arrives after the ending call returned.
// Download thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>

#include "engine/bt/task/TagBtResourceInfo.h"
#include "engine/bt/task/XtSubTaskEvents.h"
#include "engine/task_manager/p2sp/P2spTask.h"
#include "runtime/threads/WyrAsynEventManager.h"

class BtPieceManager;
class BtSubTaskDataManager;
class IBtPexEvent;
class Velmoraz;

class XtSubTask : public P2spTask {
 public:
  // The three BitTorrent peer classes together.
  static constexpr uint32_t kBtClasses = RCF_BT_TRACKER | RCF_BT_PEX | RCF_BT_DHT;
  // The reports' server and peer class sets.
  static constexpr uint32_t kServerReportClasses = RCF_MIRROR | RCF_ANTIHTTPS;
  static constexpr uint32_t kPeerReportClasses = RCF_PHUB | RCF_DPHUB | RCF_TRACKER | RCF_DCDN | RCF_ANTIHACK;
  // The special type (IResource::m_discardKey) of the BitTorrent peers.
  static constexpr uint32_t kBtSpecialType = 7;

  // events: the BitTorrent task; torrent: its parsed torrent. Neither is owned; both
  // outlive the sub-task.
  XtSubTask(XtSubTaskEvents* events, Velmoraz* torrent);
  ~XtSubTask() override;

  // ---- Set-up by the BitTorrent task, before InitManager ----
  // The file's index in the torrent's file list (padding entries not counted).
  void SetFileIndex(int32_t index);
  void SetInfoHash(const std::string& raw);  // 20 bytes
  // Where the file starts in the torrent's concatenated content.
  void SetFileOffset(uint64_t offset) { m_fileOffset = offset; }
  // The torrent's concatenated 20-byte piece hashes (borrowed from the torrent).
  void SetPieceHashes(const char* hashes, uint32_t length) {
    m_pieceHashes = hashes;
    m_pieceHashLength = length;
  }
  void SetPieceLength(uint64_t length) { m_pieceLength = length; }

  int32_t GetFileIndex() const { return m_fileIndex; }
  int32_t GetRealIndex() const { return m_realIndex; }
  uint64_t GetFileOffset() const { return m_fileOffset; }
  const std::string& GetInfoHash() const { return m_infoHash; }
  BtPieceManager* GetPieceManager() { return m_pieceManager.get(); }
  BtSubTaskDataManager* GetBtDataManager();

  // ---- P2spTask ----
  int32_t GetTaskInfo(TAG_ZV_TASK_INFO_EX* info) override;
  int32_t StopTask(uint32_t reason) override;
  int32_t StartTask() override;
  // False when the hub's flags refuse the file (it has then ended with 111151 to
  // 111156). Flag 1 drops and refuses every BitTorrent peer; the other sources stay.
  bool SetDownloadStrategy(uint32_t mask, uint32_t kind) override;
  // The ending: the single-file task's finish, then the posted notice to the
  // BitTorrent task and the hub report. Nothing unless the sub-task is downloading.
  void FinishTask(int32_t error, const std::string& message) override;
  // An index query that fails does not end the sub-task.
  void OnIndexInfoFromHubFail(QueryIndexFailReason) override {}
  void InitTaskStatData() override;
  // The single-file task's periodic step, once the sub-task has started.
  void PeriodGetDownloadingInfo() override;
  void CreateDataManager() override;
  // All three strategy flags set.
  bool IsRestrictAllResource() override;
  // Flag 1 set: the hub forbids the file's BitTorrent peers.
  bool IsForbidByDownloadStrategy() const { return (m_restrictionMask & 1) != 0; }

  // ---- Peers ----
  // A peer of the peer distribution: true when it became a source of the dispatcher.
  bool InsertBtResource(const TagBtResourceInfo& peer, IBtPexEvent* pex);
  // Drops every BitTorrent peer with that id; true.
  bool AbandonBtResource(const std::string& resourceId);
  // Adds the ids of the BitTorrent peers in use.
  void GetUsingBtResList(std::set<std::string>& out);
  // Adds the ids of every abandoned BitTorrent peer (dropped, failed or banned).
  void GetAbandonBtResList(std::set<std::string>& out);
  // Adds the ids of the peers removed for sending bad pieces (three strikes, or the
  // sole source of a bad piece): the BitTorrent task bans them for the whole torrent.
  void GetBannedBtResList(std::set<std::string>& out);
  // Bytes received from the sources of the classes.
  uint64_t GetDownloadBytesByResource(uint32_t classes);
  bool TryDoIndexQuery();

  // ---- The hub report at the end ----
  // Asks the data manager for the computed ids and reports them; nothing when they
  // are not all computed.
  void TryReportShub();
  // The report with the computed ids (TryReportShub's second half).
  void ReportShub(const std::string& cid, const std::string& gcid, const std::string& bcid);
  // The first mismatch between the hub's ids (the index info) and the computed ones:
  // 1 no CID, 32 other size, 8 other CID, 2 no GCID, 16 other GCID, 4 no BCID; else 0.
  uint32_t GetReportShubCause(const std::string& cid, const std::string& gcid) const;
  void ReportInsertBtRes(uint32_t cause, const std::string& cid, const std::string& gcid, const std::string& bcid,
                         uint32_t level);
  void VoteBtInfo(const std::string& cid, const std::string& gcid, const std::string& bcid, uint32_t level);

 private:
  class FinishNotice;

  // The torrent's size of the file (its entry's length), 0 when unknown.
  uint64_t TorrentFileSize() const;
  std::string UrlStat() const;
  void BtStat(const char* key);

  XtSubTaskEvents* m_events;
  Velmoraz* m_torrent;
  int32_t m_fileIndex = 0;
  int32_t m_realIndex = 0;
  std::string m_infoHash;
  uint64_t m_fileOffset = 0;
  const char* m_pieceHashes = nullptr;
  uint32_t m_pieceHashLength = 0;
  uint64_t m_pieceLength = 0;
  std::unique_ptr<BtPieceManager> m_pieceManager;
  bool m_reported = false;
  // Last member: its events call into this object and go before anything they use.
  WyrAsynEventManager m_eventManager;
};

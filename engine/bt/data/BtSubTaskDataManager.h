// BtSubTaskDataManager: the data side of a BitTorrent sub-task (one file of a torrent).
// A P2spDataManager whose BitTorrent sources deliver torrent positions: each buffer is
// split at the file's first and last byte, the part inside is written at file
// positions and the parts outside are kept in memory for the pieces that cross into
// the neighbouring files. Pieces are verified by the torrent's piece hashes
// (BtSubTaskChecker); the dispatcher is offered the crossing pieces' own parts
// (priority ranges, file positions) and the neighbours' bytes they still need
// (special ranges, torrent positions).
//
// A piece that fails its check gives a strike to every BitTorrent source whose
// received bytes touch it; a sole source, or one with kMaxStrikes strikes, is removed
// through the task's bad-block path (IDataManagerEvent::NotifyErrorBlock, which
// removes it with RES_FAIL_BAD_BLOCK) and listed by GetBannedBtResList. Download
// thread only. The piece manager belongs to the sub-task and outlives this object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "engine/bt/data/BtPieceManager.h"
#include "engine/bt/data/BtSubTaskChecker.h"
#include "engine/data_manager/manager/DownloadCheckFile.h"
#include "engine/data_manager/manager/P2spDataManager.h"

class BtSubTaskDataManager : public P2spDataManager, public IBtTaskCheckerEvent {
 public:
  static constexpr int32_t kBtResourceType = 6;
  static constexpr uint32_t kMaxStrikes = 3;

  BtSubTaskDataManager(IDataManagerEvent* event, uint64_t taskId, int32_t statId, TaskIndexInfo* index, bool check,
                       BtPieceManager* pieces);
  ~BtSubTaskDataManager() override;

  // ---- IDataManager
  // From a BitTorrent source (type 6) position is a torrent position; from any other
  // source a file position.
  int ComiteWriteOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) override;
  // Block-checked ranges plus the ranges verified by piece hash.
  void GetCheckedRangeQueue(RangeQueue& out) const override;
  // The neighbours' bytes still needed and not held (torrent positions); 0.
  int GetSpecialUncompleteRangeQueue(RangeQueue& out) override;
  // Adds the own part of every crossing piece (file positions); 0.
  int GetPriorityUncompleteRangeQueue(RangeQueue& out) override;
  int SetTaskSize(uint64_t size) override;
  void NotifyLoadCfgSucc() override;
  void AbandonRecvedData(IResource* source) override;
  using P2spDataManager::AbandonRecvedData;

  // Whether a range of torrent positions lies wholly outside the file.
  bool IsSpecialRange(uint64_t btPos, uint64_t length) const;

  // ---- ITaskCheckerEvent / IBtTaskCheckerEvent
  void OnCheckBcidResult(const range& r, int matches) override;
  void OnCalcedGcid(const std::string& gcid) override { P2spDataManager::OnCalcedGcid(gcid); }
  void OnCalcedCid(const std::string& cid) override { P2spDataManager::OnCalcedCid(cid); }
  void OnCheckBtHashResult(const range& r, int matches) override;

  void CreateTaskCheckerAndStart() override;

  // Ids (IResource::GetResourceId) of the BitTorrent sources removed for bad pieces,
  // added to out.
  void GetBannedBtResList(std::set<std::string>& out) const;
  // Strikes of a source by its id (0 when none).
  uint32_t GetStrikes(const std::string& resourceId) const;

  BtPieceManager* GetPieceManager() { return m_pieces; }
  BtSubTaskChecker* GetBtSubTaskChecker() { return m_btChecker; }

 private:
  // Lays the pieces out once the file's size is known (also after a config record
  // set the size without telling the piece manager).
  void EnsurePieceLayout();
  uint64_t FileEnd() const;  // P + file size (torrent position), all ones while unknown
  // Keeps bytes outside the file (torrent positions) that crossing pieces need.
  void CacheOutside(IResource* source, const char* data, uint64_t btPos, uint64_t length);
  void SetStat(const char* key, uint64_t value, int32_t add);

  IDataManagerEvent* m_eventSink;
  uint64_t m_taskIdCopy;
  int32_t m_statIdCopy;
  bool m_checkFlag;
  BtPieceManager* m_pieces;
  DownloadCheckFile m_btCheckView;
  BtSubTaskChecker* m_btChecker = nullptr;  // owned by the base (its task checker)
  std::map<IResource*, RangeQueue> m_extraFrom;  // neighbours' bytes cached per source (torrent positions)
  std::map<std::string, uint32_t> m_strikes;
  std::set<std::string> m_banned;
};

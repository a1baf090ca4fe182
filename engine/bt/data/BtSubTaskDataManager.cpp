#include "engine/bt/data/BtSubTaskDataManager.h"

#include <cstring>
#include <vector>

#include "engine/data_manager/file/data_memory.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "stat/TaskStatModule.h"

BtSubTaskDataManager::BtSubTaskDataManager(IDataManagerEvent* event, uint64_t taskId, int32_t statId,
                                           TaskIndexInfo* index, bool check, BtPieceManager* pieces)
    : P2spDataManager(event, taskId, statId, check, index),
      m_eventSink(event),
      m_taskIdCopy(taskId),
      m_statIdCopy(statId),
      m_checkFlag(check),
      m_pieces(pieces),
      m_btCheckView(&GetDownloadFile(), index) {
  // Before any record is loaded: the load fills the piece manager's checked sets.
  GetDownloadFile().SetBtPieceManager(pieces);
}

BtSubTaskDataManager::~BtSubTaskDataManager() {
  // The checker reads through this object's view of the file: it goes first.
  Uninit();
  m_btChecker = nullptr;
}

void BtSubTaskDataManager::SetStat(const char* key, uint64_t value, int32_t add) {
  zvdownloadlib::TaskStat().AddTaskStatInfo(m_statIdCopy, key, value, add);
}

void BtSubTaskDataManager::CreateTaskCheckerAndStart() {
  DownloadFile& file = GetDownloadFile();
  file.SetCheckFlag(m_checkFlag);
  file.SetBtPieceManager(m_pieces);
  EnsurePieceLayout();
  auto checker = std::make_unique<BtSubTaskChecker>(&m_btCheckView, this, static_cast<uint32_t>(m_statIdCopy), true,
                                                    m_pieces, m_checkFlag);
  m_btChecker = checker.get();
  SetTaskChecker(std::move(checker));
  m_btChecker->Start();
}

void BtSubTaskDataManager::EnsurePieceLayout() {
  uint64_t size = GetDownloadFile().GetFileSize();
  if (size == DownloadFile::kUnknownSize || size == 0)
    return;
  if (!m_pieces->IsLaidOut() || m_pieces->GetFileSize() != size)
    m_pieces->SetUpCrossFilePieces(size);
}

int BtSubTaskDataManager::SetTaskSize(uint64_t size) {
  int rc = P2spDataManager::SetTaskSize(size);
  EnsurePieceLayout();
  return rc;
}

void BtSubTaskDataManager::NotifyLoadCfgSucc() {
  P2spDataManager::NotifyLoadCfgSucc();
  EnsurePieceLayout();
}

uint64_t BtSubTaskDataManager::FileEnd() const {
  uint64_t size = const_cast<BtSubTaskDataManager*>(this)->GetDownloadFile().GetFileSize();
  if (size == DownloadFile::kUnknownSize)
    return range::nlength;
  uint64_t p = m_pieces->GetSubFilePosInBt();
  return size > range::nlength - p ? range::nlength : p + size;
}

bool BtSubTaskDataManager::IsSpecialRange(uint64_t btPos, uint64_t length) const {
  uint64_t p = m_pieces->GetSubFilePosInBt();
  uint64_t end = length > range::nlength - btPos ? range::nlength : btPos + length;
  return end <= p || btPos >= FileEnd();
}

// ---- Received data.

void BtSubTaskDataManager::CacheOutside(IResource* source, const char* data, uint64_t btPos, uint64_t length) {
  if (m_btChecker == nullptr || length == 0)
    return;
  // Only bytes a crossing piece still needs are kept: anything else of a neighbour
  // would sit in memory with no piece to use it.
  RangeQueue need = m_pieces->GetExtraRangeList();
  need -= m_pieces->GetCachedExtraRangeList();
  RangeQueue keep;
  need.SameTo(range(btPos, length), keep);
  for (const range& k : keep.Ranges()) {
    if (k.length > UINT32_MAX)
      continue;
    char* copy = data_memory_alloc_buffer(m_taskIdCopy, static_cast<uint32_t>(k.length));
    if (copy == nullptr)
      continue;  // not kept: the bytes stay needed and are fetched again
    std::memcpy(copy, data + (k.pos - btPos), static_cast<size_t>(k.length));
    m_btChecker->CacheData(copy, k.pos, k.length);
    if (source != nullptr)
      m_extraFrom[source] += k;
  }
}

int BtSubTaskDataManager::ComiteWriteOperator(IResource* source, char** buffer, uint64_t position, uint64_t length) {
  if (source == nullptr || source->GetResourceType() != kBtResourceType || buffer == nullptr || *buffer == nullptr)
    return P2spDataManager::ComiteWriteOperator(source, buffer, position, length);
  // Torrent positions: the buffer is cut at the file's first and last byte. A pipe
  // commits contiguous data, so one buffer may hold the end of a neighbour's bytes and
  // the file's first bytes, or the file's last bytes and the next file's first.
  const uint64_t p = m_pieces->GetSubFilePosInBt();
  const uint64_t e = FileEnd();
  const uint64_t end = length > range::nlength - position ? range::nlength : position + length;
  char* data = *buffer;
  if (position < p)
    CacheOutside(source, data, position, std::min(end, p) - position);
  if (end > e) {
    uint64_t from = std::max(position, e);
    CacheOutside(source, data + (from - position), from, end - from);
  }
  const uint64_t innerStart = std::max(position, p);
  const uint64_t innerEnd = std::min(end, e);
  if (innerStart >= innerEnd) {
    data_memory_free_buffer(data);
    *buffer = nullptr;
    return 0;
  }
  if (innerStart != position)
    std::memmove(data, data + (innerStart - position), static_cast<size_t>(innerEnd - innerStart));
  return P2spDataManager::ComiteWriteOperator(source, buffer, innerStart - p, innerEnd - innerStart);
}

void BtSubTaskDataManager::AbandonRecvedData(IResource* source) {
  m_extraFrom.erase(source);
  P2spDataManager::AbandonRecvedData(source);
}

// ---- Sets.

void BtSubTaskDataManager::GetCheckedRangeQueue(RangeQueue& out) const {
  P2spDataManager::GetCheckedRangeQueue(out);
  out += m_pieces->GetCheckedBtHashRangeList();
}

int BtSubTaskDataManager::GetSpecialUncompleteRangeQueue(RangeQueue& out) {
  out = m_pieces->GetExtraRangeList();
  out -= m_pieces->GetCachedExtraRangeList();
  return 0;
}

int BtSubTaskDataManager::GetPriorityUncompleteRangeQueue(RangeQueue& out) {
  for (const auto& [index, piece] : m_pieces->GetCrossFilePieces())
    if (!piece.ownPart.empty())
      out += piece.ownPart;
  return 0;
}

// ---- Check results.

void BtSubTaskDataManager::OnCheckBtHashResult(const range& r, int matches) {
  DownloadFile& file = GetDownloadFile();
  // The finish was decided and is moving the file into place: a late result changes
  // nothing.
  if (file.IsFinishBegun() || r.empty())
    return;
  const uint64_t L = m_pieces->GetPieceLen();
  const uint64_t p = m_pieces->GetSubFilePosInBt();
  const bool crossing = m_pieces->IsFileRangeInCrossFileRange(r);
  if (matches) {
    uint64_t n = L == 0 ? 0 : (p + r.end() - 1) / L - (p + r.pos) / L + 1;
    if (crossing) {
      m_pieces->UpdateNeedDownloadExtraRange(r);
      // Bytes of it that came again while the result was on its way are not needed.
      if (m_btChecker != nullptr && L != 0)
        m_btChecker->GetBtChecker()->DropCachedPiece((p + r.pos) / L);
      SetStat("CrossFilePieceCheckSuccessCount", n, 1);
    } else {
      SetStat("CommonPieceCheckSuccessCount", n, 1);
    }
    m_pieces->GetCheckedBtHashRangeList() += r;
  } else {
    SetStat("CheckErrorNum", 1, 1);
    SetStat("AllBcidCalced", 0, 0);
    RangeQueue extra;
    if (crossing && L != 0) {
      auto it = m_pieces->GetCrossFilePieces().find(static_cast<uint32_t>((p + r.pos) / L));
      if (it != m_pieces->GetCrossFilePieces().end())
        extra = it->second.extraRanges;
    }
    // Who delivered the piece: the sources of its bytes in the file and those of the
    // neighbours' bytes it was checked with.
    struct Source {
      IResource* res;
      std::string id;
      bool bt;
    };
    std::vector<Source> touching;
    auto add = [&](IResource* res) {
      for (const Source& s : touching)
        if (s.res == res)
          return;
      touching.push_back({res, res->GetResourceId(), res->GetResourceType() == kBtResourceType});
    };
    for (const auto& [res, set] : GetResRanges())
      if (set.IsRangeRelevant(r))
        add(res);
    for (const auto& [res, set] : m_extraFrom)
      if (set.IsRelevant(extra))
        add(res);
    for (auto& [res, set] : m_extraFrom)
      set -= extra;
    m_pieces->GetCheckedBtHashRangeList() -= r;
    m_pieces->GetCalcedBtHashRangeList() -= r;
    // The bad-block path drops r from the received and written sets and its whole
    // blocks from the hashed and checked ones, and has it fetched again; the blame is
    // decided here, over every source of the piece (the path alone would see only the
    // file's part of a crossing piece).
    ForgetSourcesOf(r);
    HandleCheckBlockError(r);
    const bool sole = touching.size() == 1;
    for (const Source& s : touching) {
      if (!s.bt) {
        if (sole) {
          s.res->m_errorBlocks += r;
          s.res->m_errorBlockCount += 1;
          m_eventSink->NotifyErrorBlock(s.res, r);
        }
        continue;
      }
      if (m_banned.count(s.id) != 0)
        continue;
      uint32_t strikes = ++m_strikes[s.id];
      if (!sole && strikes < kMaxStrikes)
        continue;
      m_banned.insert(s.id);
      m_extraFrom.erase(s.res);
      s.res->m_errorBlocks += r;
      s.res->m_errorBlockCount += 1;
      m_eventSink->NotifyErrorBlock(s.res, r);
    }
  }
  file.onCheckResult();
}

void BtSubTaskDataManager::OnCheckBcidResult(const range& r, int matches) {
  DownloadFile& file = GetDownloadFile();
  if (file.IsFinishBegun())
    return;
  if (matches) {
    file.AddCheckedRange(r);
  } else {
    SetStat("CheckErrorNum", 1, 1);
    SetStat("AllBcidCalced", 0, 0);
    // Bytes of pieces verified by their hash stay written.
    RangeQueue bad(r);
    bad -= m_pieces->GetCheckedBtHashRangeList();
    std::vector<range> list = bad.Ranges();
    for (const range& x : list)
      HandleCheckBlockError(x);
  }
  file.onCheckResult();
}

// ---- Banned sources.

void BtSubTaskDataManager::GetBannedBtResList(std::set<std::string>& out) const {
  out.insert(m_banned.begin(), m_banned.end());
}

uint32_t BtSubTaskDataManager::GetStrikes(const std::string& resourceId) const {
  auto it = m_strikes.find(resourceId);
  return it == m_strikes.end() ? 0 : it->second;
}

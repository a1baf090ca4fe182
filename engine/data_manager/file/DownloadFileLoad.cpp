// Loading the config record of a download file (download thread).
#include <algorithm>

#include "engine/bt/BtPieceManager.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/DownloadFileJob.h"
#include "engine/data_manager/file/data_errno.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "runtime/codec/JsonHelper.h"
#include "runtime/platform/wyr_errno.h"
#include "runtime/platform/wyr_file.h"

int DownloadFile::parseCfg(const Json::Value& record, tagConfigEntity& entity) {
  int rc = ParseConfigRecord(record, entity, m_loadedTail);
  if (rc != SUCCESS)
    m_loadedTail = TailRecord();
  return rc;
}

namespace {
// A save is a small write and a sync; past this the record is read as it stands.
constexpr int64_t kRecordWaitMs = 5000;

// The whole blocks of q (the last block ends at the size); nothing while the block
// rule is unknown.
RangeQueue WholeBlocksOf(const RangeQueue& q, uint64_t bs, uint64_t size) {
  RangeQueue out;
  if (bs == 0 || size == DownloadFile::kUnknownSize)
    return out;
  for (const range& r : q.Ranges()) {
    uint64_t first = (r.pos + bs - 1) / bs * bs;
    uint64_t end = r.end() >= size ? size : r.end() / bs * bs;
    if (first < end)
      out += range::from_to(first, end);
  }
  return out;
}
}  // namespace

void DownloadFile::loadCfg(bool checkUrl) {
  tagConfigEntity entity;
  m_loadedTail = TailRecord();
  m_importPlace = tavOldCfgPlace();
  int rc = SUCCESS;
  std::string record = getConfigName();
  // An earlier task of this file may still have its last save on the file-system
  // thread (a stop and a restart in one go): read the record that save leaves.
  if (!record.empty())
    WaitForRecordJobs(record, kRecordWaitMs);
  if (!record.empty() && wyr_file_exist(record.c_str())) {
    Json::Value v;
    rc = LoadConfigRecord(record, v);
    if (rc == SUCCESS)
      rc = parseCfg(v, entity);
    if (rc == SUCCESS && checkUrl && !ConfigRecordUrlMatches(entity.Url, m_url))
      rc = DM_ERR_URL_MISMATCH;
    if (rc == SUCCESS) {
      m_suffixMode = entity.Suffix;
      if (!wyr_file_exist(getDataFileName().c_str())) {
        rc = DM_ERR_NO_DATA_FILE;
      } else {
        EnsureDataFile();
        m_dataFile->SetFileName(getDataFileName());
        if (!m_dataFile->IsOpened() && m_dataFile->reqOpen(false, false) != SUCCESS)
          rc = DM_ERR_OPEN_FAILED;
      }
    }
    if (rc == SUCCESS)
      RemoveLeftOverOldRecord(entity);
  } else {
    rc = ImportOldRecord(entity);
  }
  OnConfigFileLoad(rc, entity);
}

int DownloadFile::ImportOldRecord(tagConfigEntity& entity) {
  // Old records knew only the data file at the target path.
  int rc = tavCfgRead20161031(m_path, entity, &m_importPlace);
  if (rc != SUCCESS) {
    m_importPlace = tavOldCfgPlace();
    return rc;
  }
  m_suffixMode = 2;
  EnsureDataFile();
  m_dataFile->SetFileName(getDataFileName());
  if (!m_dataFile->IsOpened() && m_dataFile->reqOpen(false, false) != SUCCESS) {
    m_importPlace = tavOldCfgPlace();
    return DM_ERR_OPEN_FAILED;
  }
  return SUCCESS;
}

void DownloadFile::RemoveLeftOverOldRecord(const tagConfigEntity& entity) {
  // A stop between saving an imported record and removing the old block leaves the
  // block behind; it goes now, unless data was written over where it sits.
  tagConfigEntity scratch;
  tavOldCfgPlace place;
  if (tavCfgRead20161031(m_path, scratch, &place) != SUCCESS)
    return;
  if (!place.separate && place.keep_length < entity.rqWrited.Bound().end())
    return;
  tavCfgRemove20161031(m_path, place);
}

uint64_t DownloadFile::DataFileLength() {
  if (m_importPlace.found && !m_importPlace.separate)
    return m_importPlace.keep_length;  // the old block at its end is not data
  uint64_t length = 0;
  if (m_dataFile != nullptr && m_dataFile->GetAsynFile() != nullptr && m_dataFile->IsOpened())
    m_dataFile->GetAsynFile()->FileSize(&length);
  return length;
}

void DownloadFile::OnConfigFileLoad(int32_t result, tagConfigEntity& entity) {
  // A data file that is there but cannot be opened is not started afresh either: the
  // task hears the failure as it is and ends before it asks any source for bytes it
  // could not write.
  if (result == WYR_ERR_NO_MEMORY || result == DM_ERR_URL_MISMATCH || result == DM_ERR_NO_DATA_FILE ||
      result == DM_ERR_OPEN_FAILED) {
    m_loadedTail = TailRecord();
    m_listener->OnLoadCfg(result, false);
    return;
  }
  if (result != SUCCESS) {
    // An unusable record vouches for nothing: start afresh. Counting the data file's
    // length as written would trust a sparse file's holes.
    entity = tagConfigEntity();
    m_loadedTail = TailRecord();
    m_importPlace = tavOldCfgPlace();
  }
  bool sizeKnown = entity.FileSize >= 0 && static_cast<uint64_t>(entity.FileSize) <= kMaxFileSize;
  if (entity.OnlyUseOrigion == 0 && m_indexInfo != nullptr &&
      !m_indexInfo->SetIndexInfo(INDEX_FROM_CONFIG, entity.Cid, sizeKnown,
                                 sizeKnown ? static_cast<uint64_t>(entity.FileSize) : 0, entity.Gcid,
                                 static_cast<uint32_t>(entity.GcidLevel), entity.Bcid)) {
    m_loadedTail = TailRecord();
    m_importPlace = tavOldCfgPlace();
    m_listener->OnLoadCfg(DM_ERR_INDEX_REFUSED, false);
    return;
  }
  ApplyEntity(entity, result);
  if (m_importPlace.found) {
    // The imported state is stored as the JSON record before the old block goes, and
    // both before any data is written (a later cut of the block could cut new data).
    tagConfigEntity now;
    TailRecord tail;
    Snapshot(now, tail);
    if (SaveConfigRecord(getConfigName(), BuildConfigRecord(now, tail, m_bt != nullptr)) == SUCCESS)
      tavCfgRemove20161031(m_path, m_importPlace);
    m_importPlace = tavOldCfgPlace();
  }
  m_listener->OnLoadCfg(result, result != SUCCESS);
}

void DownloadFile::ApplyEntity(tagConfigEntity& entity, int32_t) {
  if (m_indexInfo != nullptr) {
    m_indexInfo->setControlFlag(static_cast<uint32_t>(entity.ControlFlag));
    m_indexInfo->SetOriginOnly(entity.OnlyUseOrigion != 0);
  }
  bool sizeKnown = entity.FileSize >= 0 && static_cast<uint64_t>(entity.FileSize) <= kMaxFileSize;
  if (sizeKnown && m_fileSize == kUnknownSize) {
    // The size the record was written for: a different size reported later resets.
    m_fileSize = static_cast<uint64_t>(entity.FileSize);
    m_blockSize = GetBlockSizeFromFileSize(m_fileSize);
    m_blockCount = GetBlockCountFromFileSize(m_fileSize);
  }
  // Nothing is trusted beyond what the files hold.
  uint64_t limit = DataFileLength();
  if (m_fileSize != kUnknownSize)
    limit = std::min(limit, m_fileSize);
  m_originValidator = entity.OriginValidator;
  m_written = entity.rqWrited;
  m_written.Same(range(0, limit));
  m_checked = entity.rqCheckedBcid;
  m_checked.Same(m_written);
  // Only whole blocks stay hashed: a data file cut inside a block (a crash before its
  // last bytes reached the disk) would leave part of a block in the calculated set,
  // which no hashing path ever takes again. Such a block is hashed again once its
  // bytes are back.
  m_checked = WholeBlocksOf(m_checked, m_blockSize, m_fileSize);
  if (m_blockCount > 0 && entity.CalcBcid.size() == m_blockCount * 20)
    m_calcBcid = entity.CalcBcid;
  else
    m_calcBcid.assign(m_blockCount * 20, '\0');
  m_calculated = m_checked;
  m_calcGcid.clear();
  m_calcCid.clear();

  // What the record on disk vouches for, as written there (clipped or not).
  m_claimLanded = entity.rqWrited;
  m_claimLanded += m_loadedTail.written;

  std::string side = getTailFileName();
  m_tail.SetPath(side);
  if (m_loadedTail.present && wyr_file_exist(side.c_str())) {
    uint64_t sideLength = 0;
    wyr_filesize_by_name(side.c_str(), &sideLength);
    RangeQueue tw = m_loadedTail.written;
    if (m_loadedTail.tailPos >= 0)
      tw.Same(range(static_cast<uint64_t>(m_loadedTail.tailPos), sideLength));
    else
      tw.Clear();
    if (m_fileSize != kUnknownSize)
      tw.Same(range(0, m_fileSize));
    if (tw.RangeQueueSize() == 0) {
      wyr_delete_file(side.c_str());
    } else {
      m_tail.GetWritedRange() = tw;
      m_tail.SetTailPos(m_loadedTail.tailPos);
      m_tail.SetFinishPos(m_loadedTail.finishPos);
      m_tail.RestoreState(tavTailFile::kWaiting);
    }
  }
  m_loadedTail = TailRecord();
  m_received = m_written;
  m_received += m_tail.GetWritedRange();
  if (m_bt != nullptr) {
    RangeQueue bt = entity.rqCheckedBT;
    bt.Same(m_written);
    m_bt->CheckedBtHashRanges() = bt;
    m_bt->CheckedCrossFileRanges() = bt;
    // The record may have given the size (SetFileSize then changes nothing): the piece
    // manager hears it here, after the checked sets, so that crossing pieces the
    // record vouches for need no neighbours' bytes again.
    if (m_fileSize != kUnknownSize)
      m_bt->UpdateCrossFilePieceRange(m_fileSize);
  }
  if (m_blockCount > 0 && m_calcBcid.size() != m_blockCount * 20)
    m_calcBcid.resize(m_blockCount * 20, '\0');
}

// DownloadCheckFile: a task's DownloadFile as its hash checkers and upload reader see
// it (ICheckFile). Reads go to the data file's descriptor; while it is not open, an
// asynchronous open is asked for and the caller tries again later; from the finish
// on there is none. Download thread.
#pragma once

#include "engine/data_manager/check/ICheckFile.h"
#include "engine/data_manager/file/AsynFile.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/task_manager/TaskIndexInfo.h"

class DownloadCheckFile : public ICheckFile {
 public:
  DownloadCheckFile(DownloadFile* file, TaskIndexInfo* index) : m_file(file), m_index(index) {}

  uint64_t GetFileSize() const override { return m_file->GetFileSize(); }
  uint64_t GetBlockSize() const override { return m_file->GetBlockSize(); }
  uint64_t GetBlockCount() const override { return m_file->GetBlockCount(); }
  const RangeQueue& GetWritedRangeQueue() const override { return m_file->GetWritedRanges(); }
  const RangeQueue& GetCalcedRangeQueue() const override { return m_file->GetCalcedRanges(); }
  const RangeQueue& GetCheckedRangeQueue() const override { return m_file->GetCheckedRanges(); }
  const std::string& GetCalcedBcid() const override { return m_file->GetCalcedBcid(); }
  const std::string& GetCalcedGcid() const override { return m_file->GetCalcedGcid(); }
  const std::string& GetCalcedCid() const override { return m_file->GetCalcedCid(); }
  std::string GetIndexBcid() const override { return m_index != nullptr ? m_index->BCID() : std::string(); }
  bool CanCheckBcid() override { return m_file->CanCheckBcid(); }
  void AddCalcedBcid(const range& r, const char* hash, uint32_t len) override { m_file->AddCalcedBcid(r, hash, len); }
  void AddCheckedRange(const range& r) override { m_file->AddCheckedRange(r); }
  void ClearCheckInfo() override { m_file->ClearCheckInfo(); }
  uint32_t GetReadFd() override {
    // The finish answer closes the descriptor on this thread, and its number may go
    // to the next file opened: a read posted after the finish began could run behind
    // that close. Reads posted before it run before the finish on the file-system
    // thread, so they still read this file.
    if (m_file->IsFinishBegun())
      return 0;
    DataFile* d = m_file->GetDataFile();
    if (d == nullptr || !d->IsOpened() || d->GetAsynFile() == nullptr) {
      m_file->reqOpenDataFile(true);
      return 0;
    }
    return d->GetAsynFile()->GetOpenFd();
  }

 private:
  DownloadFile* m_file;
  TaskIndexInfo* m_index;
};

// Stand-ins for what the upload registry serves from: a running task with its
// verified ranges and reads that answer at once or when the test says, and a reader
// of a finished local file. Their bytes follow fake_peer::PatternByte (a reader's
// xor its salt), so a downloader can check every byte it got. Download thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "FakePeer.h"
#include "engine/data_manager/read/ReadDataFile.h"
#include "engine/ptl/P2pUploadPipe.h"
#include "engine/task_manager/Task.h"
#include "engine/task_manager/TaskErrors.h"
#include "runtime/types/RangeQueue.h"

namespace upload_fakes {

// A GCID of 20 bytes of one value.
inline std::string Gcid(uint8_t v) { return std::string(20, static_cast<char>(v)); }

class FakeUploadTask : public Task {
 public:
  FakeUploadTask(const std::string& gcid, uint64_t id) : Task(ZV_TASK_TYPE_URL), gcid_(gcid) {
    m_taskId = id;
    m_status = ZV_TASK_STATUS_DOWNLOADING;
  }

  // ---- What upload uses ----
  int32_t GetGcid(std::string& out) override {
    out = gcid_;
    return 0;
  }
  int32_t GetCheckedRangeQueue(RangeQueue& out) const override {
    out = checked;
    return ZV_SUCCESS;
  }
  int32_t GetDataWithRange(GetDataListener* listener, const range& r, char** buffer) override {
    ++reads;
    *buffer = nullptr;
    if (hold_reads) {
      pending.push_back({listener, r});
      return 0;
    }
    Fill(r);
    *buffer = data_.data();
    return 1;
  }
  void CancelReadFileDataMsg(GetDataListener* listener) override {
    ++cancels;
    for (auto it = pending.begin(); it != pending.end();)
      it = it->first == listener ? pending.erase(it) : it + 1;
  }
  // Answers the oldest held read: its bytes, or a failure.
  bool CompleteRead(bool ok) {
    if (pending.empty())
      return false;
    auto [listener, r] = pending.front();
    pending.pop_front();
    Fill(r);
    listener->OnGetData(ok ? 0 : -1, ok ? r : range(), ok ? data_.data() : nullptr);
    return true;
  }
  // As the URL task stops: every upload pipe it serves is closed.
  int32_t StopTask(uint32_t) override {
    for (const auto& [pipe, id] : m_uploadPipes)
      pipe->Close();
    m_status = ZV_TASK_STATUS_STOP;
    return ZV_SUCCESS;
  }

  // ---- The rest of a task ----
  void SetDownloadTaskOrigin(const std::string&) override {}
  int32_t SetFileNameLater(const char*, uint32_t) override { return ZV_SUCCESS; }
  int32_t SwitchOriginToAllResDownload() override { return ZV_SUCCESS; }
  int32_t GetTaskInfo(TAG_ZV_TASK_INFO_EX*) override { return ZV_SUCCESS; }
  int32_t RequeryIndex() override { return ZV_SUCCESS; }
  int32_t StartTask() override { return ZV_SUCCESS; }
  int32_t InitManager() override { return ZV_SUCCESS; }
  int32_t UnInitManager() override { return ZV_SUCCESS; }

  RangeQueue checked;
  bool hold_reads = false;  // reads answer later, through CompleteRead
  std::deque<std::pair<GetDataListener*, range>> pending;
  int reads = 0;
  int cancels = 0;

 private:
  void Fill(const range& r) {
    data_.resize(r.length);
    for (uint64_t i = 0; i < r.length; ++i)
      data_[i] = static_cast<char>(fake_peer::PatternByte(r.pos + i));
  }
  std::string gcid_;
  std::vector<char> data_;
};

// A finished local file of size bytes: PatternByte(offset) ^ salt; reads answer at once.
class FakeLocalReader : public ReadDataFile {
 public:
  FakeLocalReader(uint64_t size, uint8_t salt) : ReadDataFile(nullptr, nullptr), size_(size), salt_(salt) {}
  static uint8_t Byte(uint64_t offset, uint8_t salt) { return fake_peer::PatternByte(offset) ^ salt; }

  bool GetFileData(GetDataListener*, const range& r, char** out) override {
    ++reads;
    asked.push_back(r);
    data_.resize(r.length);
    for (uint64_t i = 0; i < r.length; ++i)
      data_[i] = static_cast<char>(Byte(r.pos + i, salt_));
    *out = data_.data();
    return true;
  }
  void CancelReadFileDataMsg(GetDataListener*) override { ++cancels; }
  uint64_t GetFileSize() override { return size_; }
  void AddRef() override { ++ref; }
  void SubRef() override { --ref; }
  int GetRef() override { return ref; }

  int ref = 0;
  int reads = 0;
  int cancels = 0;
  std::vector<range> asked;  // every range asked for, in order

 private:
  uint64_t size_;
  uint8_t salt_;
  std::vector<char> data_;
};

}  // namespace upload_fakes

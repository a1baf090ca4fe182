// Fixture of the download-file tests: fakes of the task's index info and of the
// data manager (the listener), and a download file made and driven on the download
// thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "dm_file_fixture.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/task_manager/TaskIndexInfo.h"

namespace dm_test {

class FakeIndexInfo : public TaskIndexInfo {
 public:
  std::string CID() const override { return cid; }
  std::string GCID() const override { return gcid; }
  std::string BCID() const override { return origin_only ? std::string() : bcid; }
  uint32_t GCIDLevel() const override { return origin_only ? 0 : level; }
  uint32_t ControlFlag() const override { return control; }
  void setControlFlag(uint32_t flag) override {
    if (control == 0) control = flag;
  }
  bool IsOriginOnly() const override { return origin_only; }
  void SetOriginOnly(bool o) override { origin_only = o; }
  bool FileSize(uint64_t& s) const override {
    s = size;
    return has_size;
  }
  bool HasFileSize() const override { return has_size; }
  uint64_t GetFileSize() const override { return size; }
  bool SetIndexInfo(int32_t priority, const std::string& c, bool hs, uint64_t s, const std::string& g, uint32_t l,
                    const std::string& b) override {
    ++set_calls;
    if (refuse) return false;
    last_priority = priority;
    if (c.size() == 20) cid = c;
    if (g.size() == 20) gcid = g;
    if (!b.empty()) bcid = b;
    if (hs) {
      has_size = true;
      size = s;
    }
    level = std::max(level, l);
    return true;
  }
  int32_t ReadySource() const override { return INDEX_READY_WITHOUT_QUERY; }
  // Forgets every value (a fresh task's index info).
  void Reset() {
    cid.clear();
    gcid.clear();
    bcid.clear();
    level = control = 0;
    origin_only = has_size = refuse = false;
    size = 0;
    set_calls = last_priority = 0;
  }

  std::string cid, gcid, bcid;
  uint32_t level = 0, control = 0;
  bool origin_only = false, has_size = false, refuse = false;
  uint64_t size = 0;
  int set_calls = 0, last_priority = 0;
};

class FakeListener : public IFileEventListener {
 public:
  void OnFileOpen(int32_t) override {}
  void OnFileWrite(TAG_WYR_FS_WRITEV_INFO*, uint32_t count, uint64_t position, uint64_t length,
                   uint32_t) override {
    writes.push_back(range(position, length));
    blocks += count;
  }
  void OnFileOpFinish(int32_t code, const std::string& text) override {
    finishes.push_back(code);
    last_text = text;
  }
  void OnLoadCfg(int32_t code, bool reset) override {
    loads.push_back(code);
    last_reset = reset;
  }
  std::vector<range> writes;
  uint32_t blocks = 0;
  std::vector<int32_t> finishes;
  std::string last_text;
  std::vector<int32_t> loads;
  bool last_reset = false;
};

class DownloadFileTest : public DownloadThreadTest {
 public:
  void SetUp() override {
    DownloadThreadTest::SetUp();
    before_stop_ = [this] { file_.reset(); };
  }
  // A download file for dir/name on the thread (the previous one goes first).
  void Make(const std::string& name = "movie.bin", int suffix = 2) { MakeAt(dir_.file(name), suffix); }
  void MakeAt(const std::string& path, int suffix = 2) {
    On([&] {
      file_.reset();
      listener_ = FakeListener();
      file_ = std::make_unique<DownloadFile>(kTaskId, 0, &listener_, &index_);
      file_->SetSuffixMode(suffix);
      file_->SetUrl(url_);
      file_->SetFileName(path);
    });
  }
  // Hands [pos, pos + len) of the pattern to reqWrite (on the thread).
  int Write(uint64_t pos, uint32_t len, RangeQueue* added = nullptr) {
    RangeQueue fresh;
    char* b = PatternBuffer(pos, len);
    int rc = file_->reqWrite(&b, pos, len, fresh);
    EXPECT_EQ(b, nullptr);
    if (added != nullptr) *added = fresh;
    return rc;
  }
  // Marks every block calculated with the ids a checker would give.
  void CalculateAll() {
    std::string hash(20, 'h');
    for (uint64_t i = 0; i < file_->GetBlockCount(); ++i) {
      uint64_t pos = i * file_->GetBlockSize();
      uint64_t len = std::min(file_->GetBlockSize(), file_->GetFileSize() - pos);
      file_->AddCalcedBcid(range(pos, len), hash.data(), 20);
    }
    file_->SetCalcedGcid(std::string(20, 'g'));
    file_->SetCalcedCid(std::string(20, 'c'));
  }
  // Checks checked ⊆ calculated ⊆ written ⊆ received (on the thread).
  void ExpectInvariants() {
    EXPECT_TRUE(file_->GetCalcedRanges().IsContain(file_->GetCheckedRanges()));
    EXPECT_TRUE(file_->GetWritedRanges().IsContain(file_->GetCalcedRanges()));
    EXPECT_TRUE(file_->GetRecvedRanges().IsContain(file_->GetWritedRanges()));
  }
  bool Idle() { return !file_->IsIOBusy() && !file_->IsSaving() && file_->GetWriteFileBlockNum() == 0; }

  std::unique_ptr<DownloadFile> file_;
  FakeListener listener_;
  FakeIndexInfo index_;
  std::string url_ = "http://127.0.0.1/movie.bin";
};

}  // namespace dm_test

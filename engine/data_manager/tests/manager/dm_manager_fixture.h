// Fixture of the data manager tests: a download thread with task data memory, the
// real file-system and data-checker threads, a data file in a temporary folder, and
// the task, its index info and its sources played by small fakes.
#pragma once

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/data_manager/check/DataCheckerFactory.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "../data_side_threads.h"
#include "engine_thread_harness.h"
#include "fsys_temp_dir.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/threads/TaskDataMemroy.h"
#include "runtime/threads/wyr_thread_table.h"

namespace dm_manager_test {

constexpr uint64_t kTaskId = 88;

inline std::string Sha1(const std::string& s) {
  unsigned char out[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(s.data()), s.size(), out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

inline std::string MakeContent(uint64_t size, uint32_t seed) {
  std::string s(size, '\0');
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

// The content ids of content as the system defines them, for block size bs.
struct Reference {
  std::string bcid, gcid, cid;
};
inline Reference MakeReference(const std::string& content, uint64_t bs) {
  Reference r;
  for (uint64_t p = 0; p < content.size(); p += bs)
    r.bcid += Sha1(content.substr(p, bs));
  r.gcid = Sha1(r.bcid);
  uint64_t n = content.size();
  if (n <= 61440) {
    r.cid = Sha1(content);
  } else {
    RangeQueue q;
    q += range(0, 20480);
    q += range(n / 3, 20480);
    q += range(n - 20480, 20480);
    std::string s;
    for (const range& x : q.Ranges())
      s += content.substr(x.pos, x.length);
    r.cid = Sha1(s);
  }
  return r;
}

class FakeIndex : public TaskIndexInfo {
 public:
  std::string CID() const override { return cid; }
  std::string GCID() const override { return gcid; }
  std::string BCID() const override { return bcid; }
  uint32_t GCIDLevel() const override { return level; }
  uint32_t ControlFlag() const override { return control; }
  void setControlFlag(uint32_t f) override {
    if (control == 0)
      control = f;
  }
  bool IsOriginOnly() const override { return originOnly; }
  void SetOriginOnly(bool o) override { originOnly = o; }
  bool FileSize(uint64_t& s) const override {
    s = size;
    return hasSize;
  }
  bool HasFileSize() const override { return hasSize; }
  uint64_t GetFileSize() const override { return size; }
  bool SetIndexInfo(int32_t, const std::string&, bool, uint64_t, const std::string&, uint32_t,
                    const std::string&) override {
    return true;
  }
  int32_t ReadySource() const override { return ready; }

  std::string cid, gcid, bcid;
  uint32_t level = 0, control = 0;
  bool originOnly = false, hasSize = false;
  uint64_t size = 0;
  int32_t ready = INDEX_BY_URL;
};

class FakeResource : public IResource {
 public:
  FakeResource(ResComeFrom from, bool ranges = true) : IResource(nullptr, nullptr), supportRange(ranges) {
    m_comeFrom = from;
  }
  std::string GetResourceId() override { return "fake"; }
  int32_t GetResourceType() override { return 1; }
  bool IsSupportRange() override { return supportRange; }
  bool GetCanDownloadRanges(RangeQueue& out) override {
    out += range(0, range::nlength);
    return true;
  }
  void GetTransferInfo(uint64_t* a, uint64_t* b) override { *a = *b = 0; }
  int32_t SubCreateDataPipe(IDataPipe**, DataPipeContext) override { return -1; }
  int32_t SubDeleteDataPipe(IDataPipe*) override { return -1; }
  bool supportRange;
};

// The task: records what the data manager tells it.
class FakeTask : public IDataManagerEvent {
 public:
  void NotifyTaskFinish(int code, std::string text) override {
    finishes.push_back(code);
    lastText = text;
  }
  void NotifyLoadCfg(int code, bool reset) override { loads.emplace_back(code, reset); }
  void NotifyTaskInfoChanged(int) override { ++infoChanged; }
  void NotifyErrorBlock(IResource* culprit, const range& block) override { errorBlocks.emplace_back(culprit, block); }
  int NotifyDataWritten(const RangeQueue&, uint32_t, uint64_t, uint64_t length, uint32_t) override {
    written += length;
    return 0;
  }
  bool NotifyWholeOriginBlockError() override {
    ++wholeOrigin;
    return wholeOriginAnswer;
  }
  void NotifyHasErrorBlock() override { ++hasErrorBlock; }
  void NotifyOriginErrorTooMuch() override { ++originTooMuch; }

  std::vector<int> finishes;
  std::string lastText;
  std::vector<std::pair<int, bool>> loads;
  int infoChanged = 0;
  std::vector<std::pair<IResource*, range>> errorBlocks;
  uint64_t written = 0;
  int wholeOrigin = 0;
  bool wholeOriginAnswer = true;
  int hasErrorBlock = 0;
  int originTooMuch = 0;
};

class DataManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    threads_.Start(2);
    path_ = dir_.file("target.bin");
  }
  void TearDown() override {
    threads_.Stop([&] { dm_.reset(); }, kTaskId);
  }
  void On(std::function<void()> fn) { thread_.Run(std::move(fn)); }
  bool Eventually(const std::function<bool()>& pred, const char* what, int ms = 60000) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      bool ok = false;
      On([&] {
        ok = pred();
        if (!ok && dm_ && dm_->GetAnyTaskChecker())
          dm_->GetAnyTaskChecker()->OnTick();  // the 300 ms tick of the checker
      });
      if (ok)
        return true;
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "timed out waiting for: " << what;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Makes the data manager for a file of size bytes (download thread).
  // openAtOnce: the data file is made with the size, not with the first byte.
  void Make(uint64_t size, bool check, bool openAtOnce = false) {
    On([&] {
      dm_ = std::make_unique<P2spDataManager>(&task_, kTaskId, 0, check, &index_);
      dm_->Init();
      if (openAtOnce)
        dm_->GetDownloadFile().SetOpenWithFirstByte(false);
      dm_->SetFileName(path_);
      dm_->SetTaskSize(size);
    });
  }
  // Delivers [pos, pos + len) of bytes from source in pieces of piece bytes.
  void Deliver(IResource* source, const std::string& bytes, uint64_t pos, uint64_t len, uint32_t piece = 65536) {
    for (uint64_t off = 0; off < len; off += piece) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(piece, len - off));
      char* b = data_memory_alloc_buffer(kTaskId, n);
      memcpy(b, bytes.data() + pos + off, n);
      dm_->ComiteWriteOperator(source, &b, pos + off, n);
    }
  }
  // Hands deliver(pos, len) every missing range, 64 KiB at a time, until the task
  // hears its finish; false after the deadline.
  bool CompleteFrom(const std::function<void(uint64_t, uint64_t)>& deliver, const char* what) {
    return Eventually(
        [&] {
          if (!task_.finishes.empty())
            return true;
          RangeQueue missing;
          dm_->GetUncompleteRangeQueue(missing);
          for (const range& r : missing.Ranges())
            for (uint64_t p = r.pos; p < r.end(); p += 65536)
              deliver(p, std::min<uint64_t>(65536, r.end() - p));
          return false;
        },
        what, 60000);
  }
  // A source that lives as long as the fixture: the data manager (ended in TearDown)
  // still names its sources after a test body that returned early.
  FakeResource& Source(ResComeFrom from) { return *sources_.emplace_back(std::make_unique<FakeResource>(from)); }
  static std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }

  DataSideThreads threads_;
  testing_threads::EngineThread& thread_ = threads_.download;
  FsysTempDir dir_;
  std::string path_;
  FakeIndex index_;
  FakeTask task_;
  std::vector<std::unique_ptr<FakeResource>> sources_;
  std::unique_ptr<P2spDataManager> dm_;
};

}  // namespace dm_manager_test

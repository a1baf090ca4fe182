// TaskStandIn: the single-file task as far as a whole download needs it, for tests
// and benchmarks of the download path: its data manager, its dispatcher with the
// resource builder feeding it, the origin set up as the task sets it, the data path
// from the pipes to the data manager, and the end of the task. Made, driven and
// destroyed on a download thread that runs the network, DNS, file-system and checker
// threads (PipeThread plus the file system and DataCheckerFactory).
#pragma once

#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/data_manager/file/DownloadFile.h"
#include "engine/data_manager/file/data_memory.h"
#include "engine/data_manager/manager/IDataManagerEvent.h"
#include "engine/data_manager/manager/P2spDataManager.h"
#include "engine/http_sources/model/IResource.h"
#include "engine/http_sources/dispatch/P2spDownloadDispatcher.h"
#include "engine/http_sources/http/HttpFileNameAdvice.h"
#include "engine/http_sources/resource/ResourceBuilder.h"
#include "engine/http_sources/resource/ResourceManager.h"
#include "engine/task_manager/IP2spTaskForDispatch.h"
#include "engine/task_manager/TaskIndexInfo.h"
#include "engine/task_manager/TaskUrlQuickInfo.h"
#include "runtime/threads/IDataMemoryManager.h"

namespace http_fakes {

inline constexpr uint64_t kStandInTaskId = 4711;

// The block digests of content as a hub gives them: SHA-1 of every block, in order.
inline std::string BcidOf(const std::string& content) {
  const uint64_t block = DownloadFile::GetBlockSizeFromFileSize(content.size());
  std::string out;
  for (uint64_t at = 0; at < content.size(); at += block) {
    unsigned char d[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(content.data() + at), std::min<uint64_t>(block, content.size() - at), d);
    out.append(reinterpret_cast<char*>(d), sizeof d);
  }
  return out;
}

// The task's content identity as far as a download knows it: the size, and the block
// digests when a hub gave them (mirrors are used only then).
class SizeIndex : public TaskIndexInfo {
 public:
  std::string CID() const override { return {}; }
  std::string GCID() const override { return {}; }
  std::string BCID() const override { return bcid; }
  uint32_t GCIDLevel() const override { return 0; }
  bool FileSize(uint64_t& s) const override {
    if (hasSize)
      s = size;
    return hasSize;
  }
  bool HasFileSize() const override { return hasSize; }
  uint64_t GetFileSize() const override { return hasSize ? size : 0; }
  void SetSize(uint64_t s) {
    hasSize = true;
    size = s;
  }
  bool hasSize = false;
  uint64_t size = 0;
  std::string bcid;
};

struct TaskStandInOptions {
  // The block digests (SHA-1 of each block, 20 bytes each) as a hub would give them;
  // with them every block is checked and mirrors may be added.
  std::string bcid;
  // The clock of the task and its dispatcher; outlives the stand-in.
  DispatchClock* clock = &DispatchClock::Monotonic();
};

class TaskStandIn : public IP2spTaskForDispatch,
                    public IDataManagerEvent,
                    public IDataManagerWriteData,
                    public IDataMemoryManager {
 public:
  TaskStandIn(const std::string& path, DOWNLOAD_STRATEGY strategy, const TaskStandInOptions& options = {}) {
    m_index.bcid = options.bcid;
    m_data = std::make_unique<P2spDataManager>(this, kStandInTaskId, 0, !options.bcid.empty(), &m_index);
    m_data->Init();
    m_data->SetFileName(path);
    m_data->SetFileNameAdviceTools(HttpFileNameAdviceTools());
    m_quickInfo.m_state = TaskUrlQuickInfo::kCollecting;
    m_data->SetUrlQuickInfo(&m_quickInfo);
    m_dispatcher = std::make_unique<P2spDownloadDispatcher>(*m_data, this, &m_index, kStandInTaskId, 0,
                                                            std::make_unique<ResourceManager>(kStandInTaskId), *options.clock);
    m_builder = std::make_unique<ResourceBuilder>(this, this, m_dispatcher.get());
    m_dispatcher->SetStrategyType(strategy);
  }
  ~TaskStandIn() override {
    Stop();
    m_dispatcher.reset();
    m_data.reset();
  }
  // The quick answer about the URL (name, type, size), collected on every download.
  const TaskUrlQuickInfo& UrlQuickInfo() const { return m_quickInfo; }
  // Stops as a stopped task does: no more dispatching, and the data manager saves
  // its config record (on the file-system thread; Saving() until it is written).
  void Stop() {
    if (m_stopped)
      return;
    m_stopped = true;
    m_dispatcher->StopDispatcher();
    m_data->Stop();
  }
  bool Saving() { return m_data->GetDownloadFile().IsSaving(); }
  bool AddOrigin(const std::string& url) {
    m_data->SetOrginalUrl(url);
    return AddServer(url, RCF_ORIGIN);
  }
  // A mirror as a hub gives it: the same file at another URL.
  bool AddMirror(const std::string& url) { return AddServer(url, RCF_MIRROR); }
  // A task resumed from its own record; the data manager reads what is already
  // written and checked from the config record beside the target. The index knows
  // the size from the record unless indexKnowsSize is false (a record of a task that
  // used its origin alone gives it none): then the origin's answer tells it.
  void LoadRecord(uint64_t size, bool indexKnowsSize = true) {
    m_dispatcher->SetContinueTask(true);
    m_data->LoadCfg(false);
    if (!indexKnowsSize)
      return;
    m_index.SetSize(size);
    m_data->SetTaskSize(size);
  }
  void Start() {
    m_dispatcher->StartDispatcher(1000);
    m_dispatcher->DoDispatch(true);
  }
  bool Finished() const { return m_finished; }
  P2spDownloadDispatcher& Dispatcher() { return *m_dispatcher; }
  // The most pipes, and origin pipes, the task had open at once while data arrived.
  size_t MostPipes() const { return m_mostPipes; }
  size_t MostOriginPipes() const { return m_mostOriginPipes; }
  void NotePipes() {
    const auto& pipes = m_dispatcher->Info().pipeInfos;
    m_mostPipes = std::max(m_mostPipes, pipes.size());
    size_t origin = 0;
    for (const auto& entry : pipes) origin += entry.second.resource && entry.second.resource->m_comeFrom == RCF_ORIGIN;
    m_mostOriginPipes = std::max(m_mostOriginPipes, origin);
  }
  // The code the record's load ended with; -1 before a load.
  int32_t LoadCode() const { return m_loadCode; }
  int32_t Code() const { return m_code; }
  uint64_t Received() const { return m_dispatcher->GetRecvBytes(); }
  // Bytes in the data file (what a config record saved now would claim).
  uint64_t Written() { return WrittenRanges().AllRangeLength(); }
  const RangeQueue& WrittenRanges() { return m_data->GetDownloadFile().GetWritedRanges(); }
  uint64_t Size() const { return m_index.hasSize ? m_index.size : 0; }
  // Called on the task's thread each time a batch reaches the data file.
  std::function<void()> onDataWritten;
  // The data manager, for the play server's view of the task.
  P2spDataManager& Data() { return *m_data; }

  // IP2spTaskForDispatch.
  int32_t GetTaskType() override { return 1; }
  void NotifyTaskFinish(int32_t code, const std::string&) override { Finish(code); }
  void OnNeedMoreResource() override {}
  void RetryQueryDcdnResource() override {}
  void OnRecvBytes(IResource*, const range&) override { NotePipes(); }
  void OnOriginFirstResponse(IResource*, bool sizeKnown, uint64_t size, bool) override {
    if (sizeKnown && !m_index.hasSize) {
      m_index.SetSize(size);
      m_data->SetTaskSize(size);
    }
  }
  void OnOriginPipeConnState(bool) override {}
  void OnHttpGetHeader(uint64_t) override {}
  // A compressed whole-file answer: only the origin may serve the task from now on.
  void AbandonResourceExpectOrigin() override {
    std::vector<IResource*> others;
    m_dispatcher->GetResourceExpectOrigin(others);
    m_dispatcher->DiscardResource(others);
  }
  // The decoded body is the file.
  void ResetFilesizeByCompress(uint64_t size) override {
    m_index.SetSize(size);
    m_data->SetTaskSize(size);
  }

  // IDataManagerEvent.
  void NotifyTaskFinish(int code, std::string) override { Finish(code); }
  void NotifyLoadCfg(int code, bool) override { m_loadCode = code; }
  void NotifyTaskInfoChanged(int) override {}
  int NotifyDataWritten(const RangeQueue&, uint32_t, uint64_t, uint64_t, uint32_t) override {
    if (onDataWritten)
      onDataWritten();
    return 0;
  }
  void NotifyErrorBlock(IResource* culprit, const range& block) override {
    if (culprit) {
      culprit->m_failFlags |= RES_FAIL_BAD_BLOCK;
      m_dispatcher->RemoveResource(culprit);
    }
    else
      m_dispatcher->NotifyErrorBlock(block);
  }
  bool NotifyWholeOriginBlockError() override { return true; }
  void NotifyHasErrorBlock() override {}
  void NotifyOriginErrorTooMuch() override {}

  // IDataManagerWriteData: every block goes to the data manager, which takes it.
  int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) override {
    return m_data->ComiteWriteOperator(source, buffer, position, length);
  }

  // IDataMemoryManager on the thread's task data memory.
  bool CanAllocDataBuffer(uint32_t) override { return true; }
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t, const char*, int32_t) override {
    *buffer = data_memory_alloc_buffer(kStandInTaskId, length);
    return *buffer ? 0 : 111026;
  }

 private:
  bool AddServer(const std::string& url, ResComeFrom from) {
    IResource* r = m_builder->BuildServerResource(url, "", "", "", "", "", {});
    if (!r)
      return false;
    r->m_comeFrom = from;
    r->SetTaskId(static_cast<int32_t>(kStandInTaskId));
    r->m_level = from == RCF_ORIGIN ? -1 : 0;
    if (from == RCF_ORIGIN) {
      r->m_oddResponseBudget = 5;
      r->m_originRecord = &m_originRecord;
    }
    if (!m_dispatcher->InsertResource(r)) {
      delete r;
      return false;
    }
    return true;
  }
  void Finish(int32_t code) {
    if (m_finished)
      return;
    m_finished = true;
    m_code = code;
    m_dispatcher->StopDispatcher();
  }

  SizeIndex m_index;
  TaskUrlQuickInfo m_quickInfo;
  OriginResponseRecord m_originRecord;
  std::unique_ptr<P2spDataManager> m_data;
  std::unique_ptr<P2spDownloadDispatcher> m_dispatcher;
  std::unique_ptr<ResourceBuilder> m_builder;
  size_t m_mostPipes = 0;
  size_t m_mostOriginPipes = 0;
  bool m_finished = false;
  bool m_stopped = false;
  int32_t m_code = -1;
  int32_t m_loadCode = -1;
};

}  // namespace http_fakes

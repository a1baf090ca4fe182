// SinkFake: the task around the pipes of a source test. It is the task's data memory,
// its data sink and the dispatcher's two listener interfaces in one, and a small
// dispatcher too: it hands each opened or idle pipe the next range of a script.
//
// The sink checks every block against the file the server serves, at its offset: a
// byte that differs or lies past the file's end is counted as wrong, so no test can
// pass while a pipe delivers a misplaced byte. Buffers are counted out and back, so a
// leaked or twice-freed buffer shows too.
//
// Its callbacks run on the download thread; the test thread reads through the locked
// accessors and waits with deadlines.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/data_manager/IDataManagerWriteData.h"
#include "engine/http_sources/model/IDataPipe.h"
#include "engine/http_sources/model/IDataPipeEvents.h"
#include "engine/http_sources/model/IResourceEvents.h"
#include "runtime/threads/IDataMemoryFree.h"
#include "runtime/threads/IDataMemoryManager.h"
#include "runtime/types/RangeQueue.h"

namespace http_fakes {

class SinkFake : public IDataMemoryManager,
                 public IDataMemoryFree,
                 public IDataManagerWriteData,
                 public IDataPipeEvents,
                 public IResourceEvents {
 public:
  // served: the bytes of the file the server serves (blocks are checked against it).
  explicit SinkFake(std::string served = std::string());
  ~SinkFake() override;

  // The ranges handed out, in order: one to each pipe that opens or goes idle.
  void Script(std::vector<range> ranges);
  // The next n buffer requests are refused (111031, over budget); each refusal is
  // counted.
  void RefuseBuffers(int n);
  int Refusals();
  // A hook run on the download thread for each event, after it was recorded.
  void OnEvent(std::function<void(const std::string& what, IDataPipe* pipe)> hook);

  // The task's data memory: at most budget buffers out at once (allocations past it
  // fail with 111031 unless forced; with forceFails forced ones fail too, with
  // 111026). Unlimited by default.
  void SetBufferBudget(size_t budget, bool forceFails = false);

  // IDataMemoryManager / IDataMemoryFree.
  bool CanAllocDataBuffer(uint32_t length) override;
  int32_t AllocDataBuffer(char** buffer, uint32_t length, int32_t force, const char* file, int32_t line) override;
  int32_t FreeDataBuffer(char* buffer) override;
  // IDataManagerWriteData.
  int32_t OutputDataAndReleaseBuffer(IResource* source, char** buffer, uint64_t position, uint32_t length) override;
  // IDataPipeEvents.
  void OnCreatePipe(IDataPipe* pipe) override;
  void OnOpen(IDataPipe* pipe) override;
  void OnFailed(IDataPipe* pipe, int32_t code) override;
  void OnFileNotExist(IDataPipe* pipe) override;
  void OnRecvData(IDataPipe* pipe, const range& block) override;
  void OnAllDataRecved(IDataPipe* pipe, const range& block) override;
  // Recorded as "dispatch"; the pipe gets the next range of the script.
  void OnDispatch(IDataPipe* pipe) override;
  // IResourceEvents.
  void OnHttpGetHeader(HttpResource* resource, int32_t status, int32_t error, RCPtr<HttpResponseHeader> head,
                       uint64_t pipeSerial) override;
  void OnOriginPipeConnState(bool connected) override;
  void OnFirstPipeGetResInfo(IResource* resource, bool sizeKnown, uint64_t size, bool sizeFromEnd) override;
  void AbandonResourceExpectOrigin() override;
  void ResetFilesizeByCompress(uint64_t size) override;

  // Waits (at most seconds) until pred holds over the log; false on the deadline.
  bool WaitFor(const std::function<bool(const std::vector<std::string>&)>& pred, int seconds = 60);
  // Waits for the first event starting with prefix ("failed", "all", "notexist").
  bool WaitForEvent(const std::string& prefix, int seconds = 60);
  // Waits until the pipe ended: failed, file not found, or the script ran out.
  bool WaitForEnd(int seconds = 60);

  // Locked copies of what was seen.
  std::vector<std::string> Log();
  RangeQueue Delivered();          // every delivered byte range
  uint64_t DeliveredBytes();       // summed lengths (counts a byte twice if delivered twice)
  uint64_t WrongBytes();           // bytes that differ from the file or lie past its end
  int32_t FailCode();              // the first OnFailed code, 0 for none
  std::vector<int32_t> HeadStatuses();
  std::vector<int32_t> HeadErrors();
  bool SizeKnown(uint64_t* size, bool* fromEnd);  // the first OnFirstPipeGetResInfo
  uint64_t CompressedSize();       // ResetFilesizeByCompress, 0 for none
  int Abandons();
  size_t OutstandingBuffers();
  std::vector<range> Blocks();     // the blocks in delivery order
  std::set<IResource*> Sources();  // every source a block was handed over from

 private:
  void Record(const std::string& what, IDataPipe* pipe);
  void Assign(IDataPipe* pipe);

  std::string m_served;
  std::mutex m_lock;
  std::condition_variable m_cv;
  std::vector<std::string> m_log;
  std::deque<range> m_script;
  bool m_scriptDone = false;
  std::function<void(const std::string&, IDataPipe*)> m_hook;
  std::set<char*> m_out;
  size_t m_budget = SIZE_MAX;
  bool m_forceFails = false;
  RangeQueue m_delivered;
  std::vector<range> m_blocks;
  std::set<IResource*> m_sources;
  uint64_t m_deliveredBytes = 0;
  uint64_t m_wrongBytes = 0;
  int32_t m_failCode = 0;
  std::vector<int32_t> m_statuses;
  std::vector<int32_t> m_errors;
  bool m_sizeSeen = false, m_sizeKnown = false, m_sizeFromEnd = false;
  uint64_t m_size = 0;
  uint64_t m_compressedSize = 0;
  int m_abandons = 0;
  int m_refuse = 0;
  int m_refusals = 0;
};

}  // namespace http_fakes

// DownloadLib: the one object behind the engine API functions. It owns the command
// list, knows whether the engine runs, starts and stops it, and turns each engine
// call into a command posted or sent to the download thread.
//
// Locked API functions reach it one at a time; the unlocked ones and the unified
// access callbacks may run at the same time from other threads, also while UnInit
// runs. They read an atomic count and take their own share of the list (copied
// under a small lock), so the list lives until the last call using it has left; a
// call that meets the closed list answers 9102.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/platform/RefBase.h"
#include "service/downloadlib/command/CommandList.h"
#include "service/downloadlib/zv_download_api.h"

class DownloadLib {
 public:
  DownloadLib() = default;
  DownloadLib(const DownloadLib&) = delete;
  DownloadLib& operator=(const DownloadLib&) = delete;

  // 9101 when running; else the start's result (9000, 9101, 9117).
  int32_t Init(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* param);
  // 9102 when stopped; else download_uninit's result.
  int32_t UnInit();
  bool IsRunning() const { return m_initCount.load(std::memory_order_acquire) != 0; }

  // Sent, plain (pattern 1): 9102 while stopped or closed; else the command's result.
  int32_t Send(RCPtr<zvdownloadlib::Command> command);
  // Posted (pattern 2): 9102 while stopped or closed; else 9000.
  int32_t Post(RCPtr<zvdownloadlib::Command> command);
  // Queues on the current list whatever the count says (the access bridge); false
  // when there is none or it is closed.
  bool PostToList(RCPtr<zvdownloadlib::Command>& command);

  // Download thread: runs the queued commands.
  void HandleSdkCommand();

  // Client's thread (Part of the unified access bridge).
  int32_t HandleHttpDNSCallback(const char* host, const char* address, void* handler, uint64_t task_id,
                                int32_t error);
  int32_t HandleCommunicationCallback(const char* data, int32_t length, uint64_t task_id, void* handler,
                                      int32_t error);

 private:
  int32_t DoInit(const TAG_ZV_DOWNLOAD_LIB_INIT_PARAM* param);
  int32_t DoUnInit();
  RCPtr<zvdownloadlib::CommandList> GetList();
  void SetList(zvdownloadlib::CommandList* list);

  std::mutex m_listPtrLock;  // guards only the copy and reset of m_list
  RCPtr<zvdownloadlib::CommandList> m_list;
  std::atomic<uint32_t> m_initCount{0};
};

// The process-wide instance, made on first use.
DownloadLib& get_downloadlib();

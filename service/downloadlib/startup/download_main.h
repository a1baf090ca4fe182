// The engine's download thread: its start (every engine thread and process-wide
// service, built on the new thread in a fixed order before download_init returns),
// its loop (messages, timers, API commands) and its shutdown (everything released in
// a fixed order on the same thread).
//
// download_init and download_uninit run on the caller's thread (the facade, under
// the engine API lock) and block on the thread table's hand-shakes. Only
// download_sdk_notify is called from other threads.
#pragma once

#include <cstdint>

#include "runtime/platform/wyr_thread.h"

// 9000 started; 9101 a download thread exists; 9117 a thread failed to start (all
// that was made is torn down again and every seam cleared).
int32_t download_init();
// 9000 when a download thread was stopped; 9102 when none ran.
int32_t download_uninit();
// Wakes the download thread to run the queued API commands. Any thread; nothing
// while no engine runs.
void download_sdk_notify();

// Kept for callers of the old interface; nothing in the engine calls them.
WYR_TASK_ID get_main_download_thread_id();
void handle_sdk_msg();
void notify_download_main_thread();

// ---- Test seams ----
// The five thread starts of the init, in their order.
enum DownloadStartPoint : int32_t {
  DOWNLOAD_START_NONE = 0,
  DOWNLOAD_START_THREAD = 1,    // the download thread itself
  DOWNLOAD_START_CHECKER = 2,   // the data-checker thread
  DOWNLOAD_START_FS = 3,        // the file-system thread
  DOWNLOAD_START_NETWORK = 4,   // the network thread
  DOWNLOAD_START_DNS = 5,       // the DNS threads
};
struct DownloadStartSeams {
  // The start that fails as when its thread could not be made.
  DownloadStartPoint fail = DOWNLOAD_START_NONE;
  // Called with the name of every step the start and the shutdown run, in order, on
  // the thread that runs it.
  void (*trace)(const char* step) = nullptr;
  // Called on the download thread each time the loop waits, with the time limit (ms;
  // WYR_WAIT_INFINITE for none).
  void (*wait)(uint32_t limit_ms) = nullptr;
};
// Replaces the seams (null clears). Only while no engine runs.
void download_set_start_seams(const DownloadStartSeams* seams);

// The member channel thread: its start, loop and stop.
//
// The thread is the channel table's one thread, with a libev loop, its own wake-up
// notice and the command notice that senders signal. Each turn it runs the messages
// its queues hold, then waits in its loop, never while messages are queued, and runs
// the queued commands when the command notice fired. Its exit path runs what is still
// queued with the stop flag set, then destroys the statistics module and the lookup
// container and ends its use of the access client.
#pragma once

#include <cstdint>

#include "runtime/platform/wyr_thread.h"
#include "unified_access_sdk/zvuagc.h"

// Starts the channel thread (main_thread_init_vip); the path is not used.
int OfflineChannelInit(const char* path);
// 7003 when a channel thread exists (nothing is made); otherwise sets up the channel's
// thread table, makes the sender, starts the thread and returns 0 once its init
// routine has run (7003 as well when the thread cannot start).
int main_thread_init_vip(const char* path);
// Destroys the sender (closing the queue), then stops the thread.
int OfflineChannelUninit();
// 7004 when no channel thread exists; otherwise stops it, waits for its end, tears the
// table down and returns 0.
int main_thread_uninit_vip();
// The channel thread's id; *running false when none.
WYR_TASK_ID get_main_thread_id(bool* running = nullptr);
// Signals the command notice when it exists; any thread.
void down_load_sdk_notify_vip();
// Runs the sender's queued commands; channel thread.
void handle_sdk_msg_vip();
// The channel's use of the access client: its init record from the stored client
// information, each text cut to its slot less one byte. Channel thread.
int vip_zvuagc_init();
// Fills the access client's init record as vip_zvuagc_init hands it over.
void vip_fill_zvuagc_init_param(TAG_ZVUAGC_INIT_PARAM* param);

// The notifier the HTTP client hands to zvuagc_getaddrinfo: forwards the answer to the
// existing sender (7004, and the lookup's registration removed, when there is none).
extern "C" int NotifyDnsFinish(const char* host, const char* address, zvuagc_addrinfo_cb callback,
                               uint64_t lookup_id, int result);

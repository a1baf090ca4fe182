// VipChannelCommandSender: the process-wide entry that turns every channel call into a
// command sent to the channel thread.
//
// Init raises the init count (and makes the queue) once the channel thread runs; the
// last UnInit closes the queue with StopAllTaskCommand, which destroys every open
// transaction and the hub task manager on the channel thread, and drops the queue.
// Calls before Init, after UnInit or once the queue is closed answer 7004 at once.
//
// The sender and its queue are shared-owned: a send still blocked on another thread
// (a lookup answer of the access client) keeps both alive while the channel is shut
// down, and is answered 7004 without touching anything freed. GetInstance makes the
// sender; Current only returns the one that exists, so a late caller after
// DestroyInstance never makes a new one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

#include "unified_access_sdk/zvuagc.h"
#include "vipchannel/channel/CommandListVip.h"
#include "vipchannel/channel/HSCommand.h"

// The channel's result codes used here.
constexpr int kVipChannelOk = 0;
constexpr int kVipChannelBadArgument = 7001;
constexpr int kVipChannelAlreadyStarted = 7003;
constexpr int kVipChannelNotStarted = 7004;

class VipChannelCommandSender {
 public:
  // The sender, made on first use (the channel's start-up makes it).
  static std::shared_ptr<VipChannelCommandSender> GetInstance();
  // The existing sender, null when none.
  static std::shared_ptr<VipChannelCommandSender> Current();
  // UnInit once, then drops the singleton.
  static void DestroyInstance();

  // When the count is 0, makes the queue; raises the count and returns it.
  int Init();
  // Lowers the count; at the last one closes the queue with the closing command (run on
  // the channel thread) and drops it.
  void UnInit();
  int InitCount();

  // Sends command and returns its result word, or 7004 when the channel is not started
  // or the queue refused it. Blocks until the command ran on the channel thread.
  int Send(HSCommand& command);
  // A finished lookup from the access client's thread: its callback runs on the
  // channel thread before this returns (on the channel thread itself, on a later turn
  // and this returns 0 at once). Refused (7004), the lookup's registration is removed.
  int NotifyDnsFinish(const char* host, const char* address, zvuagc_addrinfo_cb callback, uint64_t lookup_id,
                      int result);
  // Runs the queued commands; channel thread only.
  void HandleSdkCommand();

  VipChannelCommandSender() = default;

 private:
  std::shared_ptr<CommandListVip> List();

  std::mutex m_lock;  // guards m_list and m_initCount
  std::shared_ptr<CommandListVip> m_list;
  int m_initCount = 0;
};

// DcdnAccountsManager: the process-wide accounting of bytes received from DCDN peers
// (a reference-counted singleton the engine start-up makes and the shutdown
// releases). The task manager initialises it with the first task and reports on its
// requests; single-file tasks book every DCDN block. Download thread.
//
// Declared ahead of the accounts themselves: each call goes to the registered
// implementation (neighbour/hub_neighbour_hooks.h); without one it is skipped.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/platform/SingletonEx.h"

class DcdnAccountsManager : public SingletonEx<DcdnAccountsManager> {
 public:
  // Loads the stored records and starts the 60 s report timer (once).
  void Init();
  // Saves what is pending and stops the timer (once).
  void Uninit();
  // Sends the stored records when a report is due.
  void Report();
  // Books bytes received from a DCDN peer (peer id text, its P2P id, the file's
  // 20-byte GCID); 0 bytes or another GCID length is ignored.
  void AddPeerBytes(const std::string& peerId, uint64_t bytes, uint64_t p2pId, const std::string& gcid);
};

// PermissionCtrl: the process-wide permission level (1 to 3) chosen at engine start
// and the named features it grants.
//
// The level decides whether the engine uses the network at start, whether it starts
// pure upload, and which named features run. The engine facade sets it from the init
// record before the engine threads start; any thread may read it. The table of names
// is fixed at construction and never changes afterwards, so lookups need no lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <string>

class PermissionCtrl {
 public:
  PermissionCtrl();
  PermissionCtrl(const PermissionCtrl&) = delete;
  PermissionCtrl& operator=(const PermissionCtrl&) = delete;

  // Takes 1, 2 or 3; any other value leaves the level unchanged.
  void SetPermissionLevel(int32_t level);
  int32_t GetPermissionLevel() const;

  // True when the level reaches the lowest level that grants name. A name outside the
  // table is refused: a misspelt or unknown feature must not run unchecked.
  bool GetPermission(const std::string& name) const;

  // Level above 1: the engine start runs the settings query.
  bool ActiveNetworkOnInit() const;
  // Level below 2: the settings query and the statistics switch follow the first and
  // the last task.
  bool ActiveNetworkOnTaskChange() const;
  // Level above 2: the P2P layer and upload start with the engine.
  bool ActiveMacOSPureUpload() const;
  // Level 2.
  bool ActivePhoneZV() const;

 private:
  std::atomic<int32_t> m_level{3};
  std::map<std::string, int32_t> m_required;  // name -> lowest level that grants it
};

// The one instance, made on first use and destroyed at process exit.
PermissionCtrl& get_permission_ctrl();

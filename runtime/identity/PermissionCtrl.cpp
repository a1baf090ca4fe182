#include "runtime/identity/PermissionCtrl.h"

PermissionCtrl::PermissionCtrl()
    : m_required{{"PermissionCtrlPureUpload", 3},
                 {"PermissionCtrlUpload", 2},
                 {"PermissionCtrlAgip", 2},
                 {"PermissionCtrlAntihijack", 1},
                 {"PermissionCtrlUpnp", 1}} {}

void PermissionCtrl::SetPermissionLevel(int32_t level) {
  if (level >= 1 && level <= 3)
    m_level.store(level, std::memory_order_relaxed);
}

int32_t PermissionCtrl::GetPermissionLevel() const { return m_level.load(std::memory_order_relaxed); }

bool PermissionCtrl::GetPermission(const std::string& name) const {
  auto it = m_required.find(name);
  if (it == m_required.end())
    return false;
  return GetPermissionLevel() >= it->second;
}

bool PermissionCtrl::ActiveNetworkOnInit() const { return GetPermissionLevel() > 1; }
bool PermissionCtrl::ActiveNetworkOnTaskChange() const { return GetPermissionLevel() < 2; }
bool PermissionCtrl::ActiveMacOSPureUpload() const { return GetPermissionLevel() > 2; }
bool PermissionCtrl::ActivePhoneZV() const { return GetPermissionLevel() == 2; }

PermissionCtrl& get_permission_ctrl() {
  static PermissionCtrl s_ctrl;
  return s_ctrl;
}

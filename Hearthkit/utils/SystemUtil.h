// SystemUtil: facts about this machine (model, host name, machine UUID) and the peer
// id, a 16-character identifier of this machine kept in the defaults store under
// "PEERID": the primary network interface's hardware address as 12 upper-case hex
// digits followed by "005V", or, on a machine without a readable address, 12 random hex
// digits made once. Failures show only in the results ("--", nullopt).
//
// The sysfs, proc and /etc roots are settable so that tests run on a fake tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "Hearthkit/HkExport.h"
#include "Hearthkit/contract/HkObject.h"

class PreferenceManager;

class HK_EXPORT SystemUtil {
 public:
  // Hardware model (DMI product name); "--" when unreadable.
  static std::string getDeviceModel();
  // Host name; "--" on failure.
  static std::string getDeviceName();
  // /etc/machine-id as upper-case 8-4-4-4-12; nullopt when missing or malformed.
  static std::optional<std::string> getMachineUUID();
  // The stored peer id when it is a 16-character text; else a new one, stored.
  static std::string getPeerId();
  static std::string getPeerId(PreferenceManager& prefs);
  // The main bundle's Resources/zv_icon_XXX.png, XXX the type's first three characters
  // (a shorter type padded with '_'); zv_icon_hel.png when that image is missing or
  // unreadable, or the characters hold a '/' or a NUL or are not UTF-8; empty when the
  // fallback is missing too.
  static HkImage imageForFileType(const std::string& type);
  // The primary interface's hardware address as 12 upper-case hex digits: the default
  // route's interface when it is Ethernet-class (sysfs type 1) with a non-zero address,
  // else the first such interface by name that has a device link; nullopt when none.
  static std::optional<std::string> primaryHardwareAddress();
  // How long the user has left keyboard and pointer alone, in units of 2^30 ns (about
  // 1.07 s): from the X screen-saver extension of the display in DISPLAY, else from
  // org.gnome.Mutter.IdleMonitor on the session bus (Wayland sessions); -1 when neither
  // answers. Opens its own connections for each call.
  static int64_t getSystemIdleTime();

  // Roots of the trees read above ("/sys", "/proc", "/etc" unless set).
  static void setRoots(const std::string& sys, const std::string& proc, const std::string& etc);
};

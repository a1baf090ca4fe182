// ServiceDelegate: the service program around the socket. It reads the service's
// settings, takes the listener (handed over by systemd, else claimed in the private
// socket folder under the lock file), accepts the clients, and ends the process:
// after idle_exit_seconds with no task running or queued, no file-size query waiting
// and no client connected; at once on SIGTERM or SIGINT; and, once uninitTAVM ran,
// when the last connection has closed. Each end closes the listener, stops the task
// layer and exits 0.
#pragma once

#include <cstdint>
#include <string>

#include "service/fetchwell/DownloadManager.h"
#include "service/ipc/IpcFrame.h"

namespace fwservice {

struct ServiceSettings {
  int64_t idle_exit_seconds = 120;  // 0 or less: never leave for idleness
  fwipc::IpcLimits limits;          // frame size, depth and queue caps
  BridgeSettings bridge;            // app key, restart flag
  std::string socket_dir;           // where the socket lives (empty: the default)
};

// $XDG_CONFIG_HOME/fetchwell/service.json, else ~/.config/fetchwell/service.json.
std::string DefaultServiceSettingsPath();
// The settings of the file at path; defaults for what is missing, of the wrong kind or
// out of range (and for a missing or unreadable file). why gets each value refused.
ServiceSettings LoadServiceSettings(const std::string& path, std::string* why = nullptr);

// Raises the open-file soft limit to min(7168, hard) when it is lower.
void RaiseFileLimit();

class ServiceDelegate {
 public:
  // Runs the service over the given task layer until it ends; the exit code.
  static int Run(const TavmApi& api, const ServiceSettings& settings);
};

}  // namespace fwservice

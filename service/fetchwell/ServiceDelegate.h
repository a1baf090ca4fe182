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

// The "member" section: the member channel's addresses and constants, and the user the
// service logs in at start (the token read from token_file, see ReadTokenFile).
struct MemberSettings {
  bool present = false;  // the section is there (a login may be taken from it)
  uint64_t user_id = 0;
  int32_t vip_type = 0;
  std::string token_file;
  // The member services and hubs (URLs); the channel starts only with the first three.
  std::string accelerate_url, trial_url, offline_api_url;
  std::string billing_hub_url, high_speed_hub_url, trial_hub_url, offline_hub_url;
  std::string sign_key;
  uint32_t io_timeout_s = 30;
  bool offline_submit = false;

  bool channel() const {
    return present && !accelerate_url.empty() && !trial_url.empty() && !offline_api_url.empty();
  }
};

struct ServiceSettings {
  int64_t idle_exit_seconds = 120;  // 0 or less: never leave for idleness
  fwipc::IpcLimits limits;          // frame size, depth and queue caps
  BridgeSettings bridge;            // app key, restart flag, the login at start
  std::string socket_dir;           // where the socket lives (empty: the default)
  MemberSettings member;
};

// $XDG_CONFIG_HOME/fetchwell/service.json, else ~/.config/fetchwell/service.json.
std::string DefaultServiceSettingsPath();
// The settings of the file at path; defaults for what is missing, of the wrong kind or
// out of range (and for a missing or unreadable file). why gets each value refused.
ServiceSettings LoadServiceSettings(const std::string& path, std::string* why = nullptr);

// Reads a member token: the file must be the user's own regular file (not a link),
// readable by nobody else (mode 0600 or stricter), of at most 4 KiB, holding one line
// of printable text (a final line feed is dropped). False with the reason in why
// (never the token) for anything else.
bool ReadTokenFile(const std::string& path, std::string* token, std::string* why);

// Raises the open-file soft limit to min(7168, hard) when it is lower.
void RaiseFileLimit();

class ServiceDelegate {
 public:
  // Runs the service over the given task layer until it ends; the exit code.
  static int Run(const TavmApi& api, const ServiceSettings& settings);
};

}  // namespace fwservice

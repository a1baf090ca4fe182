// Log: the framework's rotating text log. Appends time-stamped lines to file number 0
// ("<name>-0.log") in `directory` and, once that file reaches `maxFileSize` KiB, shifts
// the files up by one number, keeping `maxFileCount` of them (the current one included).
//
// The folder is the user's own ($XDG_STATE_HOME/velmora_logs). A folder that is not
// owned by the user, or that others may write to, is not used, and the files are opened
// without following symbolic links: nobody else can steer the lines into another file.
// Every file-system failure is ignored (the line is lost, the next write tries again).
//
// Thread-safe: `write` and the settings share one lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Hearthkit/HkExport.h"

class HK_EXPORT Log {
 public:
  // The shared instance, made on first use (by whichever thread asks first) and never
  // released.
  static Log& logger();

  // A log with the default settings; creates the default folder (parents too, 0700).
  Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // Appends "[<date and time>]: <text>\n" to file number 0, echoes the line to standard
  // output, then rotates when file number 0 has reached the threshold.
  void write(const std::string& text);

  // Rotation threshold in units of 1024 bytes (0: never rotate). Default 5120 (5 MiB).
  uint64_t maxFileSize() const;
  void setMaxFileSize(uint64_t kib);
  // Number of files kept, the current one included (0 or less: never rotate). Default 4.
  long maxFileCount() const;
  void setMaxFileCount(long count);
  // Folder of the files. Default "$XDG_STATE_HOME/velmora_logs".
  std::string directory() const;
  void setDirectory(const std::string& dir);
  // Base name of the files. Default "logfile".
  std::string name() const;
  void setName(const std::string& name);

  // The default folder: $XDG_STATE_HOME (else $HOME/.local/state) + "/velmora_logs".
  static std::string defaultDirectory();

 private:
  mutable std::mutex mu_;
  uint64_t maxFileSize_ = 5120;
  long maxFileCount_ = 4;
  std::string directory_;
  std::string name_ = "logfile";
};

// The tips plug-in's logging call: accepts the message and its source position and
// writes nothing.
template <typename T>
inline void ZVLog(const T& message, const std::string& file, const std::string& function,
                  long line) {
  (void)message;
  (void)file;
  (void)function;
  (void)line;
}

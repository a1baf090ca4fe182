// Texts of the command line: sizes, speeds, times, codes and task states as a user
// reads them, the JSON form of service values, and the kind of a download address.
#pragma once

#include <cstdint>
#include <string>

#include "service/ipc/IpcValue.h"

namespace fwhost {

std::string FormatSize(uint64_t bytes);     // "1.5 MiB", "512 B"
std::string FormatSpeed(uint64_t bps);      // "1.5 MiB/s"
std::string FormatEta(uint64_t seconds);    // "0:05", "1:02:03"
// A code of the service, the task layer or the engine with a short text: "-6001 (a
// task for the same source exists)", "130404 (HTTP 404)".
std::string CodeText(int64_t code);
const char* StateText(uint32_t state);       // "queued", "running", ...

// A service value as compact JSON (bytes as a base-16 text).
std::string ToJson(const fwipc::IpcValue& v);
std::string JsonQuote(const std::string& s);

// The task kind of an address: 0 URL (http, https, ftp, ftps, the product's links),
// 1 .torrent file (an existing file), 2 ed2k, 3 content id, 4 magnet; -1 when unknown.
int TaskKindOf(const std::string& text);

// The fields of a task information dictionary the command line shows.
struct TaskView {
  uint64_t id = 0;
  uint32_t state = 0;
  uint32_t type = 0;
  std::string name;
  std::string path;
  std::string url;
  uint64_t size = 0;
  uint64_t done = 0;
  uint64_t speed = 0;
  int32_t error = 0;
  uint32_t deleted = 0;  // in the trash
};
bool ReadTaskView(const fwipc::IpcValue& info, TaskView* out);
// One progress text: "  45.2%  12.3 MiB / 27.2 MiB  1.5 MiB/s  ETA 0:10  name".
std::string ProgressLine(const TaskView& t);
// One JSON object per task: id, name, state, size, downloaded, speed, percent, error.
std::string ProgressJson(const TaskView& t);

}  // namespace fwhost

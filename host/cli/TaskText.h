// Texts of the command line: sizes, speeds, times, codes and task states as a user
// reads them, the JSON form of service values, and the kind of a download address.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "service/ipc/IpcValue.h"

namespace fwhost {

std::string FormatSize(uint64_t bytes);     // "1.5 MiB", "512 B"
std::string FormatSpeed(uint64_t bps);      // "1.5 MiB/s"
std::string FormatEta(uint64_t seconds);    // "0:05", "1:02:03"
// A code of the service, the task layer or the engine with a short text: "-6001 (a
// task for the same source exists)", "130404 (HTTP 404)".
std::string CodeText(int64_t code);
const char* StateText(uint32_t state);       // "queued", "running", ...
// A task's member-channel state: "none", ..., "accelerating" (5), ..., "failed" (7).
std::string MemberStateText(int64_t state);

// A service value as compact JSON (bytes as a base-16 text).
std::string ToJson(const fwipc::IpcValue& v);
std::string JsonQuote(const std::string& s);

// The task kind of an address: 0 URL (http, https, ftp, ftps, the product's links),
// 1 .torrent file (an existing file), 2 ed2k, 3 content id, 4 magnet; -1 when unknown.
int TaskKindOf(const std::string& text);
// What the service is given as the task's source for an address of that kind: a
// content id as its 40 hexadecimal digits (without "cid://"), any other as it is.
std::string TaskSourceText(int kind, const std::string& text);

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
  int64_t wait_left_ms = -1;  // while running on the origin's last failure: ms left of that wait
};
bool ReadTaskView(const fwipc::IpcValue& info, TaskView* out);
// A completed task whose file (or torrent folder) is no longer in its folder, as seen
// from this machine, reads as "file missing" (state 5), also from a service that does
// not say so itself.
void MarkMissingFile(TaskView* t);
// The time left of a wait in words, rounded up to the second: "12 s", "4:48".
std::string WaitText(uint64_t ms);
// One progress text: "[3]  45.2%  12.3 MiB / 27.2 MiB  1.5 MiB/s  ETA 0:10  running  name",
// with "  waiting: CODE (text), 12 s left" while a running task waits on its origin's
// last failure and "  in the trash" for a trashed task.
std::string ProgressLine(const TaskView& t);
// One JSON object per task: id, name, state, size, downloaded, speed, percent, error,
// trashed, and wait_left_ms while a wait goes on.
std::string ProgressJson(const TaskView& t);

// "name value" lines of a task information dictionary as a user reads them: field
// names, sizes and speeds with units, codes with their texts, stored times in local
// time; a field without a known form keeps its raw value.
std::vector<std::string> InfoLines(const fwipc::IpcValue& info);

// A folder in one normal form: absolute, "." and ".." resolved, symbolic links
// followed as far as the path exists, no trailing '/' (but "/" itself), so "/a/b/",
// "/a/./b" and a link to /a/b name one folder.
std::string NormalFolder(const std::string& path);

}  // namespace fwhost

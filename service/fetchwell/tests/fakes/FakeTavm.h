// A task layer of the tests' own behind the TavmApi table: tasks live in memory, a
// worker thread plays the task-layer thread (events and file-size answers come from
// it, later than the call), and every call is recorded for the tests to read.
//
// Behaviour: a second create of the same URL (or info hash) answers -6001; a task
// starts as running (event 2); a URL containing "/done/" completes on start (event 1
// and a file-name event 5), one containing "/fail/" fails with 130404 (event 4); file
// sizes are answered for http(s)/ftp URLs as the URL's length × 1000, other URLs are
// refused with -1. The member calls answer 1 (7: 0x100), but 0 for a task whose URL
// contains "/member/", as the task layer answers for a task it knows; such a task
// shows member state 5 after a member acceleration start and 0 after its stop.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "service/fetchwell/TavmApi.h"

namespace fakes {

struct FakeTavmCall {
  std::string name;
  std::vector<int64_t> numbers;
  std::string text;
  // The text fields of a create, group create or combine record by their field name
  // ("url", "ref_url", "download_path", "file_name"; "name", "path"; a group's first
  // member as "member_url", "member_file_name").
  std::map<std::string, std::string> fields;
};

fwservice::TavmApi FakeTavmApi();
// What the fake was asked, in order.
std::vector<FakeTavmCall> FakeTavmCalls();
void FakeTavmReset();
// The next task id handed out (default 1).
void FakeTavmSetNextId(uint64_t id);
// Waits until the worker ran everything posted so far.
void FakeTavmDrain();

}  // namespace fakes

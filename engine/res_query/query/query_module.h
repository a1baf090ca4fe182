// The query module: answers the task layer's "how large is the file behind this URL"
// with one resource-information request to the index hub, outside the download
// engine, on a thread of its own (a ThreadHelper with its own libev loop).
//
// The task layer calls query_init once at its start and query_uninit once at its
// shutdown, and StartQueryResInfo for each query, all from its own thread. The
// callback runs on the query thread, exactly once per started query (the hub
// answered, the request failed, or no answer came within five ticks), unless
// query_uninit came first; it must not block.
#pragma once

#include <cstdint>

// The caller's request, read during the call only (the texts are copied).
struct TAGQueryResParam {
  int32_t urlInfoLength;  // the caller's URL block length (URL length + 24); recomputed from the URL
  int32_t urlLength;      // bytes of url
  const char* url;        // not zero-terminated
  int32_t peeridLength;   // bytes of peerid (0 when absent)
  const char* peerid;     // the caller's second text (the task layer passes its peer id)
};

// The answer handed to the callback; owned by the module and lent for the call.
struct TAGQueryResResult {
  static constexpr uint32_t kUrlCapacity = 2048;
  int32_t status;       // 1 until a whole reply was read; then 0, or the hub's control code
  uint8_t result;       // the reply's result byte (0 when none)
  uint64_t fileSize;    // 0 when unknown
  char url[kUrlCapacity];  // the queried URL as the caller gave it, at most 2047 bytes, zero-terminated
};

// The completion function: (query id, result); its return value is ignored.
typedef int (*QueryResCallback)(uint64_t id, TAGQueryResResult* result);

// The tick that ends queries after five of them.
constexpr uint32_t kQueryTickMs = 500;

// Starts the query thread and its repeating tick (first at once, then every tick_ms;
// tests shorten it). 0; 1 when the thread cannot start or the module already runs.
int query_init(uint32_t tick_ms = kQueryTickMs);
// Destroys every pending query without calling its callback, then stops the thread
// (blocks until it ended). 0.
int query_uninit();
// Registers one query and writes its id (30000, 30001, ...); the request goes out on a
// later turn of the query thread. Blocks until registered. 0; 1 for a null param,
// URL or id place, a URL length of 0, a negative length, or a module not running.
int StartQueryResInfo(const TAGQueryResParam* param, QueryResCallback callback, uint64_t* id);

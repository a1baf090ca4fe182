// Reply bodies of the member hubs as the fake hubs write them (everything after the
// 20-byte header), with the fakes' own little-endian writer. Every list entry takes a
// length delta: 0 writes the true entry length, anything else a wrong one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fake_hub_reader.h"

namespace fake_member_hub {

using fake_hub::PutText;
using fake_hub::PutValue;

inline std::string U8(uint8_t v) { return std::string(1, static_cast<char>(v)); }
inline std::string U16(uint16_t v) { std::string s; PutValue(s, v); return s; }
inline std::string U32(uint32_t v) { std::string s; PutValue(s, v); return s; }
inline std::string U64(uint64_t v) { std::string s; PutValue(s, v); return s; }
inline std::string Text(const std::string& t) { std::string s; PutText(s, t); return s; }
// An entry: its length field (the fields' size plus delta), then the fields.
inline std::string Entry(const std::string& fields, int delta = 0) {
  return U32(static_cast<uint32_t>(static_cast<int64_t>(fields.size()) + delta)) + fields;
}

struct BillingGrant {
  std::string public_key = "pk", access_key = "ak", cookie = "ck", checkout = "co";
  uint64_t valid_time = 60;
  uint32_t max_speed = 1000;
};

inline std::string BillingReply(uint32_t result, const std::string& message = "ok", uint64_t v1 = 1, uint64_t v2 = 2,
                                uint64_t flux = 3, const std::vector<BillingGrant>& grants = {}) {
  std::string b = U32(result) + Text(message) + U64(v1) + U64(v2) + U64(flux);
  std::string item = std::string(8, 'x') + Text("item") + U32(1) + (U32(9) + std::string(8, 's') + U8(1) + U16(2) +
                                                                    Text("sub"));
  item += U32(static_cast<uint32_t>(grants.size()));
  for (const BillingGrant& g : grants)
    item += Entry(Text(g.public_key) + Text(g.access_key) + U64(g.valid_time) + U32(g.max_speed) + Text(g.cookie) +
                  Text(g.checkout));
  return b + U32(1) + Entry(item);
}

inline std::string FluxReply(int32_t result, const std::string& message = "m", uint64_t v1 = 1, uint64_t remain = 2,
                             uint64_t v3 = 3) {
  if (result != 0)
    return U32(static_cast<uint32_t>(result));
  return U32(0) + Text(message) + U64(v1) + U64(remain) + U64(v3);
}

struct HighSpeedPeer {
  std::string id = std::string("0123456789ABCDEF");
  uint64_t address = 0x0100007F;
  uint16_t port1 = 80, port2 = 81;
  uint32_t values[4] = {1, 2, 3, 4};
};

struct HighSpeedPair {
  std::string first = "k", second = "v";
};

// last < 0: the reply ends after the pairs.
inline std::string HighSpeedReply(int32_t result, const std::vector<HighSpeedPeer>& peers = {},
                                  const std::vector<HighSpeedPair>& pairs = {}, int64_t last = 9,
                                  int64_t peer_count = -1) {
  std::string b = std::string(10, 'z') + U32(static_cast<uint32_t>(result));
  if (result != 0)
    return b;
  b += U32(peer_count < 0 ? static_cast<uint32_t>(peers.size()) : static_cast<uint32_t>(peer_count));
  for (const HighSpeedPeer& p : peers) {
    b += U32(0xAA) + Text(p.id) + U64(p.address) + U16(p.port1) + U16(p.port2);
    for (uint32_t v : p.values)
      b += U32(v);
  }
  b += U32(static_cast<uint32_t>(pairs.size()));
  for (const HighSpeedPair& p : pairs)
    b += U32(0xBB) + Text(p.first) + Text(p.second);
  if (last >= 0)
    b += U32(static_cast<uint32_t>(last));
  return b;
}

inline std::string TrialReply(int32_t result, int32_t has, int32_t remain, const std::string& text) {
  return U32(static_cast<uint32_t>(result)) + Text("msg") + U32(static_cast<uint32_t>(has)) +
         U32(static_cast<uint32_t>(remain)) + Text(text);
}

inline std::string TrialCommitReply(int32_t result, int32_t duration, const std::string& text) {
  return U32(static_cast<uint32_t>(result)) + Text("msg") + U32(static_cast<uint32_t>(duration)) + Text(text);
}

// ---- offline-task hub ----

struct CommitTask {
  uint32_t value = 0;
  std::string name = "name", gcid = "G", valid_url = "http://offline/copy";
  uint64_t task_id = 1, size = 10;
  uint32_t file_type = 2, suffix = 3;
  int delta = 0;
};

inline std::string CommitTaskEntry(const CommitTask& t) {
  return Entry(U32(t.value) + Text(t.name) + U64(t.task_id) + Text("t2") + Text("t3") + Text("C") + Text(t.gcid) +
                   U64(t.size) + U32(t.file_type) + U32(0) + U32(0) + Text(t.valid_url) + Text("t5") + Text("t6") +
                   U64(0) + U32(0) + U32(t.suffix) + U64(0) + U32(0),
               t.delta);
}

inline std::string CommitReply(uint32_t result, const std::vector<CommitTask>& tasks = {},
                               const std::string& message = "done", uint64_t space = 1000) {
  if (result != 0)
    return U32(result);
  std::string b = U32(0) + Text(message) + U64(space) + U64(2) + U64(3) + U64(4) + std::string(44, '\0') +
                  U32(static_cast<uint32_t>(tasks.size()));
  for (const CommitTask& t : tasks)
    b += CommitTaskEntry(t);
  return b;
}

struct BtTask {
  std::string first = "f";
  int delta = 0;
};

inline std::string BtCommitReply(uint32_t result, const std::vector<uint64_t>& subtasks = {},
                                 const std::vector<BtTask>& tasks = {}, uint64_t main_id = 77,
                                 uint64_t commit_time = 1234) {
  if (result != 0)
    return U32(result);
  std::string b = U32(0) + Text("one") + Text("two") + U64(1) + U64(2) + U64(555) + U64(4) + U64(5) +
                  std::string(44, '\0') + U64(main_id) + U32(static_cast<uint32_t>(subtasks.size()));
  for (uint64_t id : subtasks)
    b += U64(id);
  b += U32(static_cast<uint32_t>(tasks.size()));
  for (const BtTask& t : tasks)
    b += Entry(U32(1) + U32(2) + Text(t.first) + Text("b") + Text("c"), t.delta);
  return b + U64(6) + U32(7) + U64(commit_time) + U32(8) + U32(9);
}

struct DeleteTask {
  std::string name = "gone";
  uint64_t task_id = 5;
  int delta = 0;
};

inline std::string DeleteReply(uint32_t result, const std::vector<DeleteTask>& tasks = {},
                               const std::string& message = "deleted") {
  std::string b = U32(static_cast<uint32_t>(tasks.size()));
  for (const DeleteTask& t : tasks)
    b += Entry(U32(1) + Text(t.name) + U64(t.task_id), t.delta);
  return b + U32(result) + Text(message);
}

struct ListTask {
  uint64_t task_id = 1;
  std::string file_name = "Film.RMVB";
  int delta = 0;
};

inline std::string TasklistReply(uint32_t result, const std::vector<ListTask>& tasks = {}, uint32_t space_num = 12,
                                 int summary_delta = 0) {
  if (result != 0)
    return U32(result);
  const std::string summary = std::string(56, 'a') + Text("s1") + Text("s2") + std::string(8, 'b') + U32(space_num) +
                              std::string(24, 'c') + Text("s3") + std::string(30, 'd');
  std::string b = U32(0) + Text("account") + Entry(summary, summary_delta) + U32(static_cast<uint32_t>(tasks.size()));
  for (const ListTask& t : tasks)
    b += Entry(U64(t.task_id) + std::string(24, '\0') + U32(1) + U64(2) + U32(3) + Text("CID") + Text("GCID") +
                   Text(t.file_name) + U32(4) + U32(5) + U32(6) + std::string(8, '\0') + Text("x1") + Text("x2") +
                   Text("x3") + Text("x4") + U32(7) + U32(8) + Text("x5") + Text("x6") + Text("skip") +
                   std::string(4, '\0') + U32(9) + std::string(4, '\0') + U32(10) + std::string(12, '\0') +
                   Text("skip"),
               t.delta);
  return b;
}

struct QueryTask {
  std::string text1 = "q";
  int delta = 0;
};

inline std::string TaskQueryReply(uint16_t result, const std::vector<QueryTask>& tasks = {}, uint64_t closing = 99) {
  std::string b = U32(static_cast<uint32_t>(tasks.size()));
  for (const QueryTask& t : tasks)
    b += Entry(U32(0) + Text(t.text1) + U64(1) + Text("t2") + U32(2) + U64(3) + U32(4) + U32(5) + U32(6) + U32(7) +
                   Text("a") + Text("b") + Text("c") + Text("CID") + Text("GCID") + U32(8) + U32(2) + Text("n1") +
                   Text("n2") + U32(1) + Text("g1") + Text("g2") + std::string(12, '\0') + Text("t6") + U64(9) +
                   U64(10),
               t.delta);
  b += U16(result);
  if (result == 0)
    b += U64(closing);
  return b;
}

inline std::string BtlistReply(uint32_t result, int tasks = 1, uint32_t total = 30, int delta = 0) {
  if (result != 0)
    return U32(result);
  std::string b = U32(0) + Text("acct") + U32(1) + U32(total) + U32(static_cast<uint32_t>(tasks));
  for (int i = 0; i < tasks; ++i)
    b += Entry(U64(1) + U64(2) + U32(3) + Text("CID") + Text("GCID") + Text("name") + U32(4) + U32(5) + U32(6) +
                   U32(7) + U64(8) + Text("a") + Text("b") + Text("c") + Text("d") + U32(9) + std::string(4, '\0') +
                   Text("e") + U32(1) + Text("skip"),
               delta);
  return b;
}

inline std::string UserinfoReply(uint32_t result, uint64_t space = 4096, uint32_t total = 17, uint8_t user_type = 3) {
  if (result != 0)
    return U32(result);
  return U32(0) + Text("acct") + U32(1) + U64(2) + U64(3) + U64(4) + U8(5) + U8(6) + U32(7) + U32(8) + Text("t32") +
         U64(space) + U32(total) + U32(1) + U32(2) + U32(3) + U32(4) + U32(5) + U64(6) + Text("t2048") + U8(7) +
         U8(user_type);
}

}  // namespace fake_member_hub

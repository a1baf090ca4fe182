// The upload side's registry of accepted peers (P2pPassive_*) and the entry points of
// an upload pipe that the transfer layer and the peer protocol call.
//
// The layer and the peer protocol reach the upload side through the record below;
// the engine start-up fills it with the registry's own functions
// (P2pPassive_registry_hooks, through PtlRegisterHooks) and tests put fakes in. While
// a member is empty the layer falls back as each line says, so the stack runs without
// upload.
//
// The registry: every accepted pipe is in one of three lists (accepted, counted
// against the caps; refused, answered 102 or 106 and closed once the answer went out;
// pure upload, served from a finished local file) and the local-file readers are kept
// by GCID. A closed pipe leaves its list, its task's set and memory on a later loop
// turn. A peer that sends no handshake within "upload"/"handshake_timeout" (30000 ms)
// or asks nothing for "upload"/"idle_timeout" (120000 ms) is closed. Download thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/types/range.h"

class P2pUploadPipe;
class ReadDataFile;
class Task;
class zvTimer;
struct CRcInfo;
struct ev_loop;

namespace ptl {

struct VOD_SOCKET_PROXY;
struct tagVOD_UDT_DEVICE;
struct VOD_P2P_DATA_PIPE;

struct P2pPassiveHooks {
  // Resets / tears down the registry (absent: nothing).
  void (*init)() = nullptr;
  void (*uninit)() = nullptr;
  // Takes an accepted, connected socket or device over (absent: the layer closes it).
  void (*create_upload_pipe_with_sock)(VOD_SOCKET_PROXY* socket) = nullptr;
  void (*create_upload_pipe_with_device)(tagVOD_UDT_DEVICE* device) = nullptr;
  // The remote handshake of the upload pipe owner (absent: refused with 102).
  void (*noitfy_connected)(void* owner, const uint8_t* gcid, const char* peer_id, uint64_t file_size) = nullptr;
  // One request (absent: ignored).
  void (*handle_upload_request)(void* owner, uint64_t start, uint64_t length, uint32_t max_block) = nullptr;
  // The verified ranges of the running task of a GCID, in order (absent or no task:
  // none).
  void (*checked_ranges)(const uint8_t* gcid, std::vector<range>* out) = nullptr;
  // Pure upload: the local file's size (absent: false).
  bool (*get_upload_file_size)(void* owner, uint64_t* size) = nullptr;
  // Pure upload: the content-id store is told of each handshake response and
  // interested response sent (absent: nothing).
  void (*notify_pure_upload_handshake_resp)(void* owner) = nullptr;
  void (*notify_pure_upload_interested_resp)(void* owner) = nullptr;
  // The owner's counters the peer protocol raises (absent: nothing).
  void (*count_handshake_resp_sent)(void* owner) = nullptr;
  void (*count_interested_recv)(void* owner) = nullptr;
  void (*count_interested_resp_sent)(void* owner) = nullptr;
  // An upload pipe's connection sent everything it held (absent: nothing).
  void (*sent_all)(void* owner) = nullptr;
};

// Replaces the whole record (null clears it).
void P2pPassive_set_hooks(const P2pPassiveHooks* hooks);
const P2pPassiveHooks& P2pPassive_hooks();

void P2pPassive_init();
void P2pPassive_uninit();
// Hand an accepted connection to the upload side; without one the connection is closed.
void P2pPassive_create_upload_pipe_with_sock(VOD_SOCKET_PROXY* socket);
void P2pPassive_create_upload_pipe_with_device(tagVOD_UDT_DEVICE* device);

// ---- The registry ----

// The record of the registry's own functions.
const P2pPassiveHooks& P2pPassive_registry_hooks();

// Refusal codes of the handshake response.
constexpr uint8_t kUploadRefuseFull = 106;     // switched off, or a cap reached
constexpr uint8_t kUploadRefuseNoFile = 102;   // nothing to serve, or pure upload not allowed
// The most upload pipes accepted at once, whatever "max_upload_pipe_num" says.
constexpr uint32_t kUploadPipeCeiling = 256;
// Requests one pipe queues; one more fails the pipe.
constexpr size_t kUploadMaxQueuedRequests = 64;
// The largest piece sent in one response, whatever the peer allows.
constexpr uint32_t kUploadMaxPiece = 64 * 1024;
// A piece outside the span read last is read with up to this many bytes of its request
// after it: the reader keeps the span in its cache and the next pieces come from there,
// so a peer taking a range in 16 KiB pieces costs one disk read per span, not per piece.
constexpr uint32_t kUploadReadAhead = 1024 * 1024;
constexpr uint32_t kUploadHandshakeTimeoutMs = 30000;
constexpr uint32_t kUploadIdleTimeoutMs = 120000;
constexpr uint32_t kUploadRetryMs = 1000;

// The peer's handshake (GCID 20 bytes, peer id, file size) for the pipe owner.
void P2pPassive_noitfy_connected(void* owner, const uint8_t* gcid, const char* peer_id, uint64_t file_size);
// True when another accepted pipe may be taken: fewer accepted pipes not closed than
// "max_upload_pipe_num" (-1: none) and than the built-in ceiling.
bool P2pPassive_can_create_upload_pipe();
// Moves the pipe from the accepted list to the refused list with that code (a pipe
// refused before keeps its first code).
void P2pPassive_remove_upload_pipe(P2pUploadPipe* pipe, uint8_t code);
// Moves the pipe from the accepted list to the pure-upload list (once).
void P2pPassive_move_to_pure_up(P2pUploadPipe* pipe);
// Closes the pipe and takes it out of every list and its task's set; it is destroyed
// on a later loop turn.
void P2pPassive_delete_upload_pipe(P2pUploadPipe* pipe);
// P2pUploadPipe::Close: the pipe closes now and leaves its list and its task's set on
// a later loop turn (a task closes its pipes while it walks its set).
void P2pPassive_close_upload_pipe(P2pUploadPipe* pipe);
// Closes and deletes every pure-upload pipe serving the stored file of that GCID (20
// bytes) and size.
void P2pPassive_delete_pure_upload_pipe(const uint8_t* gcid, uint64_t file_size);
// The reader of the finished local file with that GCID (20 bytes), made on first use;
// null when the content-id store holds no such file.
ReadDataFile* P2pPassive_is_local_res(const std::string& gcid);
// Accepted pipes (the first list).
size_t P2pPassive_get_connect_count();
// All pipes of the three lists, closed ones not yet destroyed included.
size_t P2pPassive_get_pipe_count();
size_t P2pPassive_get_refused_count();
size_t P2pPassive_get_pure_count();
size_t P2pPassive_get_reader_count();
// Every pipe not yet destroyed, in no particular order (for tests and statistics).
std::vector<P2pUploadPipe*> P2pPassive_get_pipes();

// What the registry reaches of the engine, so that tests can stand in for it. Every
// member left empty is the engine's own (task manager, content-id store, speed
// limiter, the thread's timing wheel, the peer protocol).
struct P2pUploadEnv {
  Task* (*task_by_gcid)(const std::string& gcid) = nullptr;
  Task* (*task_by_id)(uint64_t id) = nullptr;
  uint64_t (*all_download_speed)() = nullptr;
  bool (*query_by_gcid)(const std::string& gcid, CRcInfo* out) = nullptr;
  // A reader for the stored file, already initialised (null: none).
  ReadDataFile* (*make_reader)(const CRcInfo& info) = nullptr;
  // The upload allowance (-1: no limit) and its charge.
  int64_t (*upload_budget)() = nullptr;
  void (*charge_upload)(int64_t delta) = nullptr;
  // The peer-protocol connection of an accepted socket or device (null: none made).
  VOD_P2P_DATA_PIPE* (*make_connection)(uint64_t pipe_id, struct ev_loop* loop, P2pUploadPipe* owner,
                                        uint32_t connect_type) = nullptr;
  zvTimer* wheel = nullptr;
  uint64_t (*now_ms)() = nullptr;
};
// Replaces the record (null: all the engine's own).
void P2pPassive_set_env(const P2pUploadEnv* env);
const P2pUploadEnv& P2pPassive_env();
// The record's members, or the engine's own when empty.
Task* P2pPassive_task_by_gcid(const std::string& gcid);
Task* P2pPassive_task_by_id(uint64_t id);
int64_t P2pPassive_upload_budget();
void P2pPassive_charge_upload(int64_t delta);
uint64_t P2pPassive_now_ms();
zvTimer* P2pPassive_wheel();

}  // namespace ptl

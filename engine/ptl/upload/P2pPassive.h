// The upload side's registry of accepted peers (P2pPassive_*) and the entry points of
// an upload pipe that the transfer layer and the peer protocol call. The upload
// module fills this record when it starts (engine start-up); while a member is empty
// the layer falls back as each line says, so the stack runs without upload.
// Download thread.
#pragma once

#include <cstdint>
#include <vector>

#include "runtime/types/range.h"

namespace ptl {

struct VOD_SOCKET_PROXY;
struct tagVOD_UDT_DEVICE;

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
};

// Replaces the whole record (null clears it).
void P2pPassive_set_hooks(const P2pPassiveHooks* hooks);
const P2pPassiveHooks& P2pPassive_hooks();

void P2pPassive_init();
void P2pPassive_uninit();
// Hand an accepted connection to the upload side; without one the connection is closed.
void P2pPassive_create_upload_pipe_with_sock(VOD_SOCKET_PROXY* socket);
void P2pPassive_create_upload_pipe_with_device(tagVOD_UDT_DEVICE* device);

}  // namespace ptl

// Fuzz target of the peer pipe's command reader, both sides: the input is the byte
// stream a peer sends, delivered by a real socket wrapper in exactly the counts the
// pipe asks for. First as an upload pipe waiting for a handshake, then as a download
// pipe that has sent its handshake and has a range assigned. Every input must end in
// a failure reported once with a code, or in a pipe still alive waiting for more;
// never in a read or write outside the pipe's buffers (heap blocks of exactly their
// capacity).
#include <ev.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "engine/ptl/layer/P2pConnection.h"
#include "engine/ptl/layer/P2pTransferLayer.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "runtime/fuzz/fuzz_check.h"

using namespace ptl;

namespace {

struct Owner {
  int failures = 0;
  int32_t code = 0;
  bool closedOrFailedTwice = false;
};

void OnState(void* owner, VOD_P2P_DATA_PIPE*, uint32_t, uint32_t state, int32_t code) {
  auto* o = static_cast<Owner*>(owner);
  if (state == kPipeStateFailed) {
    ++o->failures;
    o->code = code;
  }
}

void OnData(void*, VOD_P2P_DATA_PIPE* pipe, const range*, uint32_t, uint32_t bytes, void*) {
  fuzz_check(bytes <= pipe->data_capacity);
  VodNewP2pPipe_continue_recv_data(pipe);
}

struct ev_loop* Loop() {
  static struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  return loop;
}

void RunSide(bool upload, const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return;
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  P2P_RESOURCE peer;
  Owner owner;
  VOD_P2P_DATA_PIPE* pipe =
      VodNewP2pPipe_create(7, Loop(), &peer, &OnState, &OnData, &owner, true, kConnectTypeTcp);
  fuzz_check(pipe != nullptr);
  VOD_SOCKET_PROXY* socket = VodNewSocketProxy_create_with_socket(Loop(), sv[0], 0);
  fuzz_check(socket != nullptr);
  TcpConnectionNew_attach_socket(static_cast<VOD_TCP_CONNECTION*>(pipe->connection->transport), socket);
  if (!upload) {
    // As a downloader whose handshake went out, with a range assigned.
    pipe->upload = false;
    pipe->state = kPipeStateConnected;
    pipe->stage = kStageHandshakeSent;
    fuzz_check(VodNewP2pPipe_alloc_data_buffer(pipe, pipe->package_max_size) == 1);
    pipe->assigned = range(0, 1 << 20);
    pipe->has_assigned = true;
    pipe->range_length = 1 << 20;
  }
  fuzz_check(VodNewP2pPipe_start_recv_cmd(pipe) == 0);
  size_t at = 0;
  bool ended = false;
  // Writes what the socket takes, runs the loop; the end of the input ends the stream,
  // after which a pipe still reading fails with the close.
  int after_end = 0;
  for (int rounds = 0; rounds < 1000000 && owner.failures == 0 && after_end < 50; ++rounds) {
    if (at < size) {
      const ssize_t n = send(sv[1], data + at, size - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        at += static_cast<size_t>(n);
    } else if (!ended) {
      shutdown(sv[1], SHUT_WR);
      ended = true;
    } else {
      ++after_end;
    }
    // Drain what the pipe sent so that it never blocks on a full socket.
    char sink[4096];
    while (recv(sv[1], sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
    ev_run(Loop(), EVRUN_NOWAIT);
  }
  fuzz_check(owner.failures <= 1);
  if (owner.failures == 1)
    fuzz_check(owner.code != 0);
  fuzz_check(pipe->cmd_buffer == nullptr || pipe->cmd_filled <= pipe->cmd_capacity);
  fuzz_check(pipe->data_buffer == nullptr || pipe->data_held <= pipe->data_capacity);
  VodNewP2pPipe_destory(pipe);
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 16))
    return 0;
  RunSide(true, data, size);
  RunSide(false, data, size);
  return 0;
}

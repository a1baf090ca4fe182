// Fuzz target of upload: the input is a downloader's sequence of handshakes,
// interested commands, requests (every field from the input), raw bytes and steps of
// the clock, sent over a real socket to a pipe of the upload registry. Behind the
// registry a running task verified [0, 300000) and [400000, 600000) of a 1 MiB file,
// and the content-id store holds a finished file of 200000 bytes. Every response the
// downloader reads is checked: data only after an accepted handshake, only inside what
// the served file may give (the task's verified ranges, the stored file), every byte
// the file's; and the pipe's request queue and sending queue stay bounded.
#include <ev.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/ptl/P2pUploadPipe.h"
#include "engine/ptl/PtlHooks.h"
#include "engine/ptl/UploadManager.h"
#include "engine/ptl/capability/PeerCapability.h"
#include "engine/ptl/net/VodNewSocketProxy.h"
#include "engine/ptl/proto/VodNewP2pCmdBuilder.h"
#include "engine/ptl/proto/VodNewP2pPipe.h"
#include "engine/ptl/tests/fakes/UploadFakes.h"
#include "engine/ptl/upload/P2pPassive.h"
#include "engine/ptl/upload/UploadManagerImpl.h"
#include "runtime/fs/zv_file_system.h"
#include "runtime/fuzz/fuzz_check.h"
#include "runtime/identity/Setting.h"
#include "runtime/threads/vt_async_msg.h"
#include "runtime/threads/zvTimer.h"

using namespace ptl;
namespace uf = upload_fakes;

namespace {

constexpr uint64_t kTaskFileSize = 1 << 20;
constexpr uint64_t kStoredSize = 200000;
constexpr uint8_t kSalt = 0x33;

uint64_t g_now = 1000000;
uint64_t Clock(void*) { return g_now; }

struct World {
  struct ev_loop* loop = ev_loop_new(EVFLAG_AUTO);
  zvTimer wheel{&Clock, nullptr};
  uf::FakeUploadTask task{uf::Gcid(1), 1000};
  World() {
    Setting* s = Setting::CreateInstance();
    Json::Value content;
    content["upload"]["tracker_upload_switch"] = true;
    content["upload"]["pure_upload_switch"] = true;
    s->SetContent(content);
    vt_async_msg_new_looper_init(loop);
    PeerCapability_set_self_support_new_p2p(1);
    task.checked += range(0, 300000);
    task.checked += range(400000, 200000);
    PtlHooks hooks;
    hooks.upload_get_pure_upload_switch = &UploadManager_get_pure_upload_switch;
    hooks.upload_get_tracker_upload_switch = &UploadManager_get_tracker_upload_switch;
    hooks.upload_pipe_close = &P2pPassive_close_upload_pipe;
    ptl_set_hooks(&hooks);
    UploadManager::CreateInstance();
    P2pPassive_set_hooks(&P2pPassive_registry_hooks());
    P2pUploadEnv env;
    env.task_by_gcid = [](const std::string& gcid) -> Task* { return gcid == uf::Gcid(1) ? &Get().task : nullptr; };
    env.task_by_id = [](uint64_t id) -> Task* { return id == 1000 ? &Get().task : nullptr; };
    env.query_by_gcid = [](const std::string& gcid, CRcInfo* out) {
      if (gcid != uf::Gcid(2))
        return false;
      out->file_size = kStoredSize;
      std::memcpy(out->gcid, gcid.data(), 20);
      out->path = "/nowhere";
      return true;
    };
    env.make_reader = [](const CRcInfo& info) -> ReadDataFile* {
      return new uf::FakeLocalReader(info.file_size, kSalt);
    };
    env.wheel = &wheel;
    env.now_ms = [] { return g_now; };
    P2pPassive_set_env(&env);
  }
  static World& Get() {
    static World w;
    return w;
  }
};

// Little-endian fields of the input; missing bytes read as 0.
uint64_t Field(const uint8_t*& p, const uint8_t* end, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes && p < end; ++i)
    v |= static_cast<uint64_t>(*p++) << (8 * i);
  return v;
}
uint64_t U64(const uint8_t*& p, const uint8_t* end) { return Field(p, end, 8); }
uint32_t U32(const uint8_t*& p, const uint8_t* end) { return static_cast<uint32_t>(Field(p, end, 4)); }

std::vector<uint8_t> Bytes(VOD_P2P_SENDING_MSG* m) {
  std::vector<uint8_t> out;
  if (m != nullptr)
    out.assign(m->buffer, m->buffer + m->length);
  VodNewP2pSendingQueue_free_msg(m);
  return out;
}

// What the downloader reads, checked command by command.
struct Reader {
  std::vector<uint8_t> in;
  uint8_t served = 0;  // 0 none yet, 1 the task's file, 2 the stored file, 0xFF refused
  int chosen = -1;     // which file the handshake named
  void Take(const uint8_t* b, size_t n) {
    in.insert(in.end(), b, b + n);
    while (in.size() >= 9) {
      uint32_t length = 0;
      std::memcpy(&length, in.data() + 4, 4);
      fuzz_check(length >= 1 && length < (1u << 20));
      if (in.size() < length + 8)
        return;
      Check(std::vector<uint8_t>(in.begin(), in.begin() + length + 8));
      in.erase(in.begin(), in.begin() + length + 8);
    }
  }
  void Check(const std::vector<uint8_t>& cmd) {
    const uint8_t c = cmd[8];
    if (c == kCmdHandshakeResp) {
      fuzz_check(served == 0 && cmd.size() >= 10);
      served = cmd[9] != 0 ? 0xFF : chosen == 0 ? 1 : chosen == 1 ? 2 : 0xFE;
      fuzz_check(served != 0xFE);  // only a known file is accepted
      return;
    }
    if (c != kCmdRequestResp)
      return;
    fuzz_check(served == 1 || served == 2);
    fuzz_check(cmd.size() >= 22);
    uint64_t offset = 0;
    uint32_t d = 0;
    std::memcpy(&offset, cmd.data() + 10, 8);
    std::memcpy(&d, cmd.data() + 18, 4);
    if (cmd[9] != 0) {
      fuzz_check(d == 0);
      return;
    }
    fuzz_check(d >= 1 && d <= kUploadMaxPiece && cmd.size() >= 22 + static_cast<size_t>(d));
    if (served == 1) {
      fuzz_check(World::Get().task.checked.IsInnerRange(range(offset, d)));
      for (uint32_t i = 0; i < d; ++i)
        fuzz_check(cmd[22 + i] == fake_peer::PatternByte(offset + i));
    } else {
      fuzz_check(offset < kStoredSize && d <= kStoredSize - offset);
      for (uint32_t i = 0; i < d; ++i)
        fuzz_check(cmd[22 + i] == uf::FakeLocalReader::Byte(offset + i, kSalt));
    }
  }
};

void Run(const uint8_t* data, size_t size) {
  World& w = World::Get();
  P2pPassive_init();
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return;
  fcntl(sv[0], F_SETFL, fcntl(sv[0], F_GETFL) | O_NONBLOCK);
  fcntl(sv[1], F_SETFL, fcntl(sv[1], F_GETFL) | O_NONBLOCK);
  VOD_SOCKET_PROXY* socket = VodNewSocketProxy_create_with_socket(w.loop, sv[0], 0);
  fuzz_check(socket != nullptr);
  P2pPassive_create_upload_pipe_with_sock(socket);
  Reader reader;
  auto pump = [&] {
    for (int i = 0; i < 4; ++i) {
      ev_run(w.loop, EVRUN_NOWAIT);
      uint8_t b[70000];
      ssize_t n;
      while ((n = recv(sv[1], b, sizeof(b), MSG_DONTWAIT)) > 0)
        reader.Take(b, static_cast<size_t>(n));
    }
    for (P2pUploadPipe* p : P2pPassive_get_pipes()) {
      fuzz_check(p->m_queue.size() <= kUploadMaxQueuedRequests);
      if (p->m_pipe != nullptr)
        fuzz_check(VodNewP2pSendingQueue_size(&p->m_pipe->queue) <= kUploadMaxQueuedRequests + 2);
    }
  };
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  std::vector<uint8_t> out;
  while (p < end) {
    const uint8_t op = *p++ % 5;
    VOD_P2P_SENDING_MSG* m = nullptr;
    if (op == 0) {
      HANDSHAKE_CMD hs;
      const uint8_t which = p < end ? *p++ % 3 : 0;
      if (reader.chosen < 0)
        reader.chosen = which;
      const std::string g = uf::Gcid(static_cast<uint8_t>(which + 1));
      std::memcpy(hs.cid, g.data(), 20);
      hs.file_size = U64(p, end);
      std::memcpy(hs.peer_id, "FUZZDOWNLOADER01", 16);
      if (VodNewP2pCmdBuilder_build_handshake_cmd(&hs, &m) == 0)
        out = Bytes(m);
    } else if (op == 1) {
      INTERESTED_CMD cmd;
      cmd.min_range_len = U32(p, end);
      cmd.max_range_num = U32(p, end);
      if (VodNewP2pCmdBuilder_build_interested_cmd(&cmd, &m) == 0)
        out = Bytes(m);
    } else if (op == 2) {
      REQUEST_CMD cmd;
      cmd.start = U64(p, end);
      cmd.length = U64(p, end);
      cmd.max_block = U32(p, end);
      if (VodNewP2pCmdBuilder_build_request_cmd(&cmd, &m) == 0)
        out = Bytes(m);
    } else if (op == 3) {
      if (reader.chosen < 0)
        continue;  // raw bytes come after a handshake whose file the reader knows
      const size_t n = p < end ? *p++ : 0;
      const size_t take = n < static_cast<size_t>(end - p) ? n : static_cast<size_t>(end - p);
      out.assign(p, p + take);
      p += take;
    } else {
      const uint64_t ms = (p < end ? *p++ : 0) * 1000ull;
      g_now += ms;
      w.wheel.PollTimer();
      out.clear();
    }
    size_t at = 0;
    for (int tries = 0; at < out.size() && tries < 1000; ++tries) {
      const ssize_t n = send(sv[1], out.data() + at, out.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0)
        at += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN)
        break;
      pump();
    }
    pump();
  }
  // Lets every answered read and posted step run before the end.
  for (int i = 0; i < 8; ++i) {
    g_now += kUploadRetryMs;
    w.wheel.PollTimer();
    pump();
  }
  P2pPassive_uninit();
  fuzz_check(P2pPassive_get_pipe_count() == 0 && P2pPassive_get_reader_count() == 0);
  w.task.UploadPipes().clear();
  w.task.UploadPeers().clear();
  close(sv[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096)
    return 0;
  Run(data, size);
  return 0;
}

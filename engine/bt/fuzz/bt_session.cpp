// Fuzz target of the peer session: a session on a fake connection, its peer's valid
// handshake (extensions on) and then the input as the stream, cut into slices whose
// sizes come from the input's first byte, each slice in a buffer of exactly its size.
// The pipe does what the input pipe does (interested, requests while unchoked, cancels
// on a choke). The session must end, if it ends, with one of the peer-wire codes; the
// data it hands on must lie inside the torrent and match a request; its requests never
// pass the torrent's end or the limit.
#include <arpa/inet.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/tests/fakes/RecordingConnection.h"
#include "engine/bt/tests/fakes/RecordingPipe.h"
#include "engine/bt/tests/fakes/WireFeeder.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

constexpr uint64_t kPieceLength = 16384 * 2;
constexpr uint64_t kTotal = 3 * kPieceLength + 1000;

const std::string& TorrentText() {
  static const std::string text = [] {
    const uint64_t pieces = (kTotal + kPieceLength - 1) / kPieceLength;
    std::string info = "d6:lengthi" + std::to_string(kTotal) + "e4:name1:f12:piece lengthi" +
                       std::to_string(kPieceLength) + "e6:pieces" + std::to_string(pieces * 20) + ":" +
                       std::string(pieces * 20, '\0') + "e";
    return "d4:info" + info + "e";
  }();
  return text;
}

uint32_t U32(const uint8_t* p) { return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20))
    return 0;
  const uint8_t cutSeed = data[0];
  data += 1;
  size -= 1;
  Velmoraz torrent(TorrentText().data(), static_cast<uint32_t>(TorrentText().size()));
  fuzz_check(torrent.IsLoaded());
  wire_test::RecordingModule module;
  BT::BTPipeSession::SetConnectionFactory(&wire_test::RecordingConnection::MakeFake);
  BT::BTPipeSession::s_protocolCtx = &module;
  wire_test::RecordingPipe pipe;
  pipe.Expect(kTotal);
  pipe.Assign(range(0, range::nlength));
  BT::ConnectionContext context;
  context.address.SetIPv4(htonl(0x0a000001));
  context.port = htons(6881);
  auto* session = new BT::BTPipeSession(&torrent, context, &pipe);
  wire_test::RecordingConnection* conn = wire_test::RecordingConnection::Last();
  pipe.session = session;
  session->Connect();
  session->OnConnect(0);

  const uint8_t reserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0};
  const uint8_t peer[20] = {};
  std::vector<uint8_t> stream = wire_test::Handshake(reserved, torrent.getInfoHash(), peer);
  stream.insert(stream.end(), data, data + size);
  size_t at = 0;
  uint32_t step = cutSeed;
  while (at < stream.size() && !session->IsClosed()) {
    step = step * 1103515245u + 12345u;
    size_t n = 1 + (step >> 16) % (1 + (cutSeed % 64) * 16);
    if (n > stream.size() - at)
      n = stream.size() - at;
    std::unique_ptr<uint8_t[]> slice(new uint8_t[n]);
    std::memcpy(slice.get(), stream.data() + at, n);
    session->OnReceive(0, slice.get(), static_cast<uint32_t>(n));
    at += n;
    fuzz_check(session->OutstandingCount() <= session->RequestLimit());
  }
  if (pipe.broken)
    fuzz_check(pipe.breakCode >= BT_ERR_PROTOCOL && pipe.breakCode <= BT_ERR_UNKNOWN_TOO_LONG);
  fuzz_check(pipe.outside == 0);
  for (const range& r : pipe.slices)
    fuzz_check(r.end() <= kTotal);
  // Every request sent lies inside one piece and inside the torrent.
  std::vector<uint8_t> all;
  for (size_t i = 1; i < conn->sends.size(); ++i)
    all.insert(all.end(), conn->sends[i].begin(), conn->sends[i].end());
  for (size_t p = 0; p + 4 <= all.size();) {
    const uint32_t length = U32(&all[p]);
    fuzz_check(p + 4 + length <= all.size());
    if (length == 13 && all[p + 4] == 6) {
      const uint64_t index = U32(&all[p + 5]), begin = U32(&all[p + 9]), len = U32(&all[p + 13]);
      fuzz_check(len > 0 && len <= 16384 && begin + len <= kPieceLength);
      fuzz_check(index * kPieceLength + begin + len <= kTotal);
    }
    p += 4 + length;
  }
  session->CloseInput();
  delete session;
  BT::BTPipeSession::SetConnectionFactory(nullptr);
  BT::BTPipeSession::s_protocolCtx = nullptr;
  return 0;
}

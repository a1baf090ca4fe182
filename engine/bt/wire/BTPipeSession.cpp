#include "engine/bt/wire/BTPipeSession.h"

#include <cstring>
#include <new>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/bt_errno.h"
#include "engine/bt/utp/BTuTPConnection.h"
#include "engine/bt/wire/BTTCPConnection.h"

namespace BT {

BTProtocolContext* BTPipeSession::s_protocolCtx = nullptr;
Clock* BTPipeSession::s_clockGroup = nullptr;

namespace {

constexpr uint8_t kChoke = 0;
constexpr uint8_t kUnchoke = 1;
constexpr uint8_t kInterestedId = 2;
constexpr uint8_t kNotInterestedId = 3;
constexpr uint8_t kRequestId = 6;
constexpr uint8_t kCancelId = 8;
constexpr uint8_t kExtendedId = 20;

// Reserved bytes and peer id when no module is there (tests of parts below it).
constexpr uint8_t kDefaultReserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0x01};
constexpr uint8_t kNoPeerId[20] = {};

BTPipeSession::ConnectionFactory g_factory = nullptr;

void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

}  // namespace

void BTPipeSession::SetConnectionFactory(ConnectionFactory factory) { g_factory = factory; }

BTPipeSession::BTPipeSession(Velmoraz* torrent, const ConnectionContext& context, BTInputPipeEvent* input)
    : m_torrent(torrent), m_input(input) {
  m_extPump = new BTExtensionPump(this);
  if (g_factory != nullptr)
    m_connection = g_factory(context, this);
  else if (context.socketType == BT_SOCKET_UTP)
    m_connection = new BTuTPConnection(context, this);
  else
    m_connection = new BTTCPConnection(context, this);
}

BTPipeSession::~BTPipeSession() {
  StopKeepAlive();
  if (m_connection != nullptr) {
    m_connection->ResetEvent();
    m_connection->Destroy();
  }
  delete m_extPump;
  FreeBitField(m_bitfield);
}

int32_t BTPipeSession::Connect() { return m_connection->Connect(); }

// ---- Sends ----

void BTPipeSession::OnSent(BTConnection* connection, int32_t result, const uint8_t* data, void*, void*) {
  delete[] data;
  // The event is reset when the session is destroyed: a late completion reports nothing.
  if (result != 0 && connection->GetEvent() != nullptr)
    static_cast<BTPipeSession*>(connection->GetEvent())->OnBreak(result);
}

void BTPipeSession::SendBuffer(uint8_t* data, uint32_t length) {
  m_connection->Send(data, length, &BTPipeSession::OnSent, this, nullptr);
}

void BTPipeSession::SendSimple(uint8_t id) {
  auto* m = new uint8_t[5];
  PutU32(m, 1);
  m[4] = id;
  SendBuffer(m, 5);
}

void BTPipeSession::SendRequestMessages(const Request* requests, uint32_t count, uint8_t id) {
  if (count == 0)
    return;
  auto* m = new uint8_t[17 * size_t{count}];
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t* p = m + 17 * size_t{i};
    PutU32(p, 13);
    p[4] = id;
    PutU32(p + 5, requests[i].index);
    PutU32(p + 9, requests[i].begin);
    PutU32(p + 13, requests[i].length);
  }
  SendBuffer(m, 17 * count);
}

void BTPipeSession::Handshake() {
  if (IsClosed())
    return;
  auto* h = new uint8_t[68];
  h[0] = 19;
  std::memcpy(h + 1, "BitTorrent protocol", 19);
  std::memcpy(h + 20, s_protocolCtx != nullptr ? s_protocolCtx->GetReservedBytes() : kDefaultReserved, 8);
  const uint8_t* hash = m_torrent->getInfoHash();
  if (hash != nullptr)
    std::memcpy(h + 28, hash, 20);
  else
    std::memset(h + 28, 0, 20);
  std::memcpy(h + 48, s_protocolCtx != nullptr ? s_protocolCtx->GetPeerId() : kNoPeerId, 20);
  SendBuffer(h, 68);
}

void BTPipeSession::ExtHandShake(const ExtHandShakeCase& info) {
  if (IsClosed())
    return;
  uint8_t* payload = nullptr;
  uint32_t length = 0;
  if (!BTExtensionPump::MakeHandShakePackage(info, &payload, &length))
    return;
  auto* head = new uint8_t[5];
  PutU32(head, length + 1);
  head[4] = kExtendedId;
  SendBuffer(head, 5);
  SendBuffer(payload, length);
}

void BTPipeSession::SendInterested() {
  if (IsClosed())
    return;
  m_state |= kInterested;
  m_requests.reset(new RequestList{});
  SendSimple(kInterestedId);
}

void BTPipeSession::SendNotInterested() {
  if (IsClosed())
    return;
  CancelAllRequest();
  m_requests.reset();
  m_state &= static_cast<uint8_t>(~kInterested);
  SendSimple(kNotInterestedId);
}

BTPipeSession::RequestProgress BTPipeSession::RequestDataRanges(const range* ranges, uint32_t count) {
  RequestProgress progress;
  const uint64_t pieceLength = m_torrent->getPieceLength();
  const uint64_t total = m_torrent->getTotalSize();
  if (IsClosed() || !m_requests || pieceLength == 0)
    return progress;
  RequestList& list = *m_requests;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t first = list.count;
    uint64_t p = ranges[i].pos;
    // Nothing past the torrent's end exists: an open range, or one running past the
    // end, stops there.
    uint64_t r = p >= total ? 0 : total - p;
    if (ranges[i].length != range::nlength && ranges[i].length < r)
      r = ranges[i].length;
    bool stopped = false;
    while (r > 0) {
      if (list.count >= m_requestLimit || list.count >= kMaxRequests) {
        stopped = true;
        break;
      }
      Request& q = list.entries[list.count++];
      q.index = static_cast<uint32_t>(p / pieceLength);
      q.begin = static_cast<uint32_t>(p % pieceLength);
      uint64_t length = kBlockLength;
      if (pieceLength - q.begin < length)
        length = pieceLength - q.begin;
      if (r < length)
        length = r;
      q.length = static_cast<uint32_t>(length);
      p += length;
      r -= length;
      progress.partBytes += length;
    }
    for (uint32_t k = first; k < list.count && !IsClosed(); ++k)
      SendRequestMessages(&list.entries[k], 1, kRequestId);
    if (stopped || IsClosed()) {
      progress.wholeRanges = i;
      return progress;
    }
    progress.partBytes = 0;
  }
  progress.wholeRanges = count;
  return progress;
}

void BTPipeSession::CancelAllRequest() {
  if (!m_requests || m_requests->count == 0)
    return;
  const uint32_t n = m_requests->count;
  m_requests->count = 0;
  if (!IsClosed())
    SendRequestMessages(m_requests->entries, n, kCancelId);
}

uint64_t BTPipeSession::CancelRequests(const range* ranges, uint32_t count) {
  if (!m_requests || IsClosed())
    return 0;
  const uint64_t pieceLength = m_torrent->getPieceLength();
  std::vector<Request> cancelled;
  uint64_t bytes = 0;
  for (uint32_t i = 0; i < m_requests->count;) {
    const range r = RequestToRange(m_requests->entries[i], pieceLength);
    bool inside = false;
    for (uint32_t k = 0; k < count && !inside; ++k)
      inside = r.pos >= ranges[k].pos && r.end() <= ranges[k].end();
    if (inside) {
      cancelled.push_back(m_requests->entries[i]);
      bytes += r.length;
      RemoveRequest(i);
    } else {
      ++i;
    }
  }
  SendRequestMessages(cancelled.data(), static_cast<uint32_t>(cancelled.size()), kCancelId);
  return bytes;
}

void BTPipeSession::RemoveRequest(uint32_t i) {
  RequestList& list = *m_requests;
  std::memmove(&list.entries[i], &list.entries[i + 1], sizeof(Request) * (list.count - i - 1));
  --list.count;
}

std::vector<Request> BTPipeSession::Outstanding() const {
  if (!m_requests)
    return {};
  return std::vector<Request>(m_requests->entries, m_requests->entries + m_requests->count);
}

void BTPipeSession::MetaDataUpdated() {
  const uint32_t want = (m_torrent->getPieceCount() + 7) / 8;
  if (m_bitfield != nullptr && m_bitfield->count < want)
    EnlargeBitField(m_bitfield, want - m_bitfield->count);
}

void BTPipeSession::InputPipePull() {
  if (!IsHandshakeComplete() || IsClosed() || m_input == nullptr)
    return;
  m_input->OnPeerHandshake();
  if (m_bitfield != nullptr && !IsClosed() && m_input != nullptr) {
    std::vector<range> ranges;
    UnpackBitField(m_torrent->getTotalSize(), m_torrent->getPieceLength(), m_bitfield->bits, m_bitfield->count,
                   ranges);
    m_input->OnPeerNotifyRanges(ranges);
  }
  if (!IsPeerChoking() && !IsClosed() && m_input != nullptr)
    m_input->OnPeerUnchoke();
}

// ---- Closing ----

void BTPipeSession::CloseInput() {
  m_input = nullptr;
  CloseSession();
}

void BTPipeSession::CloseSession() {
  if (!IsClosed())
    PerformCloseSession();
  DeleteExtensionPump();
}

void BTPipeSession::DeleteExtensionPump() {
  // A close from inside one of the pump's own calls leaves it to the end of that call.
  if (m_inExtPump > 0)
    return;
  delete m_extPump;
  m_extPump = nullptr;
}

void BTPipeSession::PerformCloseSession() {
  StopKeepAlive();
  if (m_decoder)
    m_decoder->Stop();
  m_state |= kClosed;
  m_connection->Close();
}

void BTPipeSession::OnBreak(int32_t error) {
  if (IsClosed())
    return;
  PerformCloseSession();
  if (m_input != nullptr)
    m_input->OnBreak(error);
}

void BTPipeSession::StopKeepAlive() {
  if (m_keepAlive != nullptr && m_keepAliveClock != nullptr)
    m_keepAliveClock->StopWatch(m_keepAlive);
  m_keepAlive = nullptr;
  m_keepAliveClock = nullptr;
}

void BTPipeSession::OnKeepAliveTick(Clock*, void* user) {
  auto* self = static_cast<BTPipeSession*>(user);
  if (self->IsClosed())
    return;
  auto* m = new uint8_t[4]();
  self->SendBuffer(m, 4);
}

// ---- Connection events ----

void BTPipeSession::OnConnect(int32_t result) {
  if (IsClosed())
    return;
  if (result != 0) {
    m_connection->Close();
    m_state |= kClosed;
    if (m_input != nullptr)
      m_input->OnConnect(result);
    return;
  }
  m_decoder.reset(new Decoder(this));
  if (m_input != nullptr)
    m_input->OnConnect(0);
}

void BTPipeSession::OnReceive(int32_t result, const uint8_t* data, uint32_t count) {
  if (IsClosed())
    return;
  if (result != 0) {
    OnBreak(result);
    return;
  }
  if (!m_decoder)
    return;
  if (!m_decoder->Swallow(data, count))
    OnBreak(BT_ERR_PROTOCOL);
}

// ---- Messages ----

void BTPipeSession::OnHandShakeInfoHash(const uint8_t* reserved, const uint8_t* infoHash) {
  if (IsClosed())
    return;
  const uint8_t* own = m_torrent->getInfoHash();
  if (own == nullptr || std::memcmp(own, infoHash, 20) != 0) {
    OnBreak(BT_ERR_PROTOCOL);
    return;
  }
  if ((reserved[5] & 0x10) != 0) {
    ExtHandShakeCase info;
    info.utPex = BTExtensionPump::kOwnPexId;
    info.reqq = kMaxRequests;
    ExtHandShake(info);
  }
}

void BTPipeSession::OnHandShakePeerID(const uint8_t* peerId) {
  if (IsClosed())
    return;
  m_state |= kHandshakeComplete;
  std::memcpy(m_peerId, peerId, 20);
  if (m_input != nullptr)
    m_input->OnPeerHandshake();
  if (!IsClosed() && s_clockGroup != nullptr && m_keepAlive == nullptr) {
    m_keepAliveClock = s_clockGroup;
    m_keepAlive = s_clockGroup->WatchTick(&BTPipeSession::OnKeepAliveTick, this);
  }
}

void BTPipeSession::OnChoke() {
  if (IsClosed() || IsPeerChoking())
    return;
  m_state |= kPeerChoking;
  if (m_input != nullptr)
    m_input->OnPeerChoke();
}

void BTPipeSession::OnUnchoke() {
  if (IsClosed() || !IsPeerChoking())
    return;
  m_state &= static_cast<uint8_t>(~kPeerChoking);
  if (m_input != nullptr)
    m_input->OnPeerUnchoke();
}

void BTPipeSession::OnInterested() {
  if (IsClosed())
    return;
  m_state |= kPeerInterested;
  if (s_protocolCtx != nullptr)
    s_protocolCtx->OnPeerInterested(this);
}

void BTPipeSession::OnNotInterested() {
  if (IsClosed())
    return;
  m_state &= static_cast<uint8_t>(~kPeerInterested);
  if (s_protocolCtx != nullptr)
    s_protocolCtx->OnPeerNotInterested(this);
}

uint32_t BTPipeSession::PieceLimit() const {
  const uint32_t pieces = m_torrent->getPieceCount();
  return pieces != 0 ? pieces : kMaxPiecesUnknown;
}

void BTPipeSession::OnHave(uint32_t index) {
  if (IsClosed())
    return;
  if (index >= PieceLimit()) {
    OnBreak(BT_ERR_HAVE_RANGE);
    return;
  }
  PlaceBitField(m_bitfield, index);
  const uint64_t pieceLength = m_torrent->getPieceLength();
  if (m_input != nullptr)
    m_input->OnPeerNotifyRange(range(uint64_t{index} * pieceLength, pieceLength));
}

void BTPipeSession::OnBitField(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) {
  if (IsClosed())
    return;
  if (offset == 0) {
    const uint32_t pieces = m_torrent->getPieceCount();
    const uint32_t expected =
        pieces != 0 ? (pieces + 7) / 8 : (total < kMaxBitFieldUnknown ? total : kMaxBitFieldUnknown);
    if (total > expected || m_bitfield != nullptr) {
      OnBreak(BT_ERR_BITFIELD);
      return;
    }
    m_bitfield = CreateBitField(expected);
    if (m_bitfield == nullptr) {
      OnBreak(BT_ERR_BITFIELD);
      return;
    }
    std::memset(m_bitfield->bits, 0, expected);
    m_bitfieldSize = total;
  }
  if (m_bitfield == nullptr || total != m_bitfieldSize || offset > total || count > total - offset)
    return;
  if (count > 0)
    std::memcpy(m_bitfield->bits + offset, data, count);
  if (offset + count == total && m_input != nullptr) {
    std::vector<range> ranges;
    UnpackBitField(m_torrent->getTotalSize(), m_torrent->getPieceLength(), m_bitfield->bits, m_bitfield->count,
                   ranges);
    m_input->OnPeerNotifyRanges(ranges);
  }
}

void BTPipeSession::OnRequest(const Request&) {}

void BTPipeSession::OnCancel(const Request&) {}

void BTPipeSession::OnPieceData(const Request& block, uint32_t offset, const uint8_t* data, uint32_t count) {
  if (IsClosed())
    return;
  bool matched = false;
  if (IsInterested() && m_requests) {
    RequestList& list = *m_requests;
    for (uint32_t i = 0; i < list.count; ++i) {
      if (list.entries[i] == block) {
        matched = true;
        if (offset + count == block.length)
          RemoveRequest(i);
        break;
      }
    }
  }
  if (!matched) {
    // Data nobody asked for: a few blocks still in flight when we cancelled are
    // expected; a stream of them is not.
    m_unmatched += count;
    if (m_unmatched > kMaxUnmatchedBytes)
      OnBreak(BT_ERR_PROTOCOL);
    return;
  }
  m_unmatched = 0;
  if (m_input != nullptr)
    m_input->OnPeerResponseData(
        data, range(uint64_t{block.index} * m_torrent->getPieceLength() + block.begin + offset, count));
}

void BTPipeSession::OnPort(uint16_t port) {
  if (!IsClosed() && s_protocolCtx != nullptr)
    s_protocolCtx->OnPort(this, port);
}

void BTPipeSession::OnKeepAlive() {}

void BTPipeSession::OnExtensionMsg(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) {
  if (IsClosed() || m_extPump == nullptr)
    return;
  if (total > kMaxMessage) {
    if (offset == 0)
      OnBreak(BT_ERR_UNKNOWN_TOO_LONG);
    return;
  }
  ++m_inExtPump;
  m_extPump->HandleExtMsg(total, offset, data, count);
  --m_inExtPump;
  if (IsClosed())
    DeleteExtensionPump();
}

void BTPipeSession::OnUnkownMsg(uint8_t, uint32_t total, uint32_t offset, const uint8_t*, uint32_t) {
  if (!IsClosed() && offset == 0 && total > kMaxMessage)
    OnBreak(BT_ERR_UNKNOWN_TOO_LONG);
}

// ---- Extension results ----

void BTPipeSession::OnRecvExtInfo(const ExtHandShakeCase& info) {
  if (IsClosed())
    return;
  if (info.reqq != 0)
    m_requestLimit = info.reqq < kMaxRequests ? info.reqq : kMaxRequests;
  if (m_input != nullptr)
    m_input->OnRecvExtInfo(info);
}

void BTPipeSession::OnRecvPEXInfo(const PexNodeList& nodes) {
  if (!IsClosed() && m_input != nullptr)
    m_input->OnRecvPEXInfo(nodes);
}

}  // namespace BT

#include "engine/bt/wire/MessagePump.h"

#include <cstring>

namespace BT {

namespace {

const uint8_t kProtocolHeader[MessagePump::kProtocolHeaderLength] = {
    19, 'B', 'i', 't', 'T', 'o', 'r', 'r', 'e', 'n', 't', ' ', 'p', 'r', 'o', 't', 'o', 'c', 'o', 'l'};

enum : uint8_t {
  kChoke = 0,
  kUnchoke = 1,
  kInterested = 2,
  kNotInterested = 3,
  kHave = 4,
  kBitField = 5,
  kRequest = 6,
  kPiece = 7,
  kCancel = 8,
  kPort = 9,
  kExtended = 20,
};

// Header length (id byte and fixed fields) of ids 0 to 20, and whether the length
// must equal it (else it must be at least that).
struct Rule {
  uint8_t header;
  bool exact;
};
const Rule kRules[21] = {
    {1, true},  {1, true},  {1, true},  {1, true},  {5, true},  {1, false}, {13, true},
    {9, false}, {13, true}, {3, true},  {1, false}, {1, false}, {1, false}, {1, false},
    {1, false}, {1, false}, {1, false}, {1, false}, {1, false}, {1, false}, {1, false},
};

uint32_t HeaderLength(uint8_t id) { return id <= kExtended ? kRules[id].header : 1; }

uint32_t U32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

MessagePump::MessagePump(MessageReceiver* receiver)
    : m_receiver(receiver), m_stage(&MessagePump::StageProtocol) {}

uint32_t MessagePump::PushHandShake(const uint8_t* data, uint32_t count) { return Run(data, count); }

uint32_t MessagePump::PushData(const uint8_t* data, uint32_t count) { return Run(data, count); }

uint32_t MessagePump::Run(const uint8_t* data, uint32_t count) {
  uint32_t used = 0;
  while (m_stage != nullptr && used < count) {
    const Stage stage = m_stage;
    const uint32_t n = (this->*stage)(data + used, count - used);
    used += n;
    // Nothing taken and no move: a violation, or a stage waiting for bytes (never
    // with bytes present).
    if (n == 0 && m_stage == stage)
      break;
  }
  return used;
}

void MessagePump::SetMsgLength(uint32_t length) {
  Reset();
  if (length == 0) {
    m_receiver->OnKeepAlive();
    return;
  }
  m_length = length;
  m_stage = &MessagePump::StageId;
}

bool MessagePump::IsValidMsg(uint8_t id) const {
  if (m_length == 0)
    return false;
  if (id > kExtended)
    return true;
  const Rule& rule = kRules[id];
  if (rule.exact ? m_length != rule.header : m_length < rule.header)
    return false;
  // A piece may not carry more than the largest block this side requests: anything
  // longer would stream through as data nobody asked for.
  if (id == kPiece && m_length - rule.header > kMaxBlockLength)
    return false;
  return true;
}

MessagePump::Processor MessagePump::GetMsgProcessor(uint8_t id) const {
  switch (id) {
    case kChoke: return &MessagePump::ProcessChoke;
    case kUnchoke: return &MessagePump::ProcessUnchoke;
    case kInterested: return &MessagePump::ProcessInterested;
    case kNotInterested: return &MessagePump::ProcessNotInterested;
    case kHave: return &MessagePump::ProcessHave;
    case kBitField: return &MessagePump::ProcessBitField;
    case kRequest: return &MessagePump::ProcessRequest;
    case kPiece: return &MessagePump::ProcessPiece;
    case kCancel: return &MessagePump::ProcessCancel;
    case kPort: return &MessagePump::ProcessPort;
    case kExtended: return &MessagePump::ProcessExtension;
    default: return &MessagePump::ProcessUnknown;
  }
}

void MessagePump::Reset() {
  m_stage = nullptr;
  m_length = 0;
  m_processor = nullptr;
  m_headerNeed = 0;
  m_headerHeld = 0;
  m_payloadTotal = 0;
  m_payloadDone = 0;
  m_unknownId = kNoUnknownId;
}

uint32_t MessagePump::Gather(const uint8_t* data, uint32_t count, const uint8_t** out) {
  *out = nullptr;
  if (m_headerHeld == 0 && count >= m_headerNeed) {
    *out = data;
    return m_headerNeed;
  }
  uint32_t take = m_headerNeed - m_headerHeld;
  if (take > count)
    take = count;
  std::memcpy(m_header + m_headerHeld, data, take);
  m_headerHeld += take;
  if (m_headerHeld == m_headerNeed)
    *out = m_header;
  return take;
}

// ---- Handshake ----

uint32_t MessagePump::StageProtocol(const uint8_t* data, uint32_t count) {
  uint32_t take = kProtocolHeaderLength - m_handshakeMatched;
  if (take > count)
    take = count;
  if (std::memcmp(data, kProtocolHeader + m_handshakeMatched, take) != 0)
    return 0;
  m_handshakeMatched += take;
  if (m_handshakeMatched == kProtocolHeaderLength) {
    m_headerNeed = 28;
    m_headerHeld = 0;
    m_stage = &MessagePump::StageInfoHash;
  }
  return take;
}

uint32_t MessagePump::StageInfoHash(const uint8_t* data, uint32_t count) {
  const uint8_t* whole = nullptr;
  const uint32_t used = Gather(data, count, &whole);
  if (whole != nullptr) {
    m_headerNeed = 20;
    m_headerHeld = 0;
    m_stage = &MessagePump::StagePeerId;
    m_receiver->OnHandShakeInfoHash(whole, whole + 8);
  }
  return used;
}

uint32_t MessagePump::StagePeerId(const uint8_t* data, uint32_t count) {
  const uint8_t* whole = nullptr;
  const uint32_t used = Gather(data, count, &whole);
  if (whole != nullptr) {
    m_stage = nullptr;
    m_headerNeed = 0;
    m_headerHeld = 0;
    m_receiver->OnHandShakePeerID(whole);
  }
  return used;
}

// ---- Messages ----

uint32_t MessagePump::StageId(const uint8_t* data, uint32_t count) {
  (void)count;
  const uint8_t id = data[0];
  if (!IsValidMsg(id))
    return 0;
  m_headerNeed = HeaderLength(id);
  m_headerHeld = 0;
  m_stage = &MessagePump::StageHeader;
  return 0;
}

uint32_t MessagePump::StageHeader(const uint8_t* data, uint32_t count) {
  const uint8_t* header = nullptr;
  uint32_t used = Gather(data, count, &header);
  if (header == nullptr)
    return used;
  if (header != m_header)
    std::memcpy(m_header, header, m_headerNeed);
  m_processor = GetMsgProcessor(m_header[0]);
  m_payloadTotal = m_length - m_headerNeed;
  m_payloadDone = 0;
  uint32_t more = 0;
  const bool complete = (this->*m_processor)(data + used, count - used, &more);
  used += more;
  if (complete)
    Reset();
  else
    m_stage = &MessagePump::StagePayload;
  return used;
}

uint32_t MessagePump::StagePayload(const uint8_t* data, uint32_t count) {
  uint32_t used = 0;
  if ((this->*m_processor)(data, count, &used))
    Reset();
  return used;
}

template <class Deliver>
bool MessagePump::Slice(const uint8_t* data, uint32_t count, uint32_t* used, Deliver deliver) {
  *used = 0;
  const uint32_t left = m_payloadTotal - m_payloadDone;
  if (left == 0) {
    // Only on the first call: an empty payload is still one delivery.
    deliver(m_payloadDone, data, 0u);
    return true;
  }
  if (count == 0)
    return false;
  const uint32_t take = count < left ? count : left;
  const uint32_t offset = m_payloadDone;
  m_payloadDone += take;
  *used = take;
  deliver(offset, data, take);
  return m_payloadDone == m_payloadTotal;
}

bool MessagePump::ProcessChoke(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnChoke();
  return true;
}

bool MessagePump::ProcessUnchoke(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnUnchoke();
  return true;
}

bool MessagePump::ProcessInterested(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnInterested();
  return true;
}

bool MessagePump::ProcessNotInterested(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnNotInterested();
  return true;
}

bool MessagePump::ProcessHave(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnHave(U32(m_header + 1));
  return true;
}

bool MessagePump::ProcessRequest(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnRequest(Request{U32(m_header + 1), U32(m_header + 5), U32(m_header + 9)});
  return true;
}

bool MessagePump::ProcessCancel(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnCancel(Request{U32(m_header + 1), U32(m_header + 5), U32(m_header + 9)});
  return true;
}

bool MessagePump::ProcessPort(const uint8_t*, uint32_t, uint32_t* used) {
  *used = 0;
  m_receiver->OnPort(static_cast<uint16_t>((m_header[1] << 8) | m_header[2]));
  return true;
}

bool MessagePump::ProcessBitField(const uint8_t* data, uint32_t count, uint32_t* used) {
  return Slice(data, count, used, [this](uint32_t offset, const uint8_t* p, uint32_t n) {
    m_receiver->OnBitField(m_payloadTotal, offset, p, n);
  });
}

bool MessagePump::ProcessPiece(const uint8_t* data, uint32_t count, uint32_t* used) {
  if (m_payloadDone == 0)
    m_piece = Request{U32(m_header + 1), U32(m_header + 5), m_payloadTotal};
  return Slice(data, count, used, [this](uint32_t offset, const uint8_t* p, uint32_t n) {
    m_receiver->OnPieceData(m_piece, offset, p, n);
  });
}

bool MessagePump::ProcessExtension(const uint8_t* data, uint32_t count, uint32_t* used) {
  return Slice(data, count, used, [this](uint32_t offset, const uint8_t* p, uint32_t n) {
    m_receiver->OnExtensionMsg(m_payloadTotal, offset, p, n);
  });
}

bool MessagePump::ProcessUnknown(const uint8_t* data, uint32_t count, uint32_t* used) {
  m_unknownId = m_header[0];
  const bool complete = Slice(data, count, used, [this](uint32_t offset, const uint8_t* p, uint32_t n) {
    m_receiver->OnUnkownMsg(m_unknownId, m_payloadTotal, offset, p, n);
  });
  if (complete)
    m_unknownId = kNoUnknownId;
  return complete;
}

}  // namespace BT

// A uTP peer written into the test from BEP 29, with its own header encoder and
// decoder (not the engine's), and a harness that runs one engine uTPSocket on a fake
// link and a fake clock: what the socket sends is recorded, what the script sends is
// handed to the socket as the endpoint would, and time moves only when the test says.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/bt/utp/uTPClock.h"
#include "engine/bt/utp/uTPLink.h"
#include "engine/bt/utp/uTPSocket.h"

namespace utp_script {

enum : uint8_t { kData = 0, kFin = 1, kState = 2, kReset = 3, kSyn = 4 };

// One datagram as BEP 29 lays it out.
struct Packet {
  uint8_t type = kData;
  uint8_t version = 1;
  uint16_t connection = 0;
  uint32_t timestamp = 0;
  uint32_t timestampDiff = 0;
  uint32_t window = 1 << 20;
  uint16_t seq = 0;
  uint16_t ack = 0;
  std::vector<uint8_t> sack;     // the selective-acknowledgement mask, empty for none
  std::vector<uint8_t> payload;
  bool parsed = false;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> b(20);
    b[0] = static_cast<uint8_t>(type << 4 | version);
    b[1] = sack.empty() ? 0 : 1;
    b[2] = static_cast<uint8_t>(connection >> 8);
    b[3] = static_cast<uint8_t>(connection);
    const uint32_t words[3] = {timestamp, timestampDiff, window};
    for (int w = 0; w < 3; ++w)
      for (int i = 0; i < 4; ++i)
        b[4 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (24 - 8 * i));
    b[16] = static_cast<uint8_t>(seq >> 8);
    b[17] = static_cast<uint8_t>(seq);
    b[18] = static_cast<uint8_t>(ack >> 8);
    b[19] = static_cast<uint8_t>(ack);
    if (!sack.empty()) {
      b.push_back(0);
      b.push_back(static_cast<uint8_t>(sack.size()));
      b.insert(b.end(), sack.begin(), sack.end());
    }
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
  }

  static Packet Parse(const std::vector<uint8_t>& b) {
    Packet p;
    if (b.size() < 20)
      return p;
    p.type = b[0] >> 4;
    p.version = b[0] & 15;
    p.connection = static_cast<uint16_t>(b[2] << 8 | b[3]);
    auto word = [&b](size_t at) {
      return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
    };
    p.timestamp = word(4);
    p.timestampDiff = word(8);
    p.window = word(12);
    p.seq = static_cast<uint16_t>(b[16] << 8 | b[17]);
    p.ack = static_cast<uint16_t>(b[18] << 8 | b[19]);
    size_t at = 20;
    uint8_t ext = b[1];
    while (ext != 0) {
      if (at + 2 > b.size() || at + 2 + b[at + 1] > b.size())
        return p;
      const uint8_t next = b[at];
      const size_t len = b[at + 1];
      if (ext == 1)
        p.sack.assign(b.begin() + static_cast<long>(at + 2), b.begin() + static_cast<long>(at + 2 + len));
      at += 2 + len;
      ext = next;
    }
    p.payload.assign(b.begin() + static_cast<long>(at), b.end());
    p.parsed = true;
    return p;
  }

  // The mask as BEP 29 reads it: bit k of byte j is ack + 2 + 8 j + k.
  std::vector<uint16_t> Sacked() const {
    std::vector<uint16_t> seqs;
    for (size_t j = 0; j < sack.size(); ++j)
      for (int k = 0; k < 8; ++k)
        if (sack[j] & (1 << k))
          seqs.push_back(static_cast<uint16_t>(ack + 2 + 8 * j + k));
    return seqs;
  }
};

// A mask naming these sequence numbers above ack (4-byte multiple).
inline std::vector<uint8_t> MaskOf(uint16_t ack, const std::vector<uint16_t>& seqs) {
  std::vector<uint8_t> mask(4, 0);
  for (uint16_t s : seqs) {
    const size_t bit = static_cast<uint16_t>(s - ack - 2);
    if (bit / 8 >= mask.size())
      mask.resize((bit / 8 / 4 + 1) * 4, 0);
    mask[bit / 8] = static_cast<uint8_t>(mask[bit / 8] | 1 << (bit % 8));
  }
  return mask;
}

struct Sent {
  uint32_t atMs;
  Packet packet;
};

class FakeLink : public BT::uTPLink {
 public:
  FakeLink(std::vector<Sent>* sent, const uint64_t* nowUs, uint16_t recvId)
      : sent_(sent), now_(nowUs), recv_(recvId) {}
  int Send(const uint8_t* data, uint32_t length, SendCompletion completion, void* user) override {
    if (refuse)
      return -1;
    sent_->push_back(Sent{static_cast<uint32_t>(*now_ / 1000), Packet::Parse(std::vector<uint8_t>(data, data + length))});
    completion(user, 0);
    return 0;
  }
  void Close() override { closed = true; }
  void SetEvent(Event* e) override { event = e; }
  uint16_t RecvId() const override { return recv_; }
  uint16_t SendId() const override { return static_cast<uint16_t>(recv_ + 1); }
  // batching: the packets delivered are one of the endpoint's batches (its end comes
  // when the test calls EndBatch).
  bool AtBatchEnd() override {
    if (batching)
      batchEndAsked = true;
    return batching;
  }
  void EndBatch() {
    const bool asked = batchEndAsked;
    batchEndAsked = false;
    if (asked && event != nullptr)
      event->OnBatchEnd();
  }

  Event* event = nullptr;
  bool closed = false;
  bool refuse = false;
  bool batching = false;
  bool batchEndAsked = false;

 private:
  std::vector<Sent>* sent_;
  const uint64_t* now_;
  uint16_t recv_;
};

// One socket under test and the script's side of its link.
class Harness : public BT::uTPSocket::Event {
 public:
  static constexpr uint16_t kRecvId = 0x1234;

  // with_socket false: no socket of the harness's own; a connection makes one through
  // Creator() and the harness plays its peer.
  explicit Harness(bool with_socket = true) {
    BT::SetuTPClock(&Harness::Now, this);
    if (with_socket)
      socket_ = new BT::uTPSocket(&Harness::MakeLink, this, BT::SocketAddress::IPv4(0x0100007f, 0x1a0b), this);
  }
  static BT::uTPLink* Creator(void* self, const BT::SocketAddress& peer) { return MakeLink(self, peer); }
  // The socket the peer talks to: the harness's own or the one a connection made.
  void Attach(BT::uTPSocket* s) { attached_ = s; }
  ~Harness() {
    if (socket_ != nullptr) {
      socket_->Close();
      socket_->Release();
    }
    BT::SetuTPClock(nullptr, nullptr);
  }

  BT::uTPSocket* socket() { return socket_; }
  FakeLink* link() { return link_.get(); }
  std::vector<Sent>& sent() { return sent_; }
  std::vector<std::string>& events() { return events_; }
  std::string received;
  uint16_t peerSeq = 1000;  // the script's next sequence number

  uint32_t NowMs() const { return static_cast<uint32_t>(now_us_ / 1000); }
  void Advance(uint32_t ms) { now_us_ += uint64_t{ms} * 1000; }
  // The endpoint's clocks, as often as they would fire over ms.
  void Run(uint32_t ms) {
    for (uint32_t t = 0; t < ms; t += 60) {
      Advance(60);
      Tick();
      slow_ += 60;
      if (slow_ >= 2000) {
        slow_ = 0;
        SlowTick();
      }
    }
  }
  void Tick() {
    if (link_ && !link_->closed)
      link_->event->OnClockTick(NowMs());
  }
  void SlowTick() {
    if (link_ && !link_->closed)
      link_->event->OnLowFrequencyClockTick(NowMs());
  }

  // Opens the socket and answers its SYN; afterwards the socket is connected (false
  // when it is not).
  bool Connect(uint32_t rttMs = 0) {
    if (socket_->Open() != 0)
      return false;
    Advance(rttMs);
    return AnswerSyn();
  }
  // Answers the SYN the socket sent last.
  bool AnswerSyn(uint32_t timestampDiff = 0) {
    if (sent_.empty() || sent_.back().packet.type != kSyn)
      return false;
    const Packet syn = sent_.back().packet;
    Packet ack;
    ack.type = kState;
    ack.connection = kRecvId;
    ack.seq = peerSeq;
    ack.ack = syn.seq;
    ack.timestampDiff = timestampDiff;
    Deliver(ack);
    sent_.clear();
    BT::uTPSocket* s = attached_ != nullptr ? attached_ : socket_;
    return s != nullptr && s->GetState() == BT::uTPSocket::kConnected;
  }
  // The script's packet to the socket; the socket's reply goes into sent().
  void Deliver(Packet p) {
    if (p.timestamp == 0)
      p.timestamp = static_cast<uint32_t>(now_us_);
    DeliverBytes(p.Bytes());
  }
  void DeliverBytes(const std::vector<uint8_t>& bytes) {
    auto* record = new BT::uTPIncomingPacket{};
    auto* data = new uint8_t[bytes.size() ? bytes.size() : 1];
    if (!bytes.empty())
      std::memcpy(data, bytes.data(), bytes.size());
    record->refs = 1;
    record->length = static_cast<uint16_t>(bytes.size());
    record->data = data;
    record->release = [](BT::uTPIncomingPacket* r) {
      delete[] r->data;
      delete r;
    };
    if (link_ && !link_->closed)
      link_->event->OnRecvPackage(record);
    record->Release();
  }
  // A DATA packet of the script with the next sequence number.
  Packet Data(const std::string& payload) {
    Packet p;
    p.type = kData;
    p.connection = kRecvId;
    p.seq = peerSeq++;
    BT::uTPSocket* s = attached_ != nullptr ? attached_ : socket_;
    p.ack = static_cast<uint16_t>(s->NextSequence() - 1);
    p.payload.assign(payload.begin(), payload.end());
    return p;
  }
  // The script's acknowledgement of the socket's packets.
  Packet Ack(uint16_t ack, const std::vector<uint16_t>& sacked = {}) {
    Packet p;
    p.type = kState;
    p.connection = kRecvId;
    p.seq = peerSeq;
    p.ack = ack;
    if (!sacked.empty())
      p.sack = MaskOf(ack, sacked);
    return p;
  }
  // Hands the socket data packets of the given sizes (the owner's part).
  void SendData(int count, uint32_t size = BT::uTPSocket::kMss) {
    for (int i = 0; i < count; ++i) {
      auto* p = socket_->CreateOutGoingPacket(kData, 0, socket_->SendConnectionId(), size);
      std::memset(p->Payload(), 'a' + i % 26, size);
      socket_->SendOutgoingPacket(p);
    }
  }
  std::vector<Packet> SentOfType(uint8_t type) const {
    std::vector<Packet> out;
    for (const Sent& s : sent_)
      if (s.packet.type == type)
        out.push_back(s.packet);
    return out;
  }

  // uTPSocket::Event.
  void OnConnected(BT::uTPSocket*) override { events_.push_back("connected"); }
  void OnIOTiming(BT::uTPSocket* s) override {
    const uint8_t* data = nullptr;
    uint32_t length = 0;
    while (BT::uTPIncomingPacket* p = s->Read(&data, &length)) {
      received.append(reinterpret_cast<const char*>(data), length);
      p->Release();
    }
  }
  void OnShutdownSend(BT::uTPSocket*) override {}
  void OnRemoteShutdown(BT::uTPSocket*) override { events_.push_back("remote_shutdown"); }
  void OnBreak(BT::uTPSocket*, int32_t code) override { events_.push_back("break " + std::to_string(code)); }

 private:
  static uint64_t Now(void* self) { return static_cast<Harness*>(self)->now_us_; }
  static BT::uTPLink* MakeLink(void* self, const BT::SocketAddress&) {
    auto* h = static_cast<Harness*>(self);
    h->link_ = std::make_unique<FakeLink>(&h->sent_, &h->now_us_, kRecvId);
    return h->link_.get();
  }

  uint64_t now_us_ = 5000000000ull;
  uint32_t slow_ = 0;
  std::vector<Sent> sent_;
  std::unique_ptr<FakeLink> link_;
  BT::uTPSocket* socket_ = nullptr;
  BT::uTPSocket* attached_ = nullptr;
  std::vector<std::string> events_;
};

}  // namespace utp_script

// RecordingPipe: the tests' stand-in for the BitTorrent input pipe on a peer session.
// It records every session event and, unless told otherwise, does what the pipe does
// with one: handshake on connect, interested on the peer's first announcement,
// requests of its assigned ranges while unchoked (topped up after each block), and on
// a choke CancelAllRequest with the outstanding blocks put back in front. Runs on the
// session's thread; tests read it there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/bt/Velmoraz.h"
#include "engine/bt/wire/BTPipeSession.h"

namespace wire_test {

// The module's face toward sessions, for tests: fixed peer id and reserved bytes,
// counted hooks.
struct RecordingModule : BT::BTProtocolContext {
  static constexpr uint8_t kPeerId[21] = "-FW0100-abcdefghijkl";
  static constexpr uint8_t kReserved[8] = {0, 0, 0, 0, 0, 0x10, 0, 0x01};
  int interested = 0;
  int notInterested = 0;
  std::vector<uint16_t> ports;
  const uint8_t* GetPeerId() override { return kPeerId; }
  const uint8_t* GetReservedBytes() override { return kReserved; }
  void OnPeerInterested(BT::BTPipeSession*) override { ++interested; }
  void OnPeerNotInterested(BT::BTPipeSession*) override { ++notInterested; }
  void OnPort(BT::BTPipeSession*, uint16_t port) override { ports.push_back(port); }
};

class RecordingPipe : public BT::BTInputPipeEvent {
 public:
  BT::BTPipeSession* session = nullptr;

  bool handshakeOnConnect = true;
  bool interestOnAnnounce = true;
  bool requestOnUnchoke = true;
  bool cancelOnChoke = true;

  // Ranges not yet requested, in order.
  std::vector<range> pending;
  // One line per event.
  std::vector<std::string> events;
  int32_t connectResult = -1;
  bool broken = false;
  int32_t breakCode = 0;
  std::vector<range> bitfieldRanges;
  std::vector<range> haves;
  std::vector<BT::ExtHandShakeCase> extInfos;
  std::vector<std::vector<BT::ExtensionPexNode>> pexLists;
  // The received bytes at their torrent positions (sized by Expect), each slice's range.
  std::vector<uint8_t> content;
  std::vector<range> slices;
  uint64_t receivedBytes = 0;
  // Bytes of slices that lay outside content.
  uint64_t outside = 0;
  // The most requests seen outstanding after a RequestDataRanges.
  uint32_t maxOutstanding = 0;
  // RequestDataRanges results, in order.
  std::vector<BT::BTPipeSession::RequestProgress> progress;
  // The requests outstanding when the last choke came (those CancelAllRequest cancelled).
  std::vector<BT::Request> cancelledAtChoke;
  int chokes = 0;
  int unchokes = 0;
  bool interested = false;

  void Expect(uint64_t total) { content.assign(total, 0); }
  void Assign(const range& r) { pending.push_back(r); }
  uint64_t PendingBytes() const {
    uint64_t n = 0;
    for (const range& r : pending)
      n += r.length;
    return n;
  }

  // Asks for what is pending while unchoked.
  void Pump() {
    if (session == nullptr || !requestOnUnchoke || session->IsPeerChoking() || session->IsClosed() ||
        pending.empty())
      return;
    const BT::BTPipeSession::RequestProgress p = session->RequestDataRanges(pending);
    progress.push_back(p);
    pending.erase(pending.begin(), pending.begin() + std::min<size_t>(p.wholeRanges, pending.size()));
    if (p.partBytes > 0 && !pending.empty()) {
      pending.front().pos += p.partBytes;
      if (pending.front().length != range::nlength)
        pending.front().length -= p.partBytes;
    }
    maxOutstanding = std::max(maxOutstanding, session->OutstandingCount());
  }

  void OnConnect(int32_t result) override {
    events.push_back("connect " + std::to_string(result));
    connectResult = result;
    if (result == 0 && handshakeOnConnect && session != nullptr)
      session->Handshake();
  }
  void OnPeerHandshake() override { events.push_back("handshake"); }
  void OnPeerResponseData(const uint8_t* data, const range& r) override {
    slices.push_back(r);
    receivedBytes += r.length;
    if (r.pos <= content.size() && r.length <= content.size() - r.pos)
      std::copy(data, data + r.length, content.begin() + static_cast<std::ptrdiff_t>(r.pos));
    else
      outside += r.length;
    Pump();
  }
  void OnPeerNotifyRanges(const std::vector<range>& ranges) override {
    events.push_back("bitfield " + std::to_string(ranges.size()));
    bitfieldRanges = ranges;
    Announce();
  }
  void OnPeerNotifyRange(const range& r) override {
    events.push_back("have " + std::to_string(r.pos) + "+" + std::to_string(r.length));
    haves.push_back(r);
    Announce();
  }
  void OnPeerChoke() override {
    events.push_back("choke");
    ++chokes;
    if (!cancelOnChoke || session == nullptr)
      return;
    const std::vector<BT::Request> out = session->Outstanding();
    cancelledAtChoke = out;
    session->CancelAllRequest();
    const uint64_t pieceLength = session->GetTorrent()->getPieceLength();
    std::vector<range> back;
    for (const BT::Request& q : out)
      back.push_back(BT::RequestToRange(q, pieceLength));
    pending.insert(pending.begin(), back.begin(), back.end());
  }
  void OnPeerUnchoke() override {
    events.push_back("unchoke");
    ++unchokes;
    Pump();
  }
  void OnBreak(int32_t error) override {
    events.push_back("break " + std::to_string(error));
    broken = true;
    breakCode = error;
  }
  void OnRecvExtInfo(const BT::ExtHandShakeCase& info) override {
    events.push_back("ext reqq " + std::to_string(info.reqq));
    extInfos.push_back(info);
  }
  void OnRecvPEXInfo(const BT::PexNodeList& nodes) override {
    events.push_back("pex " + std::to_string(nodes.size()));
    pexLists.emplace_back(nodes.begin(), nodes.end());
  }

 private:
  void Announce() {
    if (interestOnAnnounce && !interested && session != nullptr) {
      interested = true;
      session->SendInterested();
    }
    if (session != nullptr && !session->IsPeerChoking())
      Pump();
  }
};

}  // namespace wire_test

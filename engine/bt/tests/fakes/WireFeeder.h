// WireFeeder: the driver a peer session puts around MessagePump, for tests, the fuzz
// target and the test download driver: feeds the handshake, reads each message's
// 4-byte big-endian length itself and feeds the message. WireLog: a MessageReceiver
// that writes every call as one line of text, with the slices of a payload joined, so
// that two cuts of one stream can be compared.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/bt/wire/MessagePump.h"

namespace wire_test {

class WireFeeder {
 public:
  explicit WireFeeder(BT::MessagePump& pump) : pump_(pump) {}

  // Feeds the bytes; false once the pump refused the stream (then for good).
  bool Feed(const uint8_t* data, size_t count) {
    while (count > 0 && !violated_) {
      uint32_t used = 0;
      if (handshake_) {
        used = pump_.PushHandShake(data, static_cast<uint32_t>(count));
        if (!pump_.HasStage())
          handshake_ = false;
      } else if (!pump_.HasStage()) {
        length_[held_++] = *data;
        used = 1;
        if (held_ == 4) {
          held_ = 0;
          pump_.SetMsgLength((uint32_t{length_[0]} << 24) | (uint32_t{length_[1]} << 16) |
                             (uint32_t{length_[2]} << 8) | length_[3]);
        }
      } else {
        used = pump_.PushData(data, static_cast<uint32_t>(count));
      }
      if (used == 0 || used > count) {
        violated_ = true;
        return false;
      }
      data += used;
      count -= used;
    }
    return !violated_;
  }
  // Between messages (the handshake done, no length half read, no message open).
  bool AtBoundary() const { return !violated_ && !handshake_ && held_ == 0 && !pump_.HasStage(); }
  bool violated() const { return violated_; }

 private:
  BT::MessagePump& pump_;
  bool handshake_ = true;
  bool violated_ = false;
  uint8_t length_[4] = {};
  int held_ = 0;
};

class WireLog : public BT::MessageReceiver {
 public:
  std::vector<std::string> lines;
  // Slices seen that did not continue their payload where the last one ended.
  int bad_slices = 0;

  static std::string Hex(const uint8_t* p, uint32_t n) {
    std::string s;
    char b[3];
    for (uint32_t i = 0; i < n; ++i) {
      std::snprintf(b, sizeof(b), "%02x", p[i]);
      s += b;
    }
    return s;
  }

  void OnHandShakeInfoHash(const uint8_t* reserved, const uint8_t* infoHash) override {
    Add("hash " + Hex(reserved, 8) + " " + Hex(infoHash, 20));
  }
  void OnHandShakePeerID(const uint8_t* peerId) override { Add("peer " + Hex(peerId, 20)); }
  void OnChoke() override { Add("choke"); }
  void OnUnchoke() override { Add("unchoke"); }
  void OnInterested() override { Add("interested"); }
  void OnNotInterested() override { Add("not_interested"); }
  void OnHave(uint32_t index) override { Add("have " + std::to_string(index)); }
  void OnBitField(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) override {
    Slice("bitfield", total, offset, data, count);
  }
  void OnRequest(const BT::Request& r) override { Add("request " + Req(r)); }
  void OnPieceData(const BT::Request& block, uint32_t offset, const uint8_t* data, uint32_t count) override {
    Slice("piece " + Req(block), block.length, offset, data, count);
  }
  void OnCancel(const BT::Request& r) override { Add("cancel " + Req(r)); }
  void OnPort(uint16_t port) override { Add("port " + std::to_string(port)); }
  void OnKeepAlive() override { Add("keepalive"); }
  void OnExtensionMsg(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) override {
    Slice("extended", total, offset, data, count);
  }
  void OnUnkownMsg(uint8_t id, uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) override {
    Slice("unknown " + std::to_string(id), total, offset, data, count);
  }

 private:
  static std::string Req(const BT::Request& r) {
    return std::to_string(r.index) + "/" + std::to_string(r.begin) + "/" + std::to_string(r.length);
  }
  void Add(const std::string& line) { lines.push_back(line); }
  // A payload's slices join into one line "<what> <total>: <hex>".
  void Slice(const std::string& what, uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count) {
    const std::string head = what + " " + std::to_string(total) + ":";
    if (offset == 0) {
      lines.push_back(head);
      done_ = 0;
    } else if (lines.empty() || lines.back().compare(0, head.size(), head) != 0 || offset != done_) {
      ++bad_slices;
      lines.push_back(head);
    }
    if (count > 0 && data == nullptr)
      ++bad_slices;
    lines.back() += Hex(data, count);
    done_ = offset + count;
    if (done_ > total)
      ++bad_slices;
  }
  uint32_t done_ = 0;
};

// Message bytes: the 4-byte length, the id and the body.
inline std::vector<uint8_t> Message(uint8_t id, const std::vector<uint8_t>& body) {
  const uint32_t length = static_cast<uint32_t>(body.size() + 1);
  std::vector<uint8_t> m = {static_cast<uint8_t>(length >> 24), static_cast<uint8_t>(length >> 16),
                            static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), id};
  m.insert(m.end(), body.begin(), body.end());
  return m;
}

inline void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v >> 24));
  out.push_back(static_cast<uint8_t>(v >> 16));
  out.push_back(static_cast<uint8_t>(v >> 8));
  out.push_back(static_cast<uint8_t>(v));
}

// A handshake with these reserved bytes, info hash and peer id (8, 20 and 20 bytes).
inline std::vector<uint8_t> Handshake(const uint8_t* reserved, const uint8_t* infoHash, const uint8_t* peerId) {
  static const char kProtocol[] = "\x13" "BitTorrent protocol";
  std::vector<uint8_t> h(kProtocol, kProtocol + 20);
  h.insert(h.end(), reserved, reserved + 8);
  h.insert(h.end(), infoHash, infoHash + 20);
  h.insert(h.end(), peerId, peerId + 20);
  return h;
}

}  // namespace wire_test

// HostilePeer: the test side of hostile_peer.py, a scripted BitTorrent peer of our
// own (BEP 3, 10, 11, 9) that listens on loopback, plays the script its switches give
// (an honest seed without any) and records what it received. The torrent's content
// is generated (HostilePeer::Byte); HostileTorrent makes a matching single-file
// torrent for a Velmoraz.
#pragma once

#include <json/json.h>

#include <cstdint>
#include <string>
#include <vector>

#include "LtPeer.h"

class HostilePeer {
 public:
  // Byte i of the content every hostile peer serves.
  static uint8_t Byte(uint64_t i) { return static_cast<uint8_t>((i * 2654435761ull) >> 13); }
  static std::vector<uint8_t> Content(uint64_t begin, uint64_t length) {
    std::vector<uint8_t> out(length);
    for (uint64_t k = 0; k < length; ++k)
      out[k] = Byte(begin + k);
    return out;
  }

  HostilePeer() : m_child(FW_HOSTILE_PEER) {}

  // Listens for the torrent with these switches; the port, 0 when it failed (error
  // then holds why).
  uint16_t Start(const std::string& infoHashHex, uint64_t total, uint64_t pieceLength,
                 const Json::Value& switches = Json::Value(Json::objectValue)) {
    Json::Value req;
    req["cmd"] = "start";
    req["info_hash"] = infoHashHex;
    req["total"] = static_cast<Json::UInt64>(total);
    req["piece_length"] = static_cast<Json::UInt64>(pieceLength);
    req["switches"] = switches;
    Json::Value a = m_child.Request(req);
    if (!a["ok"].asBool()) {
      error = a["error"].asString();
      return 0;
    }
    return static_cast<uint16_t>(a["port"].asUInt());
  }
  // What each connection received (see hostile_peer.py).
  Json::Value Record() { return Command("record"); }
  // The latest connection's record (null when there is none).
  Json::Value Latest() {
    Json::Value r = Record();
    const Json::Value& c = r["connections"];
    return c.size() > 0 ? c[c.size() - 1] : Json::Value();
  }
  // Waits (bounded at timeout seconds) until the latest connection received count
  // messages of type ("closed": until we closed it; "ext_handshake").
  bool Wait(const std::string& type, int count = 1, int timeout = 60) {
    Json::Value req;
    req["cmd"] = "wait";
    req["type"] = type;
    req["count"] = count;
    req["timeout"] = timeout;
    return m_child.Request(req)["ok"].asBool();
  }
  bool Send(Json::Value req) {
    req["cmd"] = "send";
    return m_child.Request(req)["ok"].asBool();
  }
  bool Serve(bool on) {
    Json::Value req;
    req["cmd"] = "serve";
    req["on"] = on;
    return m_child.Request(req)["ok"].asBool();
  }
  // The messages of one type the latest connection received.
  std::vector<Json::Value> Messages(const std::string& type) {
    std::vector<Json::Value> out;
    const Json::Value latest = Latest();
    for (const Json::Value& m : latest["messages"])
      if (m["type"].asString() == type)
        out.push_back(m);
    return out;
  }

  std::string error;

 private:
  Json::Value Command(const char* cmd) {
    Json::Value req;
    req["cmd"] = cmd;
    return m_child.Request(req);
  }
  LtPeer m_child;
};

// A single-file torrent of total bytes in pieces of pieceLength (piece hashes zero:
// the session does not check them).
inline std::string HostileTorrent(uint64_t total, uint64_t pieceLength) {
  const uint64_t pieces = (total + pieceLength - 1) / pieceLength;
  std::string info = "d6:lengthi" + std::to_string(total) + "e4:name1:f12:piece lengthi" +
                     std::to_string(pieceLength) + "e6:pieces" + std::to_string(pieces * 20) + ":" +
                     std::string(pieces * 20, '\0') + "e";
  return "d4:info" + info + "e";
}

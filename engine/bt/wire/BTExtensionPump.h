// BTExtensionPump: the extension protocol (BEP 10) of one peer session. It builds the
// session's extended handshake, puts incoming extended messages (id 20) together from
// the slices the message pump delivers, decodes the peer's extended handshake and
// hands peer-exchange messages to BTPEXExtension. Results go to the session's
// IBTExtensionPumpListener face. Download thread.
//
// Extended messages above kMaxKeptMessage bytes are dropped slice by slice (the
// session ends one above 1 MiB itself); an empty one is ignored. Peer exchange is
// taken at most once per kPexIntervalMs from a peer; messages between are dropped.
#pragma once

#include <cstdint>
#include <functional>

#include "engine/bt/wire/BTPEXExtension.h"
#include "engine/bt/wire/ExtHandShakeCase.h"
#include "engine/bt/wire/ExtensionPexNode.h"

namespace BT {

class IBTExtensionPumpListener {
 public:
  // The peer's extended handshake as the pump now knows it.
  virtual void OnRecvExtInfo(const ExtHandShakeCase& info) = 0;
  // A non-empty list of peers from one peer-exchange message; valid during the call.
  virtual void OnRecvPEXInfo(const PexNodeList& nodes) = 0;

 protected:
  ~IBTExtensionPumpListener() = default;
};

class BTExtensionPump {
 public:
  static constexpr uint32_t kMaxKeptMessage = 16384;
  // The ut_pex id this side advertises, and so the id the peer sends its PEX with.
  static constexpr uint8_t kOwnPexId = 1;
  static constexpr uint64_t kPexIntervalMs = 60000;

  explicit BTExtensionPump(IBTExtensionPumpListener* listener);
  ~BTExtensionPump();
  BTExtensionPump(const BTExtensionPump&) = delete;
  BTExtensionPump& operator=(const BTExtensionPump&) = delete;

  // The extended message's payload for a handshake: the extended id 0 and the bencoded
  // dictionary. *buffer is allocated with new[]; the caller frees it with delete[].
  // False without memory.
  static bool MakeHandShakePackage(const ExtHandShakeCase& info, uint8_t** buffer, uint32_t* length);

  // One slice of an extended message: total is the message's size (the extended id
  // byte included), offset where the slice starts in it.
  void HandleExtMsg(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count);

  // The peer's handshake as last decoded (all zero before one arrived).
  const ExtHandShakeCase& PeerCase() const { return m_peer; }

  // For tests: the monotonic clock in ms (default wyr_monotonic_ms) and the interval.
  void SetClock(std::function<uint64_t()> now) { m_now = std::move(now); }
  void SetPexInterval(uint64_t ms) { m_pexInterval = ms; }
  // Peer-exchange messages dropped for coming too soon.
  uint32_t PexThrottled() const { return m_pexThrottled; }

 private:
  void OnRcevExtMsgSlices(uint32_t total, uint32_t offset, const uint8_t* data, uint32_t count);
  void Dispatch(const uint8_t* message, uint32_t size);
  void HandShakeMsg(const uint8_t* data, uint32_t length);
  void HandPEXMsg(const uint8_t* data, uint32_t length);
  void FreeBuffer();

  IBTExtensionPumpListener* m_listener;
  uint8_t* m_buffer = nullptr;   // the message being put together
  uint32_t m_collected = 0;
  uint32_t m_bufferSize = 0;
  ExtHandShakeCase m_peer;
  BTPEXExtension m_pex;
  std::function<uint64_t()> m_now;
  uint64_t m_pexInterval = kPexIntervalMs;
  bool m_pexTaken = false;       // a PEX message was taken, at m_lastPex
  uint64_t m_lastPex = 0;
  uint32_t m_pexThrottled = 0;
};

}  // namespace BT

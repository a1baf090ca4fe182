/*
 * Turns raw response datagrams into records through one bounded Reader, whose first error sticks,
 * so an extractor can read a run of fields and test for failure once at the end of it. Each
 * extractor resets its record and then reads in wire order, because every read moves the same
 * cursor. A wrong peer-id length comes back as false from PeerId or Sn, while a short read shows
 * only in rc(), so their callers look at both.
 */
#include "engine/ptl/ptl_cmd/PtlNewCmdExtractor.h"

#include <cstring>

#include "engine/ptl/proto/VodNewByteBuffer.h"
#include "runtime/net/wyr_peer_addr.h"

namespace ptl {

namespace {

// Reads fields in order from a private copy of the cursor; the first failing read's
// code sticks and later reads are skipped.
constexpr char kEmpty[1] = {0};

// Borrows the datagram, so the caller's buffer must outlive the reader. The cursor and the count
// of bytes left always move together.
class Reader {
 public:
  // A missing datagram reads as an empty one.
  Reader(const char* data, uint32_t length)
      : m_cursor(const_cast<char*>(data != nullptr ? data : kEmpty)),
        m_left(data != nullptr ? static_cast<int32_t>(length) : 0) {}
  // Once an earlier read has failed this returns 0, so a 0 means nothing until rc() has been
  // checked. U16 and U32 behave the same way.
  uint8_t U8() {
    int8_t v = 0;
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_get_int8(&m_cursor, &m_left, &v);
    return static_cast<uint8_t>(v);
  }
  uint16_t U16() {
    int16_t v = 0;
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_get_int16_from_lt(&m_cursor, &m_left, &v);
    return static_cast<uint16_t>(v);
  }
  uint32_t U32() {
    int32_t v = 0;
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_get_int32_from_lt(&m_cursor, &m_left, &v);
    return static_cast<uint32_t>(v);
  }
  void Bytes(void* out, uint32_t n) {
    if (m_rc == 0)
      m_rc = VodNewByteBuffer_get_bytes(&m_cursor, &m_left, static_cast<char*>(out), static_cast<int32_t>(n));
  }
  // Copies the four bytes as they lie on the wire, which keeps the address in network order; U32
  // would pass them through its integer conversion.
  uint32_t Ip() {
    uint32_t ip = 0;
    Bytes(&ip, 4);
    return ip;
  }
  // False for a count other than 16 (the caller drops the response).
  bool PeerId(PTL_PEER_ID* out) {
    out->length = U32();
    if (m_rc != 0)
      return true;  // the short read decides
    if (out->length != kPtlPeerIdLength)
      return false;
    Bytes(out->id, kPtlPeerIdLength);
    return true;
  }
  // One entry takes 26 bytes: 4 for the id length, 16 for the id, 4 for the address and 2 for the
  // port. True does not prove that the entry was read whole.
  bool Sn(PTL_SN_ENTRY* out) {
    if (!PeerId(&out->peer_id))
      return false;
    out->ip = Ip();
    out->port = U16();
    return true;
  }
  void Skip(uint32_t n) {
    if (m_rc != 0)
      return;
    // Compared in 64 bits, so a count above the int32_t range cannot turn negative and pass.
    if (static_cast<int64_t>(n) > m_left) {
      m_rc = 111039;
      return;
    }
    m_cursor += n;
    m_left -= static_cast<int32_t>(n);
  }
  int32_t rc() const { return m_rc; }
  int32_t left() const { return m_left; }

 private:
  char* m_cursor;
  int32_t m_left;
  int32_t m_rc = 0;
};

}  // namespace

int32_t PtlNewSuperNodeCmdExtractor_extract_get_mysn_resp_cmd(const char* data, uint32_t length,
                                                               GET_MYSN_RESP_CMD* out) {
  *out = GET_MYSN_RESP_CMD{};
  Reader r(data, length);
  out->version = r.U32();
  out->cmd = r.U8();
  out->result = r.U8();
  out->reserved = r.U16();
  out->count = r.U32();
  if (r.rc() != 0)
    return kPtlErrBadResp;
  // The count is believed only as far as the bytes that remain can hold its entries.
  if (static_cast<uint64_t>(out->count) * kPtlSnEntrySize > static_cast<uint64_t>(r.left()))
    return kPtlErrBadResp;
  out->entries.reserve(out->count);
  for (uint32_t i = 0; i < out->count; ++i) {
    PTL_SN_ENTRY entry;
    if (!r.Sn(&entry) || r.rc() != 0) {
      out->entries.clear();
      return kPtlErrBadResp;
    }
    // An entry left out here is not an error, so entries may hold fewer items than count says.
    if (wyr_peer_address_allowed(entry.ip, entry.port))
      out->entries.push_back(entry);
  }
  // The trailer is optional: with fewer than 4 bytes left it keeps its reset value and the
  // response still succeeds.
  if (out->version >= kPtlTrailerVersion && r.left() >= 4)
    out->trailer = r.U32();
  return 0;
}

int32_t PtlNewSuperNodeCmdExtractor_extract_ping_sn_resp_cmd(const char* data, uint32_t length,
                                                              PING_SN_RESP_CMD* out) {
  *out = PING_SN_RESP_CMD{};
  Reader r(data, length);
  out->version = r.U32();
  out->cmd = r.U8();
  if (!r.PeerId(&out->sn_id))
    return kPtlErrBadResp;
  out->value = r.U32();
  return r.rc() == 0 ? 0 : kPtlErrBadResp;
}

int32_t PtlNewSuperNodeCmdExtractor_extract_sn2nn_logout_cmd(const char* data, uint32_t length,
                                                              SN2NN_LOGOUT_CMD* out) {
  *out = SN2NN_LOGOUT_CMD{};
  Reader r(data, length);
  out->version = r.U32();
  out->cmd = r.U8();
  if (!r.PeerId(&out->sn_id))
    return kPtlErrBadResp;
  return r.rc() == 0 ? 0 : kPtlErrBadResp;
}

int32_t PtlNewPingServerCmdExtractor_extract_ping_resp_cmd(const char* data, uint32_t length, PING_RESP_CMD* out) {
  *out = PING_RESP_CMD{};
  // rc() is not consulted here, so fields that a short datagram does not reach come out as 0.
  Reader r(data, length);
  out->version = r.U32();
  out->cmd = r.U8();
  out->value = r.U32();
  return 0;
}

int32_t PtlNewNatServerCmdExtractor_extract_get_peersn_resp_cmd(const char* data, uint32_t length,
                                                                 GET_PEERSN_RESP_CMD* out) {
  *out = GET_PEERSN_RESP_CMD{};
  Reader r(data, length);
  out->version = r.U32();
  out->cmd = r.U8();
  out->result = r.U8();
  out->count = r.U32();
  if (r.rc() != 0)
    return r.rc();
  if (out->count > 0) {
    // The entries must fit before any is read or skipped.
    if (static_cast<uint64_t>(out->count) * kPtlSnEntrySize > static_cast<uint64_t>(r.left()))
      return 111039;
    if (!r.Sn(&out->first))
      return kPtlErrBadResp;
    // Only the first entry is kept; the others are stepped over to reach the asked-for id. The
    // product cannot wrap, as the check above bounded the size of all entries by the bytes left.
    r.Skip((out->count - 1) * kPtlSnEntrySize);
    if (r.rc() != 0)
      return r.rc();
  }
  if (!r.PeerId(&out->asked_id))
    return kPtlErrBadResp;
  // PeerId returns true on a short read, so this test is what catches an id that was cut off.
  if (r.rc() != 0)
    return r.rc();
  out->reserved = r.U32();
  if (r.rc() != 0)
    return kPtlErrPeerSnRespShort;
  // A single leftover byte counts as a started field: with 1 to 3 bytes left U32 fails and the
  // response is refused, with none left the strategy keeps its reset value.
  if (out->version >= kPtlTrailerVersion && r.left() >= 1) {
    const uint32_t strategy = r.U32();
    if (r.rc() != 0) {
      out->strategy = -1;
      return kPtlErrPeerSnRespShort;
    }
    out->strategy = static_cast<int32_t>(strategy);
  }
  return 0;
}

}  // namespace ptl

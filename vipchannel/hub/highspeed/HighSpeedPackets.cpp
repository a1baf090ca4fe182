#include "vipchannel/hub/highspeed/HighSpeedPackets.h"

#include <cstring>

#include "vipchannel/hub/base/offline_string_utils.h"

namespace {

std::string ref_text(const char* data, uint32_t length) {
  return data != nullptr ? std::string(data, length) : std::string();
}

std::string array_text(const char* data, size_t capacity) { return std::string(data, strnlen(data, capacity)); }

// The text up to its first zero byte, as a formatted "%s" takes it.
std::string c_text(const std::string& s) { return s.substr(0, strnlen(s.c_str(), s.size())); }

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

uint32_t text_len(const std::string& s) { return static_cast<uint32_t>(s.size()); }

// A text of the reply copied into a field of capacity bytes (at most capacity - 1
// bytes and a zero).
void copy_capped(const std::string& text, char* dst, size_t capacity) {
  const size_t n = text.size() < capacity - 1 ? text.size() : capacity - 1;
  std::memset(dst, 0, capacity);
  std::memcpy(dst, text.data(), n);
}

}  // namespace

std::string HighSpeedIdBytes(const char* text, uint32_t length) {
  if (text == nullptr)
    return std::string();
  if (length != 40)
    return std::string(text, length);
  std::string bytes;
  bytes.reserve(20);
  for (uint32_t i = 0; i < 40; i += 2) {
    const int hi = hex_value(text[i]);
    const int lo = hex_value(text[i + 1]);
    bytes.push_back(static_cast<char>(((hi < 0 ? 0 : hi) << 4) | (lo < 0 ? 0 : lo)));
  }
  return bytes;
}

BillingRequest BillingRequest::From(const TAGVipBillingTaskParam& p, const std::string& peer_id) {
  BillingRequest r;
  r.user_id = p.user_id;
  r.session = ref_text(p.session, p.session_len);
  r.peer_id = peer_id;
  r.res_type = p.res_type;
  r.billing_text1 = ref_text(p.billing_text1, p.billing_text1_len);
  r.billing_text2 = ref_text(p.billing_text2, p.billing_text2_len);
  r.gcid = ref_text(p.gcid, p.gcid_len);
  r.cid = ref_text(p.cid, p.cid_len);
  r.file_size = p.file_size;
  r.billing_number1 = p.billing_number1;
  r.billing_number2 = p.billing_number2;
  return r;
}

FluxQueryRequest FluxQueryRequest::From(const TAGVipFluxQueryParam& p, const std::string& peer_id) {
  FluxQueryRequest r;
  r.user_id = p.user_id;
  r.session = ref_text(p.session, p.session_len);
  r.peer_id = peer_id;
  r.business_flag = p.business_flag;
  return r;
}

HighSpeedRequest HighSpeedRequest::From(const TAGSpurlaneParam& p, const std::string& peer_id) {
  HighSpeedRequest r;
  r.user_id = p.user_id;
  r.peer_id = peer_id;
  r.gcid = HighSpeedIdBytes(p.gcid, p.gcid_len);
  r.cid = HighSpeedIdBytes(p.cid, p.cid_len);
  r.file_size = p.file_size;
  return r;
}

HighSpeedTryRequest HighSpeedTryRequest::From(const TAGVipTryTaskParam& p, const std::string& peer_id) {
  HighSpeedTryRequest r;
  r.user_id = p.user_id;
  r.peer_id = peer_id;
  r.current_speed = p.current_speed;
  r.bandwidth = p.bandwidth;
  r.res_type = p.res_type;
  r.url = array_text(p.url, sizeof(p.url));
  r.file_name = array_text(p.file_name, sizeof(p.file_name));
  r.gcid = array_text(p.gcid, sizeof(p.gcid));
  r.cid = array_text(p.cid, sizeof(p.cid));
  r.file_size = p.file_size;
  return r;
}

HighSpeedTryRequest HighSpeedTryRequest::From(const TAGVipTryCommitTaskParam& p, const std::string& peer_id) {
  HighSpeedTryRequest r = From(static_cast<const TAGVipTryTaskParam&>(p), peer_id);
  r.commit = true;
  r.commit_text = array_text(p.commit_text, sizeof(p.commit_text));
  return r;
}

bool BuildBillingPacket(const HubPacketHead& head, const BillingRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, head);
  const uint32_t inner = text_len(r.gcid) + text_len(r.cid) + text_len(r.billing_text1) + 34;
  const uint32_t outer = text_len(r.billing_text1) + text_len(r.billing_text2) + inner + 38;
  w.PutU64(r.user_id);
  putStr(w, r.session);
  putStr(w, r.peer_id);
  w.PutU32(1);
  w.PutU32(outer);
  putStr(w, std::string());
  putStr(w, r.billing_text1);
  w.PutU8(r.res_type);
  putStr(w, r.billing_text2);
  w.PutU64(0);
  w.PutU64(r.file_size);
  w.PutU32(1);
  w.PutU32(inner);
  putStr(w, r.gcid);
  putStr(w, r.cid);
  w.PutU64(r.file_size);
  w.PutU32(r.billing_number1);
  w.PutU64(0);
  putStr(w, r.billing_text1);
  w.PutU16(0);
  w.PutU8(0);
  w.PutU32(r.billing_number2);
  return w.ok();
}

bool BuildFluxQueryPacket(const HubPacketHead& head, const FluxQueryRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, head);
  w.PutU64(r.user_id);
  putStr(w, r.session);
  putStr(w, r.peer_id);
  w.PutU32(0);
  w.PutU32(r.business_flag);
  return w.ok();
}

bool BuildHighSpeedPacket(const HubPacketHead& head, const HighSpeedRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, head);
  w.PutU64(r.user_id);
  putStr(w, r.peer_id);
  putStr(w, std::string());
  w.PutU32(1);
  w.PutU32(text_len(r.gcid) + text_len(r.cid) + 16);
  putStr(w, r.gcid);
  putStr(w, r.cid);
  w.PutU64(r.file_size);
  return w.ok();
}

bool BuildHighSpeedTryPacket(const HubPacketHead& head, const HighSpeedTryRequest& r, HubPacketWriter& w) {
  WriteHubPacketHead(w, head);
  w.PutU64(r.user_id);
  putStr(w, std::string());
  putStr(w, r.peer_id);
  putStr(w, std::string(kTrialClientKind));
  w.PutU64(r.current_speed);
  w.PutU64(r.bandwidth);
  w.PutU32(r.res_type);
  putStr(w, r.url);
  putStr(w, r.file_name);
  putStr(w, r.gcid);
  putStr(w, r.cid);
  w.PutU64(r.file_size);
  if (r.commit)
    putStr(w, r.commit_text);
  return w.ok();
}

HubDecodeOutcome DecodeBillingReply(const std::string& plain, const std::string& gcid,
                                    HighSpeedBillingResponseInfo& info, HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  uint32_t result = 0;
  if (!c.Get(&result)) {
    info.m_error = kHubReplyMalformed;
    return HubDecodeOutcome::kFinished;
  }
  info.m_error = result;
  if (result != 0) {
    context.AddStat(kStatResourceErrCode, 30001);
    return HubDecodeOutcome::kFinished;
  }
  std::string message;
  uint64_t v1 = 0, v2 = 0, flux = 0;
  uint32_t items = 0;
  bool ok = c.GetText(&message) && c.Get(&v1) && c.Get(&v2) && c.Get(&flux);
  if (ok) {
    info.message = c_text(message);
    info.message_len = static_cast<uint32_t>(message.size());
    info.value1 = v1;
    info.value2 = v2;
    info.billed_flux = flux;
    ok = c.Get(&items);
  }
  for (uint32_t i = 0; ok && i < items; ++i) {
    uint32_t item_len = 0, subs = 0, grants = 0;
    ok = c.Get(&item_len) && c.Skip(8) && c.SkipText() && c.Get(&subs);
    for (uint32_t s = 0; ok && s < subs; ++s)
      ok = c.Skip(4 + 8 + 1 + 2) && c.SkipText();
    ok = ok && c.Get(&grants);
    for (uint32_t g = 0; ok && g < grants; ++g) {
      uint32_t grant_len = 0, max_speed = 0;
      uint64_t valid_time = 0;
      std::string public_key, access_key, cookie, checkout;
      ok = c.Get(&grant_len) && c.GetText(&public_key) && c.GetText(&access_key) && c.Get(&valid_time) &&
           c.Get(&max_speed) && c.GetText(&cookie) && c.GetText(&checkout);
      if (!ok)
        break;
      const std::string g_gcid = c_text(gcid), g_pub = c_text(public_key), g_acc = c_text(access_key);
      const std::string g_cookie = c_text(cookie), g_check = c_text(checkout);
      std::string text = "gcid=" + g_gcid + "&public_key=" + g_pub + "&access_key=" + g_acc +
                         "&valid_time=" + std::to_string(valid_time) + "&max_speed=" + std::to_string(max_speed) +
                         "&cookie=" + g_cookie + "&access_checkout=" + g_check;
      if (text.size() > 2047)
        text.resize(2047);
      info.access_text = text;
      info.access_len = static_cast<uint32_t>(text.size());
      if (g_gcid.empty() || g_pub.empty() || g_acc.empty() || g_cookie.empty() || g_check.empty() ||
          valid_time == 0 || max_speed == 0)
        context.AddStat(kStatResourceErrCode, 30002);
    }
  }
  if (!ok)
    info.m_error = kHubReplyMalformed;
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeFluxQueryReply(const std::string& plain, FluxQueryResponseInfo& info,
                                      HubDecodeContext& context) {
  (void)context;
  HubReadCursor c(plain, kHubHeadLength);
  int32_t result = 0;
  if (!c.Get(&result)) {
    info.m_error = kHubReplyMalformed;
    return HubDecodeOutcome::kFinished;
  }
  info.m_error = static_cast<uint32_t>(result);
  if (result != 0)
    return HubDecodeOutcome::kFinished;
  std::string message;
  uint64_t v1 = 0, remain = 0, v3 = 0;
  if (!(c.GetText(&message) && c.Get(&v1) && c.Get(&remain) && c.Get(&v3))) {
    info.m_error = kHubReplyMalformed;
    return HubDecodeOutcome::kFinished;
  }
  info.message = c_text(message);
  info.message_len = static_cast<uint32_t>(message.size());
  info.value1 = v1;
  info.remain_flux = remain;
  info.value3 = v3;
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeHighSpeedReply(const std::string& plain, HighSpeedResponseInfo& info,
                                      HubDecodeContext& context) {
  HubReadCursor c(plain, kHubHeadLength);
  int32_t result = 0;
  if (!(c.Skip(10) && c.Get(&result))) {
    info.m_error = static_cast<int32_t>(kHubReplyMalformed);
    return HubDecodeOutcome::kFinished;
  }
  info.m_error = result;
  if (result == 500 && context.RetryQuery())
    return HubDecodeOutcome::kRequeried;
  if (result != 0) {
    context.AddStat(kStatResourceErrCode, 20001);
    return HubDecodeOutcome::kFinished;
  }
  auto malformed = [&info]() {
    info.m_error = static_cast<int32_t>(kHubReplyMalformed);
    return HubDecodeOutcome::kFinished;
  };
  uint32_t peers = 0;
  if (!c.Get(&peers))
    return malformed();
  info.peer_count = peers;
  if (peers == 0)
    context.AddStat(kStatResourceErrCode, 20002);
  if (peers > kHighSpeedMaxPeers)
    return malformed();
  for (uint32_t i = 0; i < peers; ++i) {
    HighSpeedPeerInfo peer;
    uint32_t unread = 0;
    const char* id = nullptr;
    if (!(c.Get(&unread) && c.Get(&peer.id_len)) || peer.id_len != kHighSpeedPeerIdLength ||
        !c.Take(peer.id_len, &id))
      return malformed();
    peer.id.assign(id, peer.id_len);
    if (!(c.Get(&peer.address) && c.Get(&peer.port1) && c.Get(&peer.port2) && c.Get(&peer.values[0]) &&
          c.Get(&peer.values[1]) && c.Get(&peer.values[2]) && c.Get(&peer.values[3])))
      return malformed();
    if (peer.address == 0 || peer.port1 == 0 || peer.port2 == 0)
      context.AddStat(kStatResourceErrCode, 20003);
    info.peers.push_back(std::move(peer));
  }
  uint32_t pairs = 0;
  if (!c.Get(&pairs))
    return malformed();
  info.pair_count = pairs;
  for (uint32_t i = 0; i < pairs; ++i) {
    HighSpeedPairInfo pair;
    uint32_t unread = 0;
    const char* first = nullptr;
    const char* second = nullptr;
    if (!(c.Get(&unread) && c.Get(&pair.first_len) && c.Take(pair.first_len, &first) && c.Get(&pair.second_len) &&
          c.Take(pair.second_len, &second)))
      return malformed();
    pair.first.assign(first, pair.first_len);
    pair.second.assign(second, pair.second_len);
    info.pairs.push_back(std::move(pair));
  }
  info.last_value = 0;
  if (c.left() >= 4)
    c.Get(&info.last_value);
  return HubDecodeOutcome::kFinished;
}

HubDecodeOutcome DecodeHighSpeedTryReply(const std::string& plain, HighSpeedTryResponseInfo& info,
                                         HubDecodeContext& context) {
  (void)context;
  HubReadCursor c(plain, kHubHeadLength);
  int32_t result = 0, has_trial = 0, remain = 0;
  std::string text;
  if (!(c.Get(&result) && c.SkipText() && c.Get(&has_trial) && c.Get(&remain) && c.GetText(&text))) {
    info.m_error = static_cast<int32_t>(kHubReplyMalformed);
    return HubDecodeOutcome::kFinishedRelease;
  }
  info.m_error = result;
  info.has_trial = has_trial;
  info.trial_remain = remain;
  copy_capped(text, info.trial_text, sizeof(info.trial_text));
  return HubDecodeOutcome::kFinishedRelease;
}

HubDecodeOutcome DecodeHighSpeedTryCommitReply(const std::string& plain, HighSpeedTryCommitResponseInfo& info,
                                               HubDecodeContext& context) {
  (void)context;
  HubReadCursor c(plain, kHubHeadLength);
  int32_t result = 0, duration = 0;
  std::string text;
  if (!(c.Get(&result) && c.SkipText() && c.Get(&duration) && c.GetText(&text))) {
    info.m_error = static_cast<int32_t>(kHubReplyMalformed);
    return HubDecodeOutcome::kFinishedRelease;
  }
  info.m_error = result;
  info.trial_duration = duration;
  copy_capped(text, info.commit_text, sizeof(info.commit_text));
  return HubDecodeOutcome::kFinishedRelease;
}

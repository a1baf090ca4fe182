// Fuzz target: the member hubs' reply decoders. The first byte picks one of the twelve
// decoders and whether the rest is taken as an enciphered reply (opened as the clients
// open one) or as the body after a valid 20-byte header. Whatever the bytes, a decoder
// ends with a code (its record's error: 11110, 88 or the hub's) and never reads
// outside the reply or allocates by an unchecked count. The same bytes also go through
// the text helpers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/fuzz/fuzz_check.h"
#include "vipchannel/hub/base/HubPacket.h"
#include "vipchannel/hub/base/offline_string_utils.h"
#include "vipchannel/hub/highspeed/HighSpeedPackets.h"
#include "vipchannel/hub/offline/OfflinePackets.h"

namespace {

// Allows one re-query, so that the busy paths run both ways.
class FuzzContext : public HubDecodeContext {
 public:
  bool RetryQuery() override { return retries_++ == 0; }

 private:
  int retries_ = 0;
};

template <class Info, class Decode>
void Run(const std::string& plain, Decode decode) {
  Info info;
  FuzzContext ctx;
  decode(plain, info, ctx);
  (void)info.GetErrorCode();
  info.DestoryResponseInfo();
}

void Decode(uint8_t which, const std::string& plain) {
  switch (which % 12) {
    case 0: {
      HighSpeedBillingResponseInfo info;
      FuzzContext ctx;
      DecodeBillingReply(plain, "gcid", info, ctx);
      fuzz_check(info.access_text.size() <= 2047 && info.access_len == info.access_text.size());
      break;
    }
    case 1:
      Run<FluxQueryResponseInfo>(plain, DecodeFluxQueryReply);
      break;
    case 2: {
      HighSpeedResponseInfo info;
      FuzzContext ctx;
      DecodeHighSpeedReply(plain, info, ctx);
      fuzz_check(info.peers.size() <= kHighSpeedMaxPeers);
      for (const HighSpeedPeerInfo& p : info.peers)
        fuzz_check(p.id.size() == kHighSpeedPeerIdLength);
      break;
    }
    case 3: {
      HighSpeedTryResponseInfo info;
      FuzzContext ctx;
      DecodeHighSpeedTryReply(plain, info, ctx);
      fuzz_check(std::memchr(info.trial_text, 0, sizeof info.trial_text) != nullptr);
      break;
    }
    case 4: {
      HighSpeedTryCommitResponseInfo info;
      FuzzContext ctx;
      DecodeHighSpeedTryCommitReply(plain, info, ctx);
      fuzz_check(std::memchr(info.commit_text, 0, sizeof info.commit_text) != nullptr);
      break;
    }
    case 5: {
      OfflineCommitReqResponseInfo info;
      FuzzContext ctx;
      DecodeOfflineCommitReply(plain, info, ctx);
      fuzz_check(info.tasks.size() <= kOfflineMaxListEntries);
      fuzz_check(std::memchr(info.message, 0, sizeof info.message) != nullptr);
      break;
    }
    case 6: {
      OfflineBtCommitReqResponseInfo info;
      FuzzContext ctx;
      DecodeOfflineBtCommitReply(plain, info, ctx);
      fuzz_check(info.subtask_id_count <= kOfflineMaxIds && info.tasks.size() <= kOfflineMaxListEntries);
      break;
    }
    case 7:
      Run<OfflineDeleteReqResponseInfo>(plain, DecodeOfflineDeleteReply);
      break;
    case 8: {
      OfflineTasklistReqResponseInfo info;
      FuzzContext ctx;
      DecodeOfflineTasklistReply(plain, info, ctx);
      for (const offline_tasklist_task_info& t : info.tasks)
        fuzz_check(std::memchr(t.file_suffix, 0, sizeof t.file_suffix) != nullptr);
      break;
    }
    case 9:
      Run<OfflineTaskReqResponseInfo>(plain, DecodeOfflineTaskReply);
      break;
    case 10:
      Run<OfflineBtlistReqResponseInfo>(plain, DecodeOfflineBtlistReply);
      break;
    default:
      Run<OfflineUserinfoReqResponseInfo>(plain, DecodeOfflineUserinfoReply);
      break;
  }
}

void TextHelpers(const std::string& bytes) {
  // Exactly the input plus the terminator the decoder writes.
  std::vector<char> buf(bytes.begin(), bytes.end());
  buf.push_back('#');
  const int n = offline_urldecode(buf.data(), static_cast<int>(bytes.size()));
  fuzz_check(n >= 0 && static_cast<size_t>(n) <= bytes.size() && buf[static_cast<size_t>(n)] == '\0');
  (void)IsUTF8(bytes.data(), bytes.size());
  (void)IsUTF8(buf.data());
  HubReadCursor c(bytes);
  for (uint32_t capacity : {1u, 7u, 64u}) {
    std::vector<char> dst(capacity + 1, '#');
    if (!getUTF8Str(c, dst.data(), capacity))
      break;
    fuzz_check(dst[capacity] == '#');
    fuzz_check(std::memchr(dst.data(), 0, capacity) != nullptr || dst[0] == '#');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const uint8_t which = data[0];
  if ((which & 0x80) != 0) {
    std::string plain;
    if (OpenHubReply(rest, &plain) == 0)
      Decode(which, plain);
  } else {
    std::string plain(20, '\0');
    plain[0] = 10;
    plain[18] = static_cast<char>(which % 12);
    Decode(which, plain + rest);
  }
  TextHelpers(rest);
  return 0;
}

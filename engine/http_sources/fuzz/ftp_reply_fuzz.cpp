// Fuzz target of the FTP control connection's reply reader. The first byte picks the
// size of the cuts the rest arrives in; every reply must carry a code of 100 to 599
// and begin with it, a refused reader must hold nothing and stay refused, and a text
// shorter than the reader's caps must give the same replies, or the same refusal,
// whether it arrives whole or cut.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/http_sources/ftp/FtpReplyReader.h"
#include "engine/http_sources/model/http_errno.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {

struct Outcome {
  bool refused = false;
  std::vector<FtpReplyReader::Reply> replies;
};

// Feeds text in pieces of cut bytes (0: whole), then takes every reply.
Outcome Read(const char* text, size_t length, size_t cut) {
  FtpReplyReader reader;
  Outcome out;
  const size_t step = cut == 0 || cut > length ? length : cut;
  size_t at = 0;
  do {
    const size_t n = length - at < step ? length - at : step;
    int32_t rc = reader.Feed(text + at, n);
    fuzz_check(rc == 0 || rc == HTTP_ERR_RECV_FAILED);
    if (rc != 0) {
      out.refused = true;
      fuzz_check(!reader.HasReply());
      fuzz_check(reader.Feed("200 ok\r\n", 8) == HTTP_ERR_RECV_FAILED);
      fuzz_check(!reader.HasReply());
      break;
    }
    at += n;
  } while (at < length);
  FtpReplyReader::Reply reply;
  while (reader.Next(reply)) {
    fuzz_check(reply.code >= 100 && reply.code <= 599);
    fuzz_check(reply.text.size() >= 3 && reply.text.compare(0, 3, std::to_string(reply.code)) == 0);
    for (size_t i = 0; i < reply.text.size(); ++i)
      if (reply.text[i] == '\n') fuzz_check(i > 0 && reply.text[i - 1] == '\r');
    out.replies.push_back(reply);
  }
  // A cleared reader starts afresh, also after a refusal.
  reader.Clear();
  fuzz_check(!reader.HasReply());
  fuzz_check(reader.Feed("226 done\r\n", 10) == 0 && reader.Next(reply) && reply.code == 226);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = 1 + data[0] % 16;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  Outcome whole = Read(text, length, 0);
  Outcome pieces = Read(text, length, cut);
  if (length < FtpReplyReader::kMaxReplyBytes) {
    fuzz_check(whole.refused == pieces.refused);
    fuzz_check(whole.replies.size() == pieces.replies.size());
    for (size_t i = 0; i < whole.replies.size(); ++i)
      fuzz_check(whole.replies[i].code == pieces.replies[i].code && whole.replies[i].text == pieces.replies[i].text);
  }
  return 0;
}

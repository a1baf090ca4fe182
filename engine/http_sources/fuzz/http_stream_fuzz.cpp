// Fuzz target of the response-head reader of the request stream and of the chunked
// decoder. The first byte picks the request range the head answers; the rest is the
// received bytes, cut at every offset into two reads: each cut must give the same
// verdict, the same head and the same body bytes as one read, and no body byte may
// be counted past what the response covers.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/http_sources/http/HttpChunkedDecoder.h"
#include "engine/http_sources/http/HttpStream.h"
#include "runtime/fuzz/fuzz_check.h"

namespace {
const range kRanges[] = {{0, range::nlength}, {0, 100}, {100, range::nlength}, {5, 1}, {0, 0}};

struct Outcome {
  int32_t rc = 0;
  std::string head;
  std::string body;   // what came after the head
  std::string data;   // the body through the chunked decoder (when chunked)
  int32_t chunkRc = 0;
  bool chunked = false;
};

Outcome Run(const std::string& input, size_t cut, const range& r) {
  Outcome o;
  HttpStream s(nullptr);
  s.SetRequestRange(r);
  size_t pos = 0;
  for (int piece = 0; piece < 2; ++piece) {
    size_t end = piece == 0 ? cut : input.size();
    std::string part = input.substr(pos, end - pos);
    char* body = nullptr;
    o.rc = s.RecvHeaderData(part.data(), static_cast<uint32_t>(part.size()), &body);
    fuzz_check(o.rc == 0 || o.rc == 119201 || o.rc == 199200);
    pos = end;
    if (o.rc == 0) {
      if (body != nullptr) {
        fuzz_check(body >= part.data() && body < part.data() + part.size());
        o.body.assign(body, static_cast<size_t>(part.data() + part.size() - body));
      }
      o.body += input.substr(pos);
      break;
    }
    if (o.rc != 119201) break;
  }
  if (o.rc != 0) return o;
  fuzz_check(s.HasResponseHeader());
  o.head = s.GetResponseHeader()->to_string();
  fuzz_check(s.BufferedHeadBytes() <= HttpStream::kMaxHeadBytes);
  // The body accounting never passes what the response covers.
  range out;
  uint64_t limit = s.ExpectedBodyLength();
  s.RecvData(static_cast<uint32_t>(o.body.size()), out);
  if (limit != range::nlength) fuzz_check(s.RecvBytes() <= limit && out.length <= limit);
  fuzz_check(out.pos == r.pos);
  if (s.GetResponseHeader()->IsChunked()) {
    o.chunked = true;
    HttpChunkedDecoder d;
    std::string buf = o.body;
    o.chunkRc = d.FilterBuf(buf.data(), static_cast<int32_t>(buf.size()));
    fuzz_check(o.chunkRc <= static_cast<int32_t>(buf.size()));
    if (o.chunkRc >= 0) o.data = buf.substr(0, static_cast<size_t>(o.chunkRc));
  }
  (void)s.GetRangeSupportStatus();
  (void)s.CheckPartialContent();
  (void)s.GetUncompleteRange();
  return o;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const range& r = kRanges[data[0] % (sizeof(kRanges) / sizeof(kRanges[0]))];
  std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  Outcome whole = Run(input, input.size(), r);
  // Every offset for small inputs; a spread of them for large ones.
  size_t step = input.size() <= 512 ? 1 : input.size() / 256;
  for (size_t cut = 0; cut <= input.size(); cut += step) {
    Outcome split = Run(input, cut, r);
    fuzz_check(split.rc == whole.rc);
    fuzz_check(split.head == whole.head);
    fuzz_check(split.body == whole.body);
  }
  // The chunked decoder, fed the same bytes in two pieces at every offset, gives the
  // same data or fails.
  if (whole.rc == 0 && whole.chunked && !whole.body.empty() && whole.chunkRc >= 0) {
    size_t n = whole.body.size();
    size_t cstep = n <= 512 ? 1 : n / 256;
    for (size_t cut = 0; cut <= n; cut += cstep) {
      HttpChunkedDecoder d;
      std::string a = whole.body.substr(0, cut), b = whole.body.substr(cut), got;
      int32_t ra = d.FilterBuf(a.data(), static_cast<int32_t>(a.size()));
      fuzz_check(ra >= 0);
      got.append(a.data(), static_cast<size_t>(ra));
      int32_t rb = d.FilterBuf(b.data(), static_cast<int32_t>(b.size()));
      fuzz_check(rb >= 0);
      got.append(b.data(), static_cast<size_t>(rb));
      fuzz_check(got == whole.data);
    }
  }
  return 0;
}

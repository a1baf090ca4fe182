// GBK to UTF-8 throughput of the built-in tables against glibc's iconv(3), on the same
// 1 MiB text of Chinese file names mixed with ASCII.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>
#include <vector>

#include "runtime/charset/wyr_charset.h"
#include "runtime/charset/wyr_iconv.h"

namespace {

// Converts in a single call into a buffer of four bytes per input byte plus 16, then cuts off what
// iconv left unused: with 56 bytes of room and 46 left, 10 remain.
std::string iconv_to(const char* from, const char* to, const std::string& in) {
  iconv_t cd = iconv_open(to, from);
  std::string out(in.size() * 4 + 16, '\0');
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  char* dst = out.data();
  size_t dst_left = out.size();
  iconv(cd, &src, &src_left, &dst, &dst_left);
  iconv_close(cd);
  out.resize(out.size() - dst_left);
  return out;
}

// Built on the first call and kept, and each benchmark makes that call before its loop, so
// building the text isn't timed.
const std::string& gbk_text() {
  static const std::string text = [] {
    const std::string line =
        "/下载/电影/The.Movie.2019.1080p.中英字幕.mkv 我们的软件可以下载各种文件，包括视频、音乐和文档。\n";
    std::string utf8;
    // Whole lines are appended, so the text never ends inside a character. The GBK form is
    // shorter, as these Chinese characters take three bytes in UTF-8 and two in GBK.
    while (utf8.size() < (1u << 20))
      utf8 += line;
    return iconv_to("UTF-8", "GBK", utf8);
  }();
  return text;
}

void BM_GbkToUtf8_Tables(benchmark::State& state) {
  const std::string& in = gbk_text();
  // The worst growth is two GBK bytes to three in UTF-8, hence 3/2; ASCII keeps its length.
  std::vector<char> out(in.size() * 3 / 2 + 16);
  for (auto _ : state) {
    // Passed by address as the room available, so it is set afresh for each pass.
    auto len = static_cast<uint32_t>(out.size());
    int rc = wyr_gbk_2_utf8_str(in.c_str(), static_cast<uint32_t>(in.size()), out.data(), &len);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  // Throughput counts GBK input bytes in all three benchmarks, which makes their rates comparable.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_GbkToUtf8_Tables);

// The whole entry point: guess, convert, and the output string.
void BM_GbkToUtf8_ToUtf8(benchmark::State& state) {
  const std::string& in = gbk_text();
  for (auto _ : state) {
    // A new string each pass, so its allocation and release are part of the cost.
    std::string out = wyr_iconv::to_utf8(in);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_GbkToUtf8_ToUtf8);

void BM_GbkToUtf8_Iconv(benchmark::State& state) {
  const std::string& in = gbk_text();
  std::vector<char> out(in.size() * 3 / 2 + 16);
  // Opened once outside the loop, so only conversion is timed.
  iconv_t cd = iconv_open("UTF-8", "GBK");
  for (auto _ : state) {
    // Null buffers put the descriptor back in its initial state, so no pass depends on the one
    // before.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    // iconv advances both pointers and lowers both counts, so all four start again each pass.
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = out.data();
    size_t dst_left = out.size();
    size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
    benchmark::DoNotOptimize(rc);
    benchmark::DoNotOptimize(out.data());
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(in.size()));
}
BENCHMARK(BM_GbkToUtf8_Iconv);

}  // namespace

BENCHMARK_MAIN();

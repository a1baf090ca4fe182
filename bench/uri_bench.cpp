// URL parsing, request-target building, redirect resolution and the file-name guess:
// each runs once per request or redirect of every pipe.
#include <benchmark/benchmark.h>

#include <string>

#include "runtime/types/Uri.h"
#include "runtime/types/url.h"

namespace {

const char kSigned[] =
    "https://cdn.example.net:8443/d/2026/12/26/The.Movie.2019.1080p.mkv?Expires=1798243200&"
    "Signature=ab%2Bcd%3Defgh0123456789ABCDEF&Key-Pair-Id=K2JCJMDEHXQW5F#start";

void BM_ParseUrl(benchmark::State& state) {
  Uri u;
  for (auto _ : state) benchmark::DoNotOptimize(Uri::ParseUrl(kSigned, u));
}
BENCHMARK(BM_ParseUrl);

void BM_RequestTarget(benchmark::State& state) {
  Uri u;
  Uri::ParseUrl(kSigned, u);
  std::string target;
  for (auto _ : state) benchmark::DoNotOptimize(u.request_target(target));
}
BENCHMARK(BM_RequestTarget);

void BM_RedirectRelative(benchmark::State& state) {
  Uri base, out;
  Uri::ParseUrl(kSigned, base);
  for (auto _ : state) {
    Uri::RedirectTo(base, "../../27/next.part?x=1", out);
    benchmark::DoNotOptimize(out.full_path.data());
  }
}
BENCHMARK(BM_RedirectRelative);

void BM_GetFileNameByUrl(benchmark::State& state) {
  for (auto _ : state) {
    std::string name;
    benchmark::DoNotOptimize(url::GetFileNameByUrl(kSigned, name));
  }
}
BENCHMARK(BM_GetFileNameByUrl);

}  // namespace

BENCHMARK_MAIN();

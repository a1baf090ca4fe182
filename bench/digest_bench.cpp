// Throughput of the engine's own SHA-1 (both block functions) and MD5 against
// OpenSSL's EVP digests, in one run on the same buffer.
//
// Each iteration hashes 256 MiB: a 4 MiB buffer (larger than most caches, like
// downloaded data arriving from the network) fed 64 times into one digest. Compare
// the bytes_per_second columns; the own SHA-1 aims at 0.9x OpenSSL or better.
//   build/bench/digest_bench --benchmark_min_time=1
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <vector>

#include "runtime/crypto/wyr_md5.h"
#include "runtime/crypto/wyr_sha1.h"

namespace {

constexpr size_t kBufferBytes = 4u << 20;
constexpr int kRepeats = 64;  // 64 x 4 MiB = 256 MiB per iteration

const std::vector<uint8_t>& Buffer() {
  static const std::vector<uint8_t> buf = [] {
    std::vector<uint8_t> v(kBufferBytes);
    std::mt19937 gen(1);
    for (auto& b : v) b = static_cast<uint8_t>(gen());
    return v;
  }();
  return buf;
}

void OwnSha1(benchmark::State& state, bool portable) {
  if (!portable && !sha1_cpu_has_shani()) {
    state.SkipWithError("CPU without SHA extensions");
    return;
  }
  sha1_force_portable(portable);
  const std::vector<uint8_t>& buf = Buffer();
  uint8_t out[20];
  for (auto _ : state) {
    _tag_ctx_sha1 ctx;
    sha1_initialize(&ctx);
    for (int i = 0; i < kRepeats; ++i) sha1_update(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    sha1_finish(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  sha1_force_portable(false);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBufferBytes) * kRepeats);
}

void BM_Sha1_Own_ShaNi(benchmark::State& state) { OwnSha1(state, false); }
void BM_Sha1_Own_Portable(benchmark::State& state) { OwnSha1(state, true); }

void EvpDigest(benchmark::State& state, const EVP_MD* md) {
  const std::vector<uint8_t>& buf = Buffer();
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  for (auto _ : state) {
    EVP_DigestInit_ex(ctx, md, nullptr);
    for (int i = 0; i < kRepeats; ++i) EVP_DigestUpdate(ctx, buf.data(), buf.size());
    EVP_DigestFinal_ex(ctx, out, &len);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBufferBytes) * kRepeats);
}

void BM_Sha1_OpenSSL(benchmark::State& state) { EvpDigest(state, EVP_sha1()); }
void BM_Md5_OpenSSL(benchmark::State& state) { EvpDigest(state, EVP_md5()); }

void BM_Md5_Own(benchmark::State& state) {
  const std::vector<uint8_t>& buf = Buffer();
  uint8_t out[16];
  for (auto _ : state) {
    _tag_ctx_md5 ctx;
    md5_initialize(&ctx);
    for (int i = 0; i < kRepeats; ++i) md5_update(&ctx, buf.data(), static_cast<uint32_t>(buf.size()));
    md5_finish(&ctx, out);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBufferBytes) * kRepeats);
}

}  // namespace

BENCHMARK(BM_Sha1_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1_Own_ShaNi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha1_Own_Portable)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_OpenSSL)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Md5_Own)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

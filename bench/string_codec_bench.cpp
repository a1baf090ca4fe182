// The engine formatter against the platform's snprintf on a typical packet/SQL line,
// CRC-16 throughput over a report block, and building a small packet with the cursor.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <vector>

#include "runtime/platform/CRC.h"
#include "runtime/platform/wyr_bytebuffer.h"
#include "runtime/platform/wyr_string.h"

namespace {

// Formats the same four arguments as the snprintf benchmark below, so the two timings differ by
// formatter alone. The line reads INSERT /data/file.bin 1234567890123 -42 BEEF, 44 characters,
// well inside the 256-byte buffer.
void BM_WyrSnprintf(benchmark::State& state) {
  char buf[256];
  uint64_t size = 1234567890123ULL;
  for (auto _ : state) {
    int32_t n = wyr_snprintf(buf, sizeof(buf), "INSERT %s %llu %d %X", "/data/file.bin",
                             static_cast<unsigned long long>(size), -42, 0xBEEFu);
    benchmark::DoNotOptimize(n);
    // The number changes on each pass, so the call does not format a constant line over and over.
    ++size;
  }
}
BENCHMARK(BM_WyrSnprintf);

void BM_PlatformSnprintf(benchmark::State& state) {
  char buf[256];
  uint64_t size = 1234567890123ULL;
  for (auto _ : state) {
    int n = std::snprintf(buf, sizeof(buf), "INSERT %s %llu %d %X", "/data/file.bin",
                          static_cast<unsigned long long>(size), -42, 0xBEEFu);
    benchmark::DoNotOptimize(n);
    ++size;
  }
}
BENCHMARK(BM_PlatformSnprintf);

// The buffer is filled once, outside the timed loop. Bytes per second count the argument, 64 or
// 65536, once per pass.
void BM_Crc16(benchmark::State& state) {
  std::vector<unsigned char> data(static_cast<size_t>(state.range(0)), 0xA5);
  for (auto _ : state) {
    benchmark::DoNotOptimize(CRC::GetCRC16(data.data(), static_cast<uint32_t>(data.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc16)->Arg(64)->Arg(65536);

// The cursor and the remaining count go in by address, so each write continues where the last one
// ended. Both start afresh on every pass; the values themselves take 4 + 2 + 8 + 18 + 1 = 33 of
// the 128 bytes.
void BM_CursorPacket(benchmark::State& state) {
  char packet[128];
  for (auto _ : state) {
    char* at = packet;
    int32_t remain = sizeof(packet);
    wyr_set_int32_to_lt(&at, &remain, 0x01020304);
    wyr_set_int16_to_bg(&at, &remain, 0x0506);
    wyr_set_int64_to_lt(&at, &remain, 0x0708090A0B0C0D0ELL);
    wyr_set_string(&at, &remain, "peer-id-0123456789", 18);
    wyr_set_int8(&at, &remain, 1);
    benchmark::DoNotOptimize(remain);
  }
}
BENCHMARK(BM_CursorPacket);

}  // namespace

BENCHMARK_MAIN();

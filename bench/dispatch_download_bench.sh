#!/bin/bash
# Download benchmark: one file served by nginx on loopback from tmpfs, fetched onto
# the normal disk by the engine's driver (dispatch_download_bench), by the single-file
# task with no hub reachable (p2sp_task_bench), by curl over one connection and by
# aria2c -x16 -s16 -k1M, in one run. Prints wall time, CPU seconds
# (user + system), the ratios to curl and aria2c, and the engine's bytes received over
# the file size. Then the engine against an origin capped at 4 MiB/s per connection,
# and against capped mirrors without and with one more, slow mirror. The capped sources
# are the driver's own (--paced): nginx's limit_rate caps each request, not the
# connection, and lets a request's first second go at once, which ranges shorter than a
# second of the cap defeat.
#
#   bench/dispatch_download_bench.sh BUILD_DIR [SIZE_MIB] [CAPPED_SIZE_MIB] [MIRRORS_SIZE_MIB]
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [CAPPED_SIZE_MIB]}
SIZE=${2:-1024}
CAPPED=${3:-256}
MIRRORED=${4:-128}
DRIVER="$BUILD/bench/dispatch_download_bench"
[ -x "$DRIVER" ] || { echo "build dispatch_download_bench first" >&2; exit 2; }

. "$(dirname "$0")/download_bench_lib.sh"
need aria2c aria2
make_bench_dirs "$BUILD"
head -c $((CAPPED << 20)) /dev/urandom > "$SRC/capped.bin"
head -c $((MIRRORED << 20)) /dev/urandom > "$SRC/mirrored.bin"
serve_random_file "$SIZE"

measure engine "$DRIVER" "$URL" "$OUT/engine" 300; EW=$WALL; EC=$CPU
rm -f "$OUT/engine"
# The same with 256 KiB pipe reads in place of the default 64 KiB.
measure engine256 "$DRIVER" "$URL" "$OUT/engine256" 300 --pipe-buffer 262144; EW2=$WALL; EC2=$CPU
rm -f "$OUT/engine256"
measure p2sp "$BUILD/bench/p2sp_task_bench" "$URL" "$OUT/p2sp" 300; PW=$WALL; PC=$CPU
rm -f "$OUT/p2sp"
measure curl curl -s -o "$OUT/curl" "$URL"; CW=$WALL; CC=$CPU
rm -f "$OUT/curl"
measure aria2 aria2c -q -x16 -s16 -k1M -d "$OUT" -o aria2 --allow-overwrite=true "$URL"; AW=$WALL; AC=$CPU
rm -f "$OUT/aria2"
printf '%-10s %8s %8s\n' "" "wall s" "cpu s"
printf '%-10s %8.3f %8.3f\n' engine "$EW" "$EC" engine256 "$EW2" "$EC2" p2sp "$PW" "$PC" curl "$CW" "$CC" aria2c "$AW" "$AC"
printf 'engine/curl wall %.2fx cpu %.2fx; engine/aria2c wall %.2fx\n' \
  "$(echo "$EW / $CW" | bc -l)" "$(echo "$EC / $CC" | bc -l)" "$(echo "$EW / $AW" | bc -l)"
printf 'engine256/curl wall %.2fx cpu %.2fx; engine256/aria2c wall %.2fx\n' \
  "$(echo "$EW2 / $CW" | bc -l)" "$(echo "$EC2 / $CC" | bc -l)" "$(echo "$EW2 / $AW" | bc -l)"
printf 'p2sp/curl wall %.2fx cpu %.2fx (goal <= 1.0x); p2sp/engine wall %.2fx (goal <= 1.05x)\n' \
  "$(echo "$PW / $CW" | bc -l)" "$(echo "$PC / $CC" | bc -l)" "$(echo "$PW / $EW" | bc -l)"
grep '^engine:' "$OUT/engine.log" "$OUT/engine256.log" || true

# Capped origin: throughput against the open origin pipes x 4 MiB/s.
"$DRIVER" --paced "$SRC/capped.bin" 4096 0 0 "$OUT/capped" 300 | tee "$OUT/capped.log"
CW2=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' "$OUT/capped.log")
OP=$(sed -n 's/.* origin \([0-9]*\) .*/\1/p' "$OUT/capped.log")
printf 'capped origin: %.1f MiB/s with %d origin pipes (x 4 MiB/s = %d MiB/s): %.2fx (goal >= 0.9x)\n' \
  "$(echo "$CAPPED / $CW2" | bc -l)" "$OP" $((OP * 4)) "$(echo "$CAPPED / $CW2 / ($OP * 4)" | bc -l)"
cmp -s "$OUT/capped" "$SRC/capped.bin" || echo "capped: the file differs from the source" >&2
rm -f "$OUT/capped"

# An origin and three mirrors capped at 4 MiB/s per connection, without and with one
# more mirror at 256 KiB/s: the end of the download must not wait for the slow one.
"$DRIVER" --paced "$SRC/mirrored.bin" 4096 3 0 "$OUT/mirrors" 300 | tee "$OUT/mirrors.log"
cmp -s "$OUT/mirrors" "$SRC/mirrored.bin" || echo "mirrors: the file differs from the source" >&2
rm -f "$OUT/mirrors"
"$DRIVER" --paced "$SRC/mirrored.bin" 4096 3 256 "$OUT/slow" 300 | tee "$OUT/slow.log"
cmp -s "$OUT/slow" "$SRC/mirrored.bin" || echo "mirrors + slow: the file differs from the source" >&2
MW=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' "$OUT/mirrors.log")
SW=$(sed -n 's/.*wall \([0-9.]*\) s.*/\1/p' "$OUT/slow.log")
printf 'capped mirrors %.2f s, with a slow one %.2f s: %.2fx (goal <= 1.1x)\n' "$MW" "$SW" "$(echo "$SW / $MW" | bc -l)"

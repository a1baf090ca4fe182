#!/bin/bash
# Pipe read size benchmark: one file served by nginx on loopback from tmpfs, fetched
# onto the normal disk by curl over one connection and by the dispatcher's driver
# (dispatch_download_bench) with its pipes reading at most 64 KiB and at most 256 KiB
# at a time ("P2P"/"http_pipe_buffer"), RUNS rounds in one run; the two read sizes
# take turns going first, so neither always meets the other's page cache. Prints each
# round's wall time and CPU seconds (user + system; the drivers' own, from the task's
# start to its end) and the ratios to curl, then the least, median and greatest ratio
# over the rounds. Every result's SHA-256 is checked.
#
#   bench/pipe_read_bench.sh BUILD_DIR [SIZE_MIB] [RUNS]
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [RUNS]}
SIZE=${2:-1024}
RUNS=${3:-5}
DRIVER="$BUILD/bench/dispatch_download_bench"
[ -x "$DRIVER" ] || { echo "build dispatch_download_bench first" >&2; exit 2; }

. "$(dirname "$0")/download_bench_lib.sh"
make_bench_dirs "$BUILD"
serve_random_file "$SIZE"

# Runs the driver with reads of at most $1 bytes; sets WALL and CPU to its own figures.
driver() {
  measure "read$1" "$DRIVER" "$URL" "$OUT/read$1" 300 --pipe-buffer "$1"
  own_times "$OUT/read$1.log" engine
  rm -f "$OUT/read$1"
}

R64=() R256=() R=()
printf '%-6s %-8s %8s %8s\n' round peer "wall s" "cpu s"
for round in $(seq "$RUNS"); do
  measure curl curl -s -o "$OUT/curl" "$URL"; CW=$WALL; CC=$CPU
  rm -f "$OUT/curl"
  if [ $((round % 2)) = 1 ]; then
    driver 65536; W64=$WALL C64=$CPU
    driver 262144; W256=$WALL C256=$CPU
  else
    driver 262144; W256=$WALL C256=$CPU
    driver 65536; W64=$WALL C64=$CPU
  fi
  printf '%-6s %-8s %8.3f %8.3f\n' "$round" curl "$CW" "$CC" "$round" 64KiB "$W64" "$C64" "$round" 256KiB "$W256" "$C256"
  R64+=("$(ratio "$W64" "$CW")") R256+=("$(ratio "$W256" "$CW")") R+=("$(ratio "$W256" "$W64")")
  printf '%-6s 64KiB/curl wall %.2fx cpu %.2fx; 256KiB/curl wall %.2fx cpu %.2fx; 256KiB/64KiB wall %.2fx\n' "$round" \
    "${R64[-1]}" "$(ratio "$C64" "$CC")" "${R256[-1]}" "$(ratio "$C256" "$CC")" "${R[-1]}"
done
echo "64KiB/curl wall, least / median / greatest: $(spread "${R64[@]}")"
echo "256KiB/curl wall, least / median / greatest: $(spread "${R256[@]}")"
echo "256KiB/64KiB wall, least / median / greatest: $(spread "${R[@]}")"

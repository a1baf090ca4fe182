#!/bin/bash
# Single-file task benchmark: one file served by nginx on loopback from tmpfs, fetched
# onto the normal disk by curl over one connection, by the dispatcher's driver
# (dispatch_download_bench: resources, pipes, dispatcher and data manager under a task
# stand-in) and by a real P2spTask (p2sp_task_bench, no hub reachable), RUNS rounds in
# one run. Prints each round's wall time and CPU seconds (user + system) and the
# ratios task/curl (goal <= 1.0x) and task/driver (goal <= 1.05x), then the least,
# median and greatest ratio over the rounds. curl's figures are its process's; the
# drivers' are their own, from the task's start to its end (without the threads'
# start-up and the task driver's SHA-256 check). Every result's SHA-256 is checked.
#
#   bench/p2sp_task_bench.sh BUILD_DIR [SIZE_MIB] [RUNS]
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [RUNS]}
SIZE=${2:-1024}
RUNS=${3:-3}
DRIVER="$BUILD/bench/dispatch_download_bench"
TASK="$BUILD/bench/p2sp_task_bench"
for p in "$DRIVER" "$TASK"; do
  [ -x "$p" ] || { echo "build $(basename "$p") first" >&2; exit 2; }
done

. "$(dirname "$0")/download_bench_lib.sh"
make_bench_dirs "$BUILD"
serve_random_file "$SIZE"

TC=() TD=()
printf '%-6s %-8s %8s %8s  %s\n' round peer "wall s" "cpu s" "received/size"
for round in $(seq "$RUNS"); do
  measure curl curl -s -o "$OUT/curl" "$URL"; CW=$WALL; CC=$CPU
  rm -f "$OUT/curl"
  measure driver "$DRIVER" "$URL" "$OUT/driver" 300
  own_times "$OUT/driver.log" engine; DW=$WALL; DC=$CPU
  DR=$(sed -n 's/^engine:.* received\/size \([0-9.]*\).*/\1/p' "$OUT/driver.log")
  rm -f "$OUT/driver"
  measure task "$TASK" "$URL" "$OUT/task" 300 --sha256 "$WANT"
  own_times "$OUT/task.log" task; KW=$WALL; KC=$CPU
  KR=$(sed -n 's/^task:.* received\/size \([0-9.]*\).*/\1/p' "$OUT/task.log")
  rm -f "$OUT/task"
  printf '%-6s %-8s %8.3f %8.3f\n' "$round" curl "$CW" "$CC"
  printf '%-6s %-8s %8.3f %8.3f  %s\n' "$round" driver "$DW" "$DC" "$DR" "$round" task "$KW" "$KC" "$KR"
  TC+=("$(ratio "$KW" "$CW")") TD+=("$(ratio "$KW" "$DW")")
  printf '%-6s task/curl wall %.2fx cpu %.2fx; task/driver wall %.2fx cpu %.2fx\n' "$round" \
    "${TC[-1]}" "$(ratio "$KC" "$CC")" "${TD[-1]}" "$(ratio "$KC" "$DC")"
done
echo "task/curl wall, least / median / greatest: $(spread "${TC[@]}") (goal <= 1.0x)"
echo "task/driver wall, least / median / greatest: $(spread "${TD[@]}") (goal <= 1.05x)"

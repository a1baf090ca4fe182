#!/bin/bash
# The download as a user runs it: one file served by nginx on loopback from tmpfs,
# fetched onto the normal disk by `fetchwell get` through the service (fetchwelld,
# started here in a home of its own), by the engine's driver
# (dispatch_download_bench), by the service again onto tmpfs (svc-tmpfs: the same
# pipeline with the disk out of it), by curl over one connection, by aria2c -x16 -s16 -k1M
# and by cp from the tmpfs file (the disk's own limit), RUNS interleaved rounds in one
# run. Prints each round's wall and CPU seconds with the machine's load beside them,
# the service's bytes received over the size (from nginx's log), the finish (from
# nginx handing over the last byte to `get` returning; the svc-tmpfs row too, where no
# write-back is waited for) and its context switches per
# MiB (all its threads, and the busiest ones), the bytes its read calls took over the
# size (the socket's bytes plus whatever the checkers read back from the disk), then
# the medians and their ratios. As the service forces the file to disk before it calls
# it finished, curl is timed a second way too: with `sync -d` on its file once it has
# ended (curl+sync), the same download made as durable, whose sync time is the disk's
# write-back left over at the last byte: the floor of the service's finish. The medians
# and their ratios
# against the goals. Last, the idle service over IDLE seconds: wake-ups (context
# switches) a second and CPU.
#
#   bench/service_download_bench.sh BUILD_DIR [SIZE_MIB] [RUNS] [IDLE_SECONDS]
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [RUNS] [IDLE_SECONDS]}
SIZE=${2:-1024}
RUNS=${3:-5}
IDLE=${4:-30}
BUILD=$(cd "$BUILD" && pwd)
DRIVER="$BUILD/bench/dispatch_download_bench"
[ -x "$DRIVER" ] || { echo "build dispatch_download_bench first" >&2; exit 2; }

. "$(dirname "$0")/download_bench_lib.sh"
need aria2c aria2
make_bench_dirs "$BUILD"
NGINX_ACCESS_LOG=1 serve_random_file "$SIZE"
start_service "$BUILD"

# Bytes nginx sent for requests whose address carries $1.
sent_for() { awk -v tag="$1" 'index($1, tag) { s += $2 } END { print s + 0 }' "$SRC/logs/access.log"; }
# The latest end time of the requests whose address carries $1.
last_byte_at() { awk -v tag="$1" 'index($1, tag) && $3 > t { t = $3 } END { printf "%.3f", t }' "$SRC/logs/access.log"; }

# Bytes the service's read calls took so far (sockets and files alike).
svc_read() { awk '/^rchar/ { print $2 }' "/proc/$SVC/io"; }

SW=() SC=() SX=() SR=() SF=() SB=() DW=() DC=() CW=() CC=() AW=() AC=() PW=() PC=() LD=() TW=() TC=()
# The tmpfs target of the svc-tmpfs rows, removed at exit.
SHM_OUT=$(mktemp -d /dev/shm/fwbench-out.XXXXXX)
trap 'rm -rf "$SHM_OUT"; bench_cleanup' EXIT
YW=() YF=() TF=() DF=()
printf '%-5s %-8s %8s %8s %6s  %s\n' round peer "wall s" "cpu s" load "notes"
for round in $(seq "$RUNS"); do
  measure curl curl -s -o "$OUT/curl" "$URL"; CW+=("$WALL") CC+=("$CPU")
  printf '%-5s %-8s %8.3f %8.3f %6s\n' "$round" curl "$WALL" "$CPU" "$(load)"
  rm -f "$OUT/curl"

  # curl+sync: the sync's own seconds are its finish after the last byte.
  measure curls sh -c 'curl -s -o "$1" "$2" && date +%s.%N > "$1.at" && sync -d "$1" && date +%s.%N >> "$1.at"' \
    _ "$OUT/curls" "$URL"
  YW+=("$WALL") YF+=("$(awk 'NR == 1 { a = $1 } NR == 2 { printf "%.3f", $1 - a }' "$OUT/curls.at")")
  printf '%-5s %-8s %8.3f %8.3f %6s  sync %.3f s\n' "$round" curl+sync "$WALL" "$CPU" "$(load)" "${YF[-1]}"
  rm -f "$OUT/curls" "$OUT/curls.at"

  # The service: the command line's own wall time, the service's CPU and switches
  # over the same span.
  mkdir -p "$OUT/svc$round"
  before_cpu=$(svc_cpu); before_read=$(svc_read); svc_switches > "$OUT/sw0"
  sync
  TIMEFORMAT='%R'
  { time "$CLI" get "$URL?svc=$round" --dir "$OUT/svc$round" --name svc.bin > "$OUT/svc.log" 2>&1 \
      || echo "get failed: $(tail -n 3 "$OUT/svc.log")" >&2; } 2> "$OUT/svc.time"
  ended_at=$(date +%s.%N)
  WALL=$(tail -n 1 "$OUT/svc.time")
  CPU=$(echo "$(svc_cpu) - $before_cpu" | bc -l); svc_switches > "$OUT/sw1"
  SB+=("$(echo "($(svc_read) - $before_read) / ($SIZE * 1048576)" | bc -l)")
  [ "$(sha256sum "$OUT/svc$round/svc.bin" | cut -d' ' -f1)" = "$WANT" ] || echo "service: SHA-256 differs from the source" >&2
  switches=$(( $(total "$OUT/sw1") - $(total "$OUT/sw0") ))
  received=$(sent_for "svc=$round")
  SW+=("$WALL") SC+=("$CPU") SX+=("$(echo "$switches / $SIZE" | bc -l)") SR+=("$(echo "$received / ($SIZE * 1048576)" | bc -l)")
  SF+=("$(echo "$ended_at - $(last_byte_at "svc=$round")" | bc -l)")
  printf '%-5s %-8s %8.3f %8.3f %6s  received/size %.4f, read/size %.3f, finish %.3f s, switches/MiB %.1f (busiest threads: %s)\n' \
    "$round" service "$WALL" "$CPU" "$(load)" "${SR[-1]}" "${SB[-1]}" "${SF[-1]}" "${SX[-1]}" \
    "$(busiest "$OUT/sw0" "$OUT/sw1" | tr '\n' ' ')"
  rm -rf "$OUT/svc$round"

  # The service onto tmpfs: the same download with the disk out of it. Its finish's
  # flush then costs nothing, so this is the pipeline's own speed, to set beside curl
  # and aria2c, which end before their bytes reach the disk.
  mkdir -p "$SHM_OUT/svc$round"
  before_cpu=$(svc_cpu)
  TIMEFORMAT='%R'
  { time "$CLI" get "$URL?shm=$round" --dir "$SHM_OUT/svc$round" --name svc.bin > "$OUT/svc.log" 2>&1 \
      || echo "get failed: $(tail -n 3 "$OUT/svc.log")" >&2; } 2> "$OUT/svc.time"
  ended_at=$(date +%s.%N)
  WALL=$(tail -n 1 "$OUT/svc.time")
  CPU=$(echo "$(svc_cpu) - $before_cpu" | bc -l)
  [ "$(sha256sum "$SHM_OUT/svc$round/svc.bin" | cut -d' ' -f1)" = "$WANT" ] || echo "service (tmpfs): SHA-256 differs from the source" >&2
  TW+=("$WALL") TC+=("$CPU") TF+=("$(echo "$ended_at - $(last_byte_at "shm=$round")" | bc -l)")
  printf '%-5s %-8s %8.3f %8.3f %6s  target on tmpfs, finish %.3f s\n' "$round" svc-tmpfs "$WALL" "$CPU" "$(load)" "${TF[-1]}"
  rm -rf "$SHM_OUT/svc$round"

  measure driver "$DRIVER" "$URL" "$OUT/driver" 300; DW+=("$WALL") DC+=("$CPU")
  # The engine's own finish: from every byte in the data file to the task finished, as
  # the driver saw it (it asks every 2 ms).
  DF+=("$(sed -n 's/^engine:.* wall \([0-9.]*\) s .* written \([0-9.]*\) s.*/\1 \2/p' "$OUT/driver.log" | awk '{ printf "%.3f", $1 - $2 }')")
  printf '%-5s %-8s %8.3f %8.3f %6s  engine finish after the last write %.3f s\n' "$round" driver "$WALL" "$CPU" "$(load)" "${DF[-1]:-0}"
  rm -f "$OUT/driver"

  measure aria2 aria2c -q -x16 -s16 -k1M -d "$OUT" -o aria2 --allow-overwrite=true "$URL"; AW+=("$WALL") AC+=("$CPU")
  printf '%-5s %-8s %8.3f %8.3f %6s\n' "$round" aria2c "$WALL" "$CPU" "$(load)"
  rm -f "$OUT/aria2"

  measure cp cp "$SRC/f.bin" "$OUT/cp"; PW+=("$WALL") PC+=("$CPU")
  printf '%-5s %-8s %8.3f %8.3f %6s\n' "$round" cp "$WALL" "$CPU" "$(load)"
  rm -f "$OUT/cp"
  LD+=("$(load)")
done

mSW=$(median "${SW[@]}") mSC=$(median "${SC[@]}") mDW=$(median "${DW[@]}") mDC=$(median "${DC[@]}")
mCW=$(median "${CW[@]}") mCC=$(median "${CC[@]}") mAW=$(median "${AW[@]}") mAC=$(median "${AC[@]}")
mPW=$(median "${PW[@]}") mPC=$(median "${PC[@]}") mYW=$(median "${YW[@]}")
mTW=$(median "${TW[@]}") mTC=$(median "${TC[@]}")
echo "medians of $RUNS rounds, $SIZE MiB (load during the rounds: ${LD[*]})"
printf '%-8s %8s %8s\n' "" "wall s" "cpu s"
printf '%-8s %8.3f %8.3f\n' service "$mSW" "$mSC" svc-tmpfs "$mTW" "$mTC" driver "$mDW" "$mDC" curl "$mCW" "$mCC" aria2c "$mAW" "$mAC" cp "$mPW" "$mPC"
printf 'service/curl wall %.2fx (goal <= 1.0x), cpu %.2fx (goal <= 1.0x)\n' "$(ratio "$mSW" "$mCW")" "$(ratio "$mSC" "$mCC")"
printf 'service/curl+sync wall %.2fx (curl+sync %.3f s, its sync after the last byte %.3f s)\n' "$(ratio "$mSW" "$mYW")" "$mYW" "$(median "${YF[@]}")"
printf 'service/aria2c wall %.2fx (goal <= 0.35x)\n' "$(ratio "$mSW" "$mAW")"
printf 'service onto tmpfs (no disk): /aria2c wall %.2fx (goal <= 0.35x), /curl wall %.2fx (goal <= 1.0x), /curl cpu %.2fx\n' \
  "$(ratio "$mTW" "$mAW")" "$(ratio "$mTW" "$mCW")" "$(ratio "$mTC" "$mCC")"
printf 'service/driver wall %.2fx (goal <= 1.05x); service/cp wall %.2fx\n' "$(ratio "$mSW" "$mDW")" "$(ratio "$mSW" "$mPW")"
printf 'service received/size %.4f (goal <= 1.01), finish after the last byte %.3f s (goal <= 0.2 s), context switches per MiB %.1f\n' \
  "$(median "${SR[@]}")" "$(median "${SF[@]}")" "$(median "${SX[@]}")"
printf 'service onto tmpfs: finish after the last byte %.3f s (no write-back to wait for: the finish of the pipeline and the command line)\n' "$(median "${TF[@]}")"
printf 'engine (driver) finish after its last write %.3f s (the engine'"'"'s part of the finish: data left to hash, flush, rename)\n' "$(median "${DF[@]}")"
printf 'service read calls/size %.3f (1.0: the socket only, nothing read back from the disk)\n' "$(median "${SB[@]}")"

# The idle service: no task running and no client, over IDLE seconds.
sleep 2
idle_row "$IDLE"

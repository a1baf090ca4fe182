#!/bin/bash
# A download from another of our engines against the same download over HTTP: one
# file on tmpfs served by nginx on loopback, two services (fetchwelld in a home each;
# their hubs those of p2p_hubs). The uploader fetches the file from nginx and serves
# it from its store; then the downloader fetches it, one run each:
#   http  from nginx alone (its usual pipes, no peer named),
#   tcp   from the uploader alone over direct TCP (the origin at 1 KiB/s, so it adds
#         next to nothing; its share is printed),
#   udt   the same over direct reliable UDP.
# Prints wall time, the CPU seconds of both services over each run, the origin's share
# and the ratios (goals: tcp at least 0.5x the HTTP throughput, udt at least 0.8x the
# tcp figure). Every result's SHA-256 is checked.
#
#   bench/p2p_download_bench.sh BUILD_DIR [SIZE_MIB]   (1024 by default)
# P2P_BENCH_PERF=DIR records both services with `perf record -g` over each peer run
# (DIR/tcp.data, DIR/udt.data; read them with `perf report -i`).
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB]}
SIZE=${2:-1024}
BUILD=$(cd "$BUILD" && pwd)
HUBS="$BUILD/bench/p2p_hubs"
CLI="$BUILD/bin/fetchwell"
SERVICE="$BUILD/bin/fetchwelld"
for p in "$HUBS" "$CLI" "$SERVICE"; do
  [ -x "$p" ] || { echo "build $(basename "$p") first" >&2; exit 2; }
done

. "$(dirname "$0")/download_bench_lib.sh"
need python3 python3
make_bench_dirs "$BUILD"
mkdir -p "$SRC/slow"
head -c $((SIZE << 20)) /dev/urandom > "$SRC/f.bin"
ln "$SRC/f.bin" "$SRC/slow/f.bin"
WANT=$(sha256sum "$SRC/f.bin" | cut -d' ' -f1)
NGINX_ACCESS_LOG=1 NGINX_SERVER_EXTRA="location /slow/ { limit_rate 1k; }" serve_src
URL="http://127.0.0.1:$PORT/f.bin"
SLOW="http://127.0.0.1:$PORT/slow/f.bin"

HOMES=()
PIDS=()
cleanup_homes() {  # the services are no children of this shell: their end is polled
  for pid in "${PIDS[@]}"; do
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  done
  for h in "${HOMES[@]}"; do rm -rf "$h"; done
}
trap 'cleanup_homes; bench_cleanup' EXIT

make_home() {  # prints a new home with its folders
  local h
  h=$(mktemp -d /tmp/fwbench-p2p.XXXXXX)
  mkdir -p "$h/run" "$h/config/fetchwell" "$h/out" && chmod 700 "$h/run"
  echo '{"idle_exit_seconds": 3600}' > "$h/config/fetchwell/service.json"
  echo "$h"
}
in_home() {  # home command...: runs it with that home's environment
  local h=$1; shift
  env HOME="$h" XDG_RUNTIME_DIR="$h/run" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data" \
    XDG_STATE_HOME="$h/state" XDG_CACHE_HOME="$h/cache" FETCHWELL_SERVICE=/bin/false "$@"
}
start_in() {  # home: starts its service and waits until it answers; prints its pid
  local h=$1 pid
  # exec: the pid is the service's own (its CPU is read from /proc)
  (exec env HOME="$h" XDG_RUNTIME_DIR="$h/run" XDG_CONFIG_HOME="$h/config" XDG_DATA_HOME="$h/data" \
    XDG_STATE_HOME="$h/state" XDG_CACHE_HOME="$h/cache" "$SERVICE") > "$h/service.log" 2>&1 &
  pid=$!
  for _ in $(seq 300); do [ -S "$h/run/fetchwell/fetchwell.sock" ] && break; sleep 0.1; done
  for _ in $(seq 100); do in_home "$h" "$CLI" list >/dev/null 2>&1 && break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null || { echo "a service ended at its start: $(tail -n 3 "$h/service.log")" >&2; exit 2; }
  echo "$pid"
}
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }

UP=$(make_home); DOWN=$(make_home)
HOMES=("$UP" "$DOWN")
coproc HUBPROC { "$HUBS" "$SRC/f.bin" "$UP/config/fetchwell" "$DOWN/config/fetchwell"; }
read -r line <&"${HUBPROC[0]}"
[ "$line" = ready ] || { echo "p2p_hubs did not start" >&2; exit 2; }
hubs_mode() { echo "$1" >&"${HUBPROC[1]}"; }
UPSVC=$(start_in "$UP"); PIDS+=("$UPSVC")
DOWNSVC=$(start_in "$DOWN"); PIDS+=("$DOWNSVC")

# The uploader takes the file and its store records it.
in_home "$UP" "$CLI" get --dir "$UP/out" "$URL" > "$UP/get.log" 2>&1 || { echo "the uploader's get failed" >&2; exit 2; }
for _ in $(seq 600); do
  n=$(python3 -c 'import sqlite3,sys; print(sqlite3.connect(sys.argv[1]).execute("SELECT COUNT(*) FROM CID_STORE").fetchone()[0])' \
      "$UP/config/fetchwell/CidStore.DB" 2>/dev/null || echo 0)
  [ "$n" -ge 1 ] && break
  sleep 0.1
done

sent_since() { awk -v t0="$1" -v tag="$2" 'index($1, tag) && $3 - $4 >= t0 { s += $2 } END { print s + 0 }' "$SRC/logs/access.log"; }
run() {  # name mode url: one download by the downloader; sets WALL, UCPU, DCPU, SHARE
  local name=$1 file="$1-$(date +%s%N).bin" t0 u0 d0 TIMEFORMAT='%R'
  hubs_mode "$2"
  t0=$(date +%s.%N); u0=$(cpu_of "$UPSVC"); d0=$(cpu_of "$DOWNSVC")
  sync
  local perf=
  if [ -n "${P2P_BENCH_PERF:-}" ] && [ "$2" != none ]; then
    mkdir -p "$P2P_BENCH_PERF"
    perf record -q -g -p "$UPSVC,$DOWNSVC" -o "$P2P_BENCH_PERF/$name.data" 2>/dev/null &
    perf=$!
  fi
  { time in_home "$DOWN" timeout 1200 "$CLI" get --dir "$OUT" --name "$file" "$3?run=$name" > "$OUT/$name.log" 2>&1 \
      || echo "$name failed: $(tail -n 3 "$OUT/$name.log")" >&2; } 2> "$OUT/$name.time"
  WALL=$(tail -n 1 "$OUT/$name.time")
  if [ -n "$perf" ]; then kill -INT "$perf"; wait "$perf" || true; fi
  UCPU=$(echo "$(cpu_of "$UPSVC") - $u0" | bc -l); DCPU=$(echo "$(cpu_of "$DOWNSVC") - $d0" | bc -l)
  SHARE=$(ratio "$(sent_since "$t0" /f.bin)" $((SIZE << 20)))
  [ "$(sha256sum "$OUT/$file" | cut -d' ' -f1)" = "$WANT" ] || echo "$name: SHA-256 differs from the source" >&2
  rm -f "$OUT/$file"
  printf '%-6s %8.3f s %8.1f MiB/s  cpu downloader %7.3f s uploader %7.3f s  origin share %.4f\n' \
    "$name" "$WALL" "$(echo "$SIZE / $WALL" | bc -l)" "$DCPU" "$UCPU" "$SHARE"
}
echo "$SIZE MiB, load $(load)"
run http none "$URL"; HW=$WALL
run tcp tcp "$SLOW"; TW=$WALL
run udt udt "$SLOW"; UW=$WALL
printf 'tcp/http throughput %.2fx (goal >= 0.5x), udt/tcp throughput %.2fx (goal >= 0.8x)\n' \
  "$(ratio "$HW" "$TW")" "$(ratio "$TW" "$UW")"
eval "exec ${HUBPROC[1]}>&-"
read -r stats <&"${HUBPROC[0]}" && echo "$stats"

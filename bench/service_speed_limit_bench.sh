#!/bin/bash
# The download limit as a user sets it: for each limit from 16 KiB/s to 8 MiB/s, one
# task and three tasks download from nginx on loopback through the service
# (fetchwelld, started here in a home of its own); once bytes flow, `fetchwell limit`
# sets the limit, and once it has taken hold the bytes the tasks report are read over
# WINDOW seconds of the monotonic clock. Taken hold: at least SETTLE seconds passed
# and the tasks' speed over the last readings spanning 3 s or more is at most 1.2x
# the limit (what they received before the limit is on disk; the bytes they report
# are those written, which lag behind the received for a few seconds), for at most
# SETTLE_MAX seconds (a row that never settles says so: the limiter overshoots).
# Beside each row, curl --limit-rate (the named peer) downloads the same file for
# WINDOW seconds after the same settle time. Prints each speed over its limit (goal:
# 0.90-1.10) and the settle time. nginx gives each connection twice the limit, so a
# limit that does not take hold shows as a ratio past 1.
#
#   bench/service_speed_limit_bench.sh BUILD_DIR [WINDOW_SECONDS] [SETTLE_SECONDS] [LIMITS_KIB...]
#   (SETTLE_MAX in the environment, 30 by default)
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [WINDOW_SECONDS] [SETTLE_SECONDS] [LIMITS_KIB...]}
WINDOW=${2:-10}
SETTLE=${3:-3}
SETTLE_MAX=${SETTLE_MAX:-30}
shift $(($# < 3 ? $# : 3))
LIMITS=("$@")
[ ${#LIMITS[@]} -gt 0 ] || LIMITS=(16 64 256 1024 2048 8192)
BUILD=$(cd "$BUILD" && pwd)
. "$(dirname "$0")/download_bench_lib.sh"
make_bench_dirs "$BUILD"
# Each request's rate (bytes a second) comes with its address.
NGINX_SERVER_EXTRA='limit_rate $arg_rate; sendfile_max_chunk 64k;' serve_src

start_service "$BUILD"

# "bytes running seconds": the bytes the given tasks report together, how many of them
# run, and the monotonic time halfway through the reading.
downloaded() {
  python3 - "$CLI" "$@" <<'PY'
import json, subprocess, sys, time
ids = set(int(a) for a in sys.argv[2:])
a = time.monotonic()
out = subprocess.run([sys.argv[1], "--json", "list"], capture_output=True, text=True).stdout
b = time.monotonic()
done = running = 0
for line in out.splitlines():
    t = json.loads(line)
    if t["id"] in ids:
        done += t["downloaded"]
        running += t["state"] == "running"
print(done, running, f"{(a + b) / 2:.6f}")
PY
}
# "bytes running seconds settled waited": reads the given tasks (as downloaded does)
# until the limit has taken hold (the header says when), then prints the last
# reading, 1 or 0 for whether it settled, and the seconds waited since the limit.
settle() {
  python3 - "$CLI" "$1" "$SETTLE" "$SETTLE_MAX" "${@:2}" <<'PY'
import json, subprocess, sys, time
cli, limit, least, most = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4])
ids = set(int(a) for a in sys.argv[5:])
def reading():
    a = time.monotonic()
    out = subprocess.run([cli, "--json", "list"], capture_output=True, text=True).stdout
    b = time.monotonic()
    done = running = 0
    for line in out.splitlines():
        t = json.loads(line)
        if t["id"] in ids:
            done += t["downloaded"]
            running += t["state"] == "running"
    return done, running, (a + b) / 2
start = time.monotonic()
seen = []
while True:
    r = reading()
    seen.append(r)
    waited = r[2] - start
    # The speed from the newest reading at least 3 s before this one.
    back = [s for s in seen if r[2] - s[2] >= 3.0]
    down = bool(back) and (r[0] - back[-1][0]) <= 1.2 * limit * (r[2] - back[-1][2])
    if (waited >= least and down) or waited >= most or r[1] != len(ids):
        print(r[0], r[1], f"{r[2]:.6f}", int(down), f"{waited:.1f}")
        break
    time.sleep(0.5)
PY
}
# "bytes seconds": a file's size and the monotonic time.
file_size() {
  python3 -c 'import os, sys, time; p = sys.argv[1]; print(os.path.getsize(p) if os.path.exists(p) else 0, f"{time.monotonic():.6f}")' "$1"
}

printf '%-10s %-6s %12s %12s %8s %8s %6s\n' limit tasks "service" "curl" "window s" "settle s" load
row=0
for kib in "${LIMITS[@]}"; do
  limit=$((kib * 1024))
  for tasks in 1 3; do
    row=$((row + 1))
    # Room for the settle and the window at twice the share, for the seconds before
    # the limit (a task may have several connections) and for ten more seconds of
    # settling at the limit (the files live in memory: not all of SETTLE_MAX).
    size=$((limit / tasks * (SETTLE + WINDOW) * 2 + 26 * limit + (1 << 20)))
    head -c "$size" /dev/zero > "$SRC/r$row.bin"
    "$CLI" limit -1 > /dev/null
    ids=()
    for t in $(seq "$tasks"); do
      out=$("$CLI" add --dir "$OUT/r$row" --name "t$t.bin" "http://127.0.0.1:$PORT/r$row.bin?rate=$((2 * limit))&t=$t")
      ids+=("${out##* }")
    done
    for _ in $(seq 1000); do
      read -r d running _ < <(downloaded "${ids[@]}")
      [ "$d" -gt 0 ] && [ "$running" -eq "$tasks" ] && break
      sleep 0.01
    done
    "$CLI" limit "$kib" > /dev/null
    read -r d0 _ t0 settled waited < <(settle "$limit" "${ids[@]}")
    [ "$settled" = 1 ] || svc_note=" (not down to the limit after ${waited} s)"
    if [ -n "${BENCH_TRACE:-}" ]; then  # each second's reading, to see how the speed moves
      for _ in $(seq "$WINDOW"); do sleep 1; echo "  $(downloaded "${ids[@]}")"; done
    else
      sleep "$WINDOW"
    fi
    read -r d1 running t1 < <(downloaded "${ids[@]}")
    svc=$(echo "($d1 - $d0) / ($limit * ($t1 - $t0))" | bc -l)
    [ "$running" -eq "$tasks" ] || svc_note="${svc_note:-} (a task ended inside the window)"
    [ "$running" -eq "$tasks" ] && [ "$d1" = "$d0" ] && svc_note=" (stalled: no byte written in the window)"
    "$CLI" remove --delete-files "${ids[@]}" > /dev/null

    # curl over one connection with its own limit, read the same way: the file's
    # size over the window after the settle.
    curl -s -o "$OUT/curl.bin" --limit-rate "${kib}k" "http://127.0.0.1:$PORT/r$row.bin?rate=$((2 * limit))" &
    CURL=$!
    sleep "$waited"
    read -r s0 c0 < <(file_size "$OUT/curl.bin")
    sleep "$WINDOW"
    read -r s1 c1 < <(file_size "$OUT/curl.bin")
    kill "$CURL" 2>/dev/null || true
    wait "$CURL" 2>/dev/null || true
    rm -f "$OUT/curl.bin"
    peer=$(echo "($s1 - $s0) / ($limit * ($c1 - $c0))" | bc -l)
    rm -f "$SRC/r$row.bin"
    printf '%-10s %-6s %11.3fx %11.3fx %8.2f %8.1f %6s%s\n' "${kib} KiB/s" "$tasks" "$svc" "$peer" \
      "$(echo "$t1 - $t0" | bc -l)" "$waited" "$(load)" "${svc_note:-}"
    svc_note=
  done
done
echo "bytes over the window / (limit x window): the service from what its tasks report, curl from its file's size"

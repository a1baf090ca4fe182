#!/bin/bash
# Member acceleration as a user runs it: one file on tmpfs served by nginx on loopback
# at limit_rate 20m per connection (the origin), and again under /member/ without a
# limit for requests carrying the member group's cookie (the member source). The
# service (fetchwelld in a home of its own, a member logged in from its token file,
# its hubs and member services those of member_accel_hubs) downloads it three ways, one
# run each: `fetchwell get --accelerate` (the member services name the member source),
# the origin alone (`fetchwell get`), and aria2c -x8 -s8 given both addresses (with
# the cookie). Prints the wall times, the ratios accelerated/aria2c (goal <= 1.1x) and
# accelerated/origin (goal <= 0.5x), the member location's share of the accelerated
# download and the seconds from the acceleration's start (the `get` call) to the first
# member request (goal: within 3 ticks, 3 s). Every result's SHA-256 is checked.
#
# The origin's connections are counted too: the service opens several to one origin,
# so its per-connection limit holds the origin alone back less than a one-connection
# download (RATE sets the limit).
#
#   bench/member_accel_bench.sh BUILD_DIR [SIZE_MIB] [RATE]
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [RATE]}
SIZE=${2:-256}
RATE=${3:-20m}
BUILD=$(cd "$BUILD" && pwd)
HUBS="$BUILD/bench/member_accel_hubs"
[ -x "$HUBS" ] || { echo "build member_accel_hubs first" >&2; exit 2; }
COOKIE="grp=7"

. "$(dirname "$0")/download_bench_lib.sh"
need aria2c aria2
make_bench_dirs "$BUILD"
mkdir -p "$SRC/member"
head -c $((SIZE << 20)) /dev/urandom > "$SRC/f.bin"
ln "$SRC/f.bin" "$SRC/member/f.bin"
WANT=$(sha256sum "$SRC/f.bin" | cut -d' ' -f1)
NGINX_ACCESS_LOG=1 NGINX_SERVER_EXTRA="location = /f.bin { limit_rate $RATE; }
    location /member/ { if (\$http_cookie !~ \"$COOKIE\") { return 403; } }" serve_src
ORIGIN="http://127.0.0.1:$PORT/f.bin"
MEMBER="http://127.0.0.1:$PORT/member/f.bin"

# The member's settings, written once the service's home exists; the hubs process
# runs until its input closes.
setup_member() {
  local token="$FWHOME/member.token"
  printf 'bench-token-%s\n' "$RANDOM$RANDOM" > "$token"
  chmod 600 "$token"
  coproc HUBPROC { "$HUBS" "$XDG_CONFIG_HOME/fetchwell" "$SRC/f.bin" "$MEMBER" "$COOKIE" "$token" 42; }
  read -r line <&"${HUBPROC[0]}"
  [ "$line" = ready ] || { echo "member_accel_hubs did not start" >&2; exit 2; }
}
SERVICE_SETUP=setup_member start_service "$BUILD"

# The first request to a path after a moment (epoch seconds: its end less its length).
first_request_after() {
  awk -v tag="$1" -v t0="$2" 'index($1, tag) && $3 - $4 >= t0 && (f == "" || $3 - $4 < f) { f = $3 - $4 }
    END { printf "%.3f", f }' "$SRC/logs/access.log"
}
requests_for() { awk -v tag="$1" -v t0="$2" 'index($1, tag) && $3 - $4 >= t0 { n++ } END { print n + 0 }' "$SRC/logs/access.log"; }
sent_for() { awk -v tag="$1" -v t0="$2" 'index($1, tag) && $3 - $4 >= t0 { s += $2 } END { print s + 0 }' "$SRC/logs/access.log"; }

printf '%-12s %8s  %s\n' run "wall s" notes
T0=$(date +%s.%N)
measure_service_args() {  # name url args...: as measure_service, with more arguments to get
  local name=$1 url=$2; shift 2
  local file="$name-$(date +%s%N).bin" TIMEFORMAT='%R'
  sync
  START=$(date +%s.%N)  # after the sync, which can take seconds on a busy disk
  { time "$CLI" get "$url" --dir "$OUT" --name "$file" "$@" > "$OUT/$name.log" 2>&1 \
      || echo "$name failed: $(tail -n 3 "$OUT/$name.log")" >&2; } 2> "$OUT/$name.time"
  WALL=$(tail -n 1 "$OUT/$name.time")
  mv "$OUT/$file" "$OUT/$name" 2>/dev/null || true
  [ "$(sha256sum "$OUT/$name" | cut -d' ' -f1)" = "$WANT" ] || echo "$name: SHA-256 differs from the source" >&2
}
measure_service_args accelerated "$ORIGIN?run=accelerated" --accelerate
AW=$WALL
FIRST=$(first_request_after /member/ "$START")
MSENT=$(sent_for /member/ "$START")
printf '%-12s %8.3f  member share %.2f, first member request %.3f s after the start\n' accelerated "$AW" \
  "$(ratio "$MSENT" $((SIZE << 20)))" "$(echo "$FIRST - $START" | bc -l)"
rm -f "$OUT/accelerated"

measure_service_args origin "$ORIGIN?run=origin"
OW=$WALL
printf '%-12s %8.3f  %d requests to the origin\n' origin "$OW" "$(requests_for "f.bin?run=origin" "$START")"
rm -f "$OUT/origin"

measure aria2c aria2c -q -x8 -s8 -k1M --header="Cookie: $COOKIE" -d "$OUT" -o aria2c "$ORIGIN" "$MEMBER"
RW=$WALL
printf '%-12s %8.3f\n' aria2c "$RW"

printf 'accelerated/aria2c %.2fx (goal <= 1.1x), accelerated/origin %.2fx (goal <= 0.5x)\n' \
  "$(ratio "$AW" "$RW")" "$(ratio "$AW" "$OW")"
# The hubs process ends once its input closes, with the member requests it saw.
HUBS_OUT=${HUBPROC[0]}
eval "exec ${HUBPROC[1]}>&-"
read -r stats <&"$HUBS_OUT" && echo "$stats"

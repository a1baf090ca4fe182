#!/bin/bash
# A download killed early and resumed: one file served by nginx on loopback from
# tmpfs with a rate cap per connection (RATE, nginx's limit_rate), fetched onto the
# normal disk by `fetchwell add` through the service (fetchwelld, in a home of its
# own), which is killed with -9 KILL_AT seconds in, started again and the task resumed
# to its end; then the same with aria2c -x16 -s16 -k1M killed with -9 at the same
# moment and run again with -c. Prints, for each, the bytes nginx sent before the kill
# and the bytes the resume fetched, over the file size: near 1.0 means the saved state
# kept nothing of what had arrived, near 0 that it kept almost all of it.
#
#   bench/service_resume_bench.sh BUILD_DIR [SIZE_MIB] [KILL_AT_SECONDS] [RATE]
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [KILL_AT_SECONDS] [RATE]}
SIZE=${2:-50}
KILL_AT=${3:-4}
RATE=${4:-350k}
BUILD=$(cd "$BUILD" && pwd)

. "$(dirname "$0")/download_bench_lib.sh"
need aria2c aria2
make_bench_dirs "$BUILD"
NGINX_ACCESS_LOG=1 NGINX_SERVER_EXTRA="limit_rate $RATE;" serve_random_file "$SIZE"
start_service "$BUILD"

# Bytes nginx logged for requests whose address carries $1 (a request is logged when
# it ends, a killed one once nginx sees the connection go).
sent_for() { awk -v tag="$1" 'index($1, tag) { s += $2 } END { print s + 0 }' "$SRC/logs/access.log"; }
# Waits until nginx has logged every request of tag $1 that was open (its count stops
# changing for a second).
settle() { local a b; a=$(sent_for "$1"); while sleep 1; b=$(sent_for "$1"); [ "$a" != "$b" ]; do a=$b; done; }

# The service: add, kill -9, start again in the same home, resume, follow to the end.
"$CLI" add "$URL?svc" --dir "$OUT" --name svc.bin > /dev/null
sleep "$KILL_AT"
kill -9 "$SVC"; wait "$SVC" 2>/dev/null || true
settle svc
svc_before=$(sent_for svc)
"$SERVICE" > "$FWHOME/service2.log" 2>&1 &
SVC=$!
for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/fetchwell/fetchwell.sock" ] && break; sleep 0.1; done
for _ in $(seq 100); do FETCHWELL_SERVICE=/bin/false "$CLI" list >/dev/null 2>&1 && break; sleep 0.1; done
FETCHWELL_SERVICE=/bin/false "$CLI" resume 1 > /dev/null 2>&1 || true
FETCHWELL_SERVICE=/bin/false timeout 600 "$CLI" follow 1 > /dev/null 2>&1 || true
svc_after=$(( $(sent_for svc) - svc_before ))
[ "$(sha256sum "$OUT/svc.bin" | cut -d' ' -f1)" = "$WANT" ] || echo "service: SHA-256 differs from the source" >&2

# aria2c: the same kill, then -c with its control file.
aria2c -q -x16 -s16 -k1M -d "$OUT" -o aria2 --allow-overwrite=true "$URL?aria2" &
ARIA=$!
sleep "$KILL_AT"
kill -9 "$ARIA"; wait "$ARIA" 2>/dev/null || true
settle aria2
aria_before=$(sent_for aria2)
aria2c -q -c -x16 -s16 -k1M -d "$OUT" -o aria2 "$URL?aria2" || echo "aria2c's resume failed" >&2
aria_after=$(( $(sent_for aria2) - aria_before ))
[ "$(sha256sum "$OUT/aria2" | cut -d' ' -f1)" = "$WANT" ] || echo "aria2c: SHA-256 differs from the source" >&2

bytes=$((SIZE << 20))
printf '%s MiB at %s a connection, killed with -9 %s s in (load %s)\n' "$SIZE" "$RATE" "$KILL_AT" "$(load)"
printf '%-8s received before the kill %10d, fetched by the resume %10d: %.3f of the size\n' \
  service "$svc_before" "$svc_after" "$(echo "$svc_after / $bytes" | bc -l)" \
  aria2c "$aria_before" "$aria_after" "$(echo "$aria_after / $bytes" | bc -l)"
printf 'service resume/aria2c resume %.2fx (the bytes the resume fetched)\n' \
  "$(echo "$svc_after / ($aria_after + 1)" | bc -l)"

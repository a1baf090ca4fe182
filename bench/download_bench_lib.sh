# Shared parts of the download benchmarks, sourced by their scripts: installing the
# peers they run, a file served by nginx on loopback from tmpfs with the results on
# the normal disk, and timing one downloader. Needs set -euo pipefail in the caller.

need() {  # installs the Debian package of a missing program
  command -v "$1" >/dev/null && return
  if [ "$(id -u)" = 0 ]; then apt-get install -y "$2" >/dev/null; else sudo apt-get install -y "$2" >/dev/null; fi
}

# Makes SRC (tmpfs: the source is never the bottleneck) and OUT (under BUILD, the
# normal disk), removed again at exit with nginx stopped.
make_bench_dirs() {
  local build=$1
  SRC=$(mktemp -d /dev/shm/fwbench.XXXXXX)
  # An absolute path: the task refuses a relative target.
  OUT=$(mktemp -d "$(cd "$build" && pwd)/bench-download.XXXXXX")
  NGINX_PID=
  trap bench_cleanup EXIT
}
bench_cleanup() {
  stop_service
  [ -n "$NGINX_PID" ] && kill "$NGINX_PID" 2>/dev/null || true
  rm -rf "$SRC" "$OUT"
}

# Serves $SRC with nginx on a free loopback port; sets PORT once it answers. With
# NGINX_ACCESS_LOG=1 every request's address, body bytes, end time (seconds since the
# epoch, when nginx handed its last byte to the socket) and length in seconds go to
# $SRC/logs/access.log.
# NGINX_SERVER_EXTRA holds more directives for the server block.
serve_src() {
  local log="access_log off;"
  [ "${NGINX_ACCESS_LOG:-0}" = 1 ] && log="log_format sent '\$request_uri \$body_bytes_sent \$msec \$request_time'; access_log $SRC/logs/access.log sent;"

  need nginx nginx-light
  need curl curl
  PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  mkdir -p "$SRC/logs" "$SRC/tmp"
  cat > "$SRC/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $SRC/logs/error.log;
pid $SRC/nginx.pid;
events { worker_connections 256; }
http {
  $log
  sendfile on;
  default_type application/octet-stream;  # a text type would read as an error page
  client_body_temp_path $SRC/tmp;
  proxy_temp_path $SRC/tmp;
  fastcgi_temp_path $SRC/tmp;
  uwsgi_temp_path $SRC/tmp;
  scgi_temp_path $SRC/tmp;
  server {
    listen 127.0.0.1:$PORT;
    root $SRC;
    ${NGINX_SERVER_EXTRA:-}
  }
}
CONF
  nginx -p "$SRC" -c "$SRC/nginx.conf" &
  NGINX_PID=$!
  for _ in $(seq 100); do curl -s -o /dev/null "http://127.0.0.1:$PORT/" && break; sleep 0.05; done
}

# Writes $1 MiB of random bytes to $SRC/f.bin and serves $SRC (serve_src); sets URL
# to the file and WANT to its SHA-256.
serve_random_file() {
  head -c $(($1 << 20)) /dev/urandom > "$SRC/f.bin"
  serve_src
  URL="http://127.0.0.1:$PORT/f.bin"
  WANT=$(sha256sum "$SRC/f.bin" | cut -d' ' -f1)
}

# Runs name's command with its output in $OUT/name.log, sets WALL and CPU (user +
# system of the command) and checks the SHA-256 of $OUT/name against $WANT. Runs in
# this shell, so the times are the command's own.
measure() {
  local name=$1; shift
  local TIMEFORMAT='%R %U %S' times
  sync
  { time "$@" > "$OUT/$name.log" 2>&1 || echo "$name failed: $(tail -n 3 "$OUT/$name.log")" >&2; } 2> "$OUT/$name.time"
  read -r WALL user sys < <(tail -n 1 "$OUT/$name.time")
  CPU=$(echo "$user + $sys" | bc -l)
  [ "$(sha256sum "$OUT/$name" | cut -d' ' -f1)" = "$WANT" ] || echo "$name: SHA-256 differs from the source" >&2
}

# The wall and CPU seconds a driver printed on its line starting with $2 in log $1.
own_times() {
  read -r WALL CPU < <(sed -n "s/^$2:.* wall \([0-9.]*\) s cpu \([0-9.]*\) s.*/\1 \2/p" "$1")
}
ratio() { echo "$1 / $2" | bc -l; }
load() { cut -d' ' -f1 /proc/loadavg; }
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# The least, median and greatest of the ratios given.
spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { printf "%.2fx / %.2fx / %.2fx", v[1], v[int((NR + 1) / 2)], v[NR] }'; }

# Starts fetchwelld in a home of its own (its socket, settings and task store stay out
# of the user's; it stays up for an hour of idleness) and waits until it answers. Sets
# SVC (its pid), FWHOME, CLI and SERVICE; stop_service ends it and removes the home.
# The caller's environment (SSL_CERT_FILE, say) reaches the service.
start_service() {
  CLI="$1/bin/fetchwell"
  SERVICE="$1/bin/fetchwelld"
  for p in "$CLI" "$SERVICE"; do
    [ -x "$p" ] || { echo "build $(basename "$p") first" >&2; exit 2; }
  done
  FWHOME=$(mktemp -d /tmp/fwbench-home.XXXXXX)
  export HOME=$FWHOME XDG_RUNTIME_DIR=$FWHOME/run XDG_CONFIG_HOME=$FWHOME/config XDG_DATA_HOME=$FWHOME/data \
    XDG_STATE_HOME=$FWHOME/state XDG_CACHE_HOME=$FWHOME/cache
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME/fetchwell" && chmod 700 "$XDG_RUNTIME_DIR"
  echo '{"idle_exit_seconds": 3600}' > "$XDG_CONFIG_HOME/fetchwell/service.json"
  # A caller's own settings (a member section, the engine's hubs) go in here.
  [ -n "${SERVICE_SETUP:-}" ] && "$SERVICE_SETUP"
  "$SERVICE" > "$FWHOME/service.log" 2>&1 &
  SVC=$!
  # Asked only once its socket is there, and never allowed to start a service of its
  # own: on a loaded machine a command line asking too early started a second one,
  # and whichever lost the lock ended (at times SVC, whose figures were then missing).
  for _ in $(seq 300); do [ -S "$XDG_RUNTIME_DIR/fetchwell/fetchwell.sock" ] && break; sleep 0.1; done
  for _ in $(seq 100); do FETCHWELL_SERVICE=/bin/false "$CLI" list >/dev/null 2>&1 && break; sleep 0.1; done
  kill -0 "$SVC" 2>/dev/null || { echo "the service ended at its start: $(tail -n 3 "$FWHOME/service.log")" >&2; exit 2; }
}
stop_service() {
  [ -n "${SVC:-}" ] && { kill "$SVC" 2>/dev/null || true; wait "$SVC" 2>/dev/null || true; }
  [ -n "${FWHOME:-}" ] && rm -rf "$FWHOME"
  SVC=
}
# user + system seconds of the service so far
svc_cpu() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$SVC/stat"; }
# "tid switches" for every thread of the service (voluntary + involuntary)
svc_switches() {
  for t in /proc/$SVC/task/*; do
    awk -v tid="${t##*/}" '/^(non)?voluntary_ctxt_switches/ { s += $2 } END { print tid, s }' "$t/status"
  done 2>/dev/null
}
# The sum of the second column.
total() { awk '{ s += $2 } END { print s + 0 }' "$1"; }
# Per-thread differences between two svc_switches listings, busiest first.
busiest() { join <(sort "$1") <(sort "$2") | awk '{ print $1, $3 - $2 }' | sort -k2 -nr | head -n 5; }

# Downloads URL with `fetchwell get` through the service into $OUT/name (fetched under
# a .bin name: the task gives a name without an extension the origin's); sets WALL (the
# command line's wall time, from the call to the finished file) and CPU (the service's
# CPU over that span) and checks the SHA-256 against $WANT. Given a DIR (a tmpfs
# folder, say), the file is fetched there, checked and removed.
measure_service() {
  local name=$1 url=$2 dir=${3:-$OUT} before
  # A name of its own each round: the service keeps its finished tasks, and a later
  # task given a name one of them holds would take another.
  local file="$name-$(date +%s%N).bin"
  before=$(svc_cpu)
  sync
  local TIMEFORMAT='%R'
  { time "$CLI" get "$url" --dir "$dir" --name "$file" > "$OUT/$name.log" 2>&1 \
      || echo "$name failed: $(tail -n 3 "$OUT/$name.log")" >&2; } 2> "$OUT/$name.time"
  WALL=$(tail -n 1 "$OUT/$name.time")
  CPU=$(echo "$(svc_cpu) - $before" | bc -l)
  if [ "$dir" != "$OUT" ]; then
    [ "$(sha256sum "$dir/$file" | cut -d' ' -f1)" = "$WANT" ] || echo "$name: SHA-256 differs from the source" >&2
    rm -f "$dir/$file"
    return
  fi
  mv "$OUT/$file" "$OUT/$name" 2>/dev/null || true
  [ "$(sha256sum "$OUT/$name" | cut -d' ' -f1)" = "$WANT" ] || echo "$name: SHA-256 differs from the source" >&2
}

# The idle service over $1 seconds: no task running, no client. Prints its wake-ups
# (context switches of all its threads) a second, its CPU and RSS, and the busiest
# threads, beside the machine's load. Uses $OUT for its listings.
idle_row() {
  local secs=$1 before switches
  before=$(svc_cpu); svc_switches > "$OUT/idle0"
  sleep "$secs"
  local cpu; cpu=$(echo "$(svc_cpu) - $before" | bc -l); svc_switches > "$OUT/idle1"
  switches=$(( $(total "$OUT/idle1") - $(total "$OUT/idle0") ))
  printf 'idle service over %s s (load %s): %.2f wake-ups a second (goal <= 2), %.3f %% of a core; RSS %s kB (busiest threads: %s)\n' \
    "$secs" "$(cut -d' ' -f1 /proc/loadavg)" "$(echo "$switches / $secs" | bc -l)" "$(echo "$cpu * 100 / $secs" | bc -l)" \
    "$(awk '/^VmRSS/ { print $2 }' "/proc/$SVC/status")" "$(busiest "$OUT/idle0" "$OUT/idle1" | tr '\n' ' ')"
}

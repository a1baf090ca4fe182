#!/bin/bash
# FTP download benchmark: one file served by vsftpd on loopback from tmpfs, fetched
# onto the normal disk by the engine's driver (dispatch_download_bench, several FTP
# pipes) and by curl (one connection), in one run; then the same over explicit TLS
# (ftps://, AUTH TLS with data TLS forced) against curl --ssl-reqd. Prints wall and
# CPU seconds and the engine/curl ratios (target: wall at most 1.0x).
#
#   bench/ftp_download_bench.sh BUILD_DIR [SIZE_MIB]      (as root: vsftpd drops to "ftp")
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB]}
SIZE=${2:-1024}
DRIVER="$BUILD/bench/dispatch_download_bench"
[ -x "$DRIVER" ] || { echo "build dispatch_download_bench first" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "run as root (vsftpd's anonymous sessions need it)" >&2; exit 2; }
. "$(dirname "$0")/download_bench_lib.sh"
command -v /usr/sbin/vsftpd >/dev/null || need vsftpd vsftpd
need curl curl

SRC=$(mktemp -d /dev/shm/fwftpbench.XXXXXX)    # tmpfs: the source is never the bottleneck
OUT=$(mktemp -d "$BUILD/bench-ftp.XXXXXX")      # the normal disk
PIDS=()
cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$SRC" "$OUT"
}
trap cleanup EXIT
chmod 755 "$SRC"
mkdir -p "$SRC/root" "$SRC/empty"
chmod 755 "$SRC/root" "$SRC/empty"
head -c $((SIZE << 20)) /dev/urandom > "$SRC/root/f.bin"
chmod 644 "$SRC/root/f.bin"
WANT=$(sha256sum "$SRC/root/f.bin" | cut -d' ' -f1)

# A CA and a certificate for 127.0.0.1 it signed.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$SRC/ca.key" -out "$SRC/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout "$SRC/key.pem" -out "$SRC/cert.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\n' > "$SRC/ext.cnf"
openssl x509 -req -in "$SRC/cert.csr" -CA "$SRC/ca.pem" -CAkey "$SRC/ca.key" -CAcreateserial -days 2 \
  -extfile "$SRC/ext.cnf" -out "$SRC/cert.pem" 2>/dev/null

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_vsftpd NAME PORT EXTRA: a server whose configuration adds EXTRA.
start_vsftpd() {
  cat > "$SRC/$1.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$2
background=NO
anonymous_enable=YES
no_anon_password=YES
anon_root=$SRC/root
local_enable=NO
write_enable=NO
secure_chroot_dir=$SRC/empty
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
xferlog_enable=NO
max_clients=64
max_per_ip=64
connect_from_port_20=NO
$3
CONF
  /usr/sbin/vsftpd "$SRC/$1.conf" >/dev/null 2>&1 &
  PIDS+=($!)
  for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$2") 2>/dev/null && break; sleep 0.05; done
}

# measure, then the result goes: a 1 GiB file four times over would not fit everywhere.
measure_once() {
  measure "$@"
  rm -f "$OUT/$1"
}

PLAIN=$(free_port); start_vsftpd plain "$PLAIN" ""
TLS=$(free_port); start_vsftpd tls "$TLS" "ssl_enable=YES
rsa_cert_file=$SRC/cert.pem
rsa_private_key_file=$SRC/key.pem
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES"

measure_once engine "$DRIVER" "ftp://127.0.0.1:$PLAIN/f.bin" "$OUT/engine" 600; EW=$WALL; EC=$CPU
measure_once curl curl -s -o "$OUT/curl" "ftp://127.0.0.1:$PLAIN/f.bin"; CW=$WALL; CC=$CPU
measure_once engine-tls env FW_TLS_CA_FILE="$SRC/ca.pem" "$DRIVER" "ftps://127.0.0.1:$TLS/f.bin" "$OUT/engine-tls" 600
TW=$WALL; TC=$CPU
measure_once curl-tls curl -s --ssl-reqd --cacert "$SRC/ca.pem" -o "$OUT/curl-tls" "ftp://127.0.0.1:$TLS/f.bin"
UW=$WALL; UC=$CPU

printf '%s MiB from vsftpd on loopback\n' "$SIZE"
printf '%-12s %8s %8s\n' "" "wall s" "cpu s"
printf '%-12s %8.3f %8.3f\n' engine-ftp "$EW" "$EC" curl-ftp "$CW" "$CC" engine-ftps "$TW" "$TC" curl-ftps "$UW" "$UC"
printf 'ftp:  engine/curl wall %.2fx cpu %.2fx\n' "$(echo "$EW / $CW" | bc -l)" "$(echo "$EC / $CC" | bc -l)"
printf 'ftps: engine/curl --ssl-reqd wall %.2fx cpu %.2fx\n' "$(echo "$TW / $UW" | bc -l)" "$(echo "$TC / $UC" | bc -l)"
grep '^engine:' "$OUT/engine.log" "$OUT/engine-tls.log" || true

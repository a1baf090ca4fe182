#!/bin/bash
# FTP download benchmark: one file served by vsftpd on loopback from tmpfs, fetched
# onto the normal disk through the service as a user runs it (`fetchwell get`, the
# service started here in a home of its own), by the engine's driver
# (dispatch_download_bench, several FTP pipes) and by curl (one connection), RUNS
# interleaved rounds in one run; then the same over explicit TLS (ftps://, AUTH TLS
# with data TLS forced) against curl --ssl-reqd. The service's rows are repeated with
# the target on tmpfs (-shm): its durable finish then waits for no disk, as curl's end
# never does, so those rows are the pipeline's own speed. Prints every round's wall and CPU
# seconds (the service's own CPU for `get`) with the machine's load beside them, then
# the medians and the service/curl and engine/curl ratios (goal: wall at most 1.0x).
#
#   bench/ftp_download_bench.sh BUILD_DIR [SIZE_MIB] [RUNS]   (as root: vsftpd drops to "ftp")
set -euo pipefail
BUILD=${1:?usage: $0 BUILD_DIR [SIZE_MIB] [RUNS]}
SIZE=${2:-1024}
RUNS=${3:-3}
BUILD=$(cd "$BUILD" && pwd)
DRIVER="$BUILD/bench/dispatch_download_bench"
[ -x "$DRIVER" ] || { echo "build dispatch_download_bench first" >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "run as root (vsftpd's anonymous sessions need it)" >&2; exit 2; }
. "$(dirname "$0")/download_bench_lib.sh"
command -v /usr/sbin/vsftpd >/dev/null || need vsftpd vsftpd
need curl curl

SRC=$(mktemp -d /dev/shm/fwftpbench.XXXXXX)    # tmpfs: the source is never the bottleneck
OUT=$(mktemp -d "$BUILD/bench-ftp.XXXXXX")      # the normal disk
SHM_OUT=$(mktemp -d /dev/shm/fwftpbench-out.XXXXXX)  # the -shm rows' target
PIDS=()
SVC=
cleanup() {
  stop_service
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$SRC" "$OUT" "$SHM_OUT"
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

PLAIN=$(free_port); start_vsftpd plain "$PLAIN" ""
TLS=$(free_port); start_vsftpd tls "$TLS" "ssl_enable=YES
rsa_cert_file=$SRC/cert.pem
rsa_private_key_file=$SRC/key.pem
allow_anon_ssl=YES
force_anon_logins_ssl=YES
force_anon_data_ssl=YES
require_ssl_reuse=YES"

# The service trusts the test CA through OpenSSL's default file, as a user's system
# store would hold it.
SSL_CERT_FILE="$SRC/ca.pem" start_service "$BUILD"

declare -A W C
# Records and prints one measurement; the file goes at once (a 1 GiB file six times
# over would not fit everywhere).
row() {
  W[$1]+="$WALL " C[$1]+="$CPU "
  printf '%-5s %-16s %8.3f %8.3f %6s\n' "$round" "$1" "$WALL" "$CPU" "$(load)"
  rm -f "$OUT/$1"
}
PLAIN_URL="ftp://127.0.0.1:$PLAIN/f.bin" TLS_URL="ftps://127.0.0.1:$TLS/f.bin"
# The service keeps a finished task and refuses its source again: each of its rounds
# fetches a name of its own, a hard link to the same file.
for round in $(seq "$RUNS"); do
  for k in p t ps ts; do ln "$SRC/root/f.bin" "$SRC/root/$k$round.bin"; done
done
printf '%-5s %-16s %8s %8s %6s\n' round peer "wall s" "cpu s" load
for round in $(seq "$RUNS"); do
  measure curl-ftp curl -s -o "$OUT/curl-ftp" "ftp://127.0.0.1:$PLAIN/f.bin"; row curl-ftp
  measure_service service-ftp "ftp://127.0.0.1:$PLAIN/p$round.bin"; row service-ftp
  measure_service service-ftp-shm "ftp://127.0.0.1:$PLAIN/ps$round.bin" "$SHM_OUT"; row service-ftp-shm
  measure engine-ftp "$DRIVER" "$PLAIN_URL" "$OUT/engine-ftp" 600; row engine-ftp
  measure curl-ftps curl -s --ssl-reqd --cacert "$SRC/ca.pem" -o "$OUT/curl-ftps" "ftp://127.0.0.1:$TLS/f.bin"
  row curl-ftps
  measure_service service-ftps "ftps://127.0.0.1:$TLS/t$round.bin"; row service-ftps
  measure_service service-ftps-shm "ftps://127.0.0.1:$TLS/ts$round.bin" "$SHM_OUT"; row service-ftps-shm
  measure engine-ftps env FW_TLS_CA_FILE="$SRC/ca.pem" "$DRIVER" "$TLS_URL" "$OUT/engine-ftps" 600; row engine-ftps
done

m() { median ${W[$1]}; }
mc() { median ${C[$1]}; }
printf 'medians of %s rounds, %s MiB from vsftpd on loopback (load now %s)\n' "$RUNS" "$SIZE" "$(load)"
printf '%-16s %8s %8s\n' "" "wall s" "cpu s"
for k in curl-ftp service-ftp service-ftp-shm engine-ftp curl-ftps service-ftps service-ftps-shm engine-ftps; do
  printf '%-16s %8.3f %8.3f\n' "$k" "$(m $k)" "$(mc $k)"
done
printf 'ftp:  service/curl wall %.2fx (goal <= 1.0x) cpu %.2fx; engine/curl wall %.2fx cpu %.2fx\n' \
  "$(ratio "$(m service-ftp)" "$(m curl-ftp)")" "$(ratio "$(mc service-ftp)" "$(mc curl-ftp)")" \
  "$(ratio "$(m engine-ftp)" "$(m curl-ftp)")" "$(ratio "$(mc engine-ftp)" "$(mc curl-ftp)")"
printf 'ftps: service/curl --ssl-reqd wall %.2fx (goal <= 1.0x) cpu %.2fx; engine/curl wall %.2fx cpu %.2fx\n' \
  "$(ratio "$(m service-ftps)" "$(m curl-ftps)")" "$(ratio "$(mc service-ftps)" "$(mc curl-ftps)")" \
  "$(ratio "$(m engine-ftps)" "$(m curl-ftps)")" "$(ratio "$(mc engine-ftps)" "$(mc curl-ftps)")"
printf 'onto tmpfs: ftp service/curl wall %.2fx cpu %.2fx; ftps service/curl --ssl-reqd wall %.2fx cpu %.2fx\n' \
  "$(ratio "$(m service-ftp-shm)" "$(m curl-ftp)")" "$(ratio "$(mc service-ftp-shm)" "$(mc curl-ftp)")" \
  "$(ratio "$(m service-ftps-shm)" "$(m curl-ftps)")" "$(ratio "$(mc service-ftps-shm)" "$(mc curl-ftps)")"

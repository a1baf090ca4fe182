#!/usr/bin/env bash
# The peer wire's TCP and uTP transports against one libtorrent seed on loopback, with
# libtorrent's own uTP download as reference: bench/bt_transport_bench.sh BUILD [MiB]
set -euo pipefail
build="${1:?usage: $0 build-folder [MiB]}"
exec "$build/bench/bt_transport_bench" "${2:-1024}" "${BT_BENCH_DIR:-/dev/shm}"

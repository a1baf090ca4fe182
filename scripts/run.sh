#!/usr/bin/env bash
# Downloads a URL into the current folder with Fetchwell: installs the packages that
# are missing, builds the Release tree and runs "fetchwell get URL". Options after
# the URL go to "fetchwell get" (--name, --referer, --json).
#   bash scripts/run.sh URL [options]
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: bash scripts/run.sh URL [--name NAME] [--referer URL] [--json]" >&2
  exit 2
fi

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${FETCHWELL_BUILD:-$ROOT/build-release}"
HERE="$PWD"

bash "$ROOT/scripts/deps.sh"
cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DFW_BENCH=OFF >/dev/null
targets=(fetchwell)
if ninja -C "$BUILD" -t query fetchwelld >/dev/null 2>&1; then
  targets+=(fetchwelld)
fi
ninja -C "$BUILD" -j "${FETCHWELL_JOBS:-$(nproc)}" "${targets[@]}"

# Without a user session (root in a container, a login without systemd --user) there
# is no XDG_RUNTIME_DIR: the command line then starts the service itself and its
# socket lives in ~/.local/state/fetchwell/run.
if [ -n "${XDG_RUNTIME_DIR:-}" ] && [ ! -d "$XDG_RUNTIME_DIR" ]; then
  unset XDG_RUNTIME_DIR
fi
cd "$HERE"
exec "$BUILD/bin/fetchwell" get --dir "$HERE" "$@"

#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   scripts/test.sh          plain build in build/
#   scripts/test.sh --asan   AddressSanitizer + UndefinedBehaviorSanitizer in build-asan/
#   scripts/test.sh --tsan   ThreadSanitizer in build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."

mode="${1:-plain}"
bash scripts/deps.sh

jobs=$(nproc)
case "$mode" in
  plain)  dir=build;      flags=() ;;
  --asan) dir=build-asan; flags=(-DASAN=ON -DFW_BENCH=OFF) ;;
  --tsan) dir=build-tsan; flags=(-DTSAN=ON -DFW_BENCH=OFF) ;;
  *) echo "usage: $0 [--asan|--tsan]" >&2; exit 2 ;;
esac
# CI machines are short of disk: line tables are enough for the sanitizers' reports.
if [[ "${CI:-}" == true ]]; then flags+=(-DFW_LINE_DEBUG_INFO=ON); fi

cmake -S . -B "$dir" -G Ninja -DWERROR=ON ${flags[@]+"${flags[@]}"} >/dev/null
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"
ctest --test-dir "$dir" -j "$jobs" --output-on-failure --no-tests=error

#!/bin/sh
# Builds the libFuzzer target over the exported functions with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into BUILD_DIR, then runs it for a bounded time from the committed
# seeds (tests/fuzz/corpus). Any crash, leak, hang or broken result contract fails the run.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]      defaults: build/fuzz, 60
# The environment variable FUZZ_SECONDS overrides the time as well.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-60}}
jobs=$(nproc 2>/dev/null || echo 2)

cxx=$(command -v clang++ || command -v clang++-14 || true)
cc=$(command -v clang || command -v clang-14 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz.sh: clang is not installed (scripts/deps.sh installs it)" >&2
    exit 1
fi

cmake -S "$root/tests/fuzz" -B "$build_dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$jobs" --target framewriter_fuzzer
build_dir=$(cd "$build_dir" && pwd)

# New inputs that the run finds go to a working corpus; the committed seeds stay as they are.
# Recordings go to a scratch folder, removed on every exit; a crashing input is kept in
# BUILD_DIR (crash-*, leak-*, timeout-*) to be replayed with `framewriter_fuzzer FILE`.
work=$(mktemp -d "${TMPDIR:-/tmp}/framewriter-fuzz.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/corpus" "$work/scratch"

# The fuzzer's running commentary goes to BUILD_DIR/fuzz.log; its end is shown on a failure.
cd "$work"
log="$build_dir/fuzz.log"
status=0
FRAMEWRITER_FUZZ_SCRATCH="$work/scratch" "$build_dir/framewriter_fuzzer" \
    -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=512 \
    -print_final_stats=1 -artifact_prefix="$build_dir/" "$work/corpus" "$root/tests/fuzz/corpus" \
    >"$log" 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
    tail -n 60 "$log"
    echo "fuzz: FAILED (exit $status); the whole log is $log, the input that failed is in $build_dir"
    exit "$status"
fi
grep -E '^Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
echo "fuzz: no crash, leak, hang or broken result in $seconds s"

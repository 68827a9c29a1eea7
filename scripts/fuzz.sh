#!/bin/sh
# Builds the libFuzzer targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer into
# BUILD_DIR, then runs each for a bounded time from its committed seeds, one after the other:
#   framewriter_fuzzer  the exported functions          seeds: tests/fuzz/corpus
#   completion_fuzzer   the completion of killed files  seeds: tests/fuzz/completion-corpus
#                       (with tests/fuzz/completion.dict)
# Any crash, leak, hang, allocation over the bound or broken result contract fails the run.
#   scripts/fuzz.sh [BUILD_DIR] [SECONDS]      defaults: build/fuzz, 30 (seconds for each target)
# The environment variable FUZZ_SECONDS gives the seconds for each target as well, and
# FUZZ_TARGETS the targets to run (default: both, in the order above).
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build/fuzz}
seconds=${2:-${FUZZ_SECONDS:-30}}
targets=${FUZZ_TARGETS:-framewriter_fuzzer completion_fuzzer}
jobs=$(nproc 2>/dev/null || echo 2)

cxx=$(command -v clang++ || command -v clang++-14 || true)
cc=$(command -v clang || command -v clang-14 || true)
if [ -z "$cxx" ] || [ -z "$cc" ]; then
    echo "fuzz.sh: clang is not installed (scripts/deps.sh installs it)" >&2
    exit 1
fi

cmake -S "$root/tests/fuzz" -B "$build_dir" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
for target in $targets; do
    cmake --build "$build_dir" -j "$jobs" --target "$target"
done
build_dir=$(cd "$build_dir" && pwd)

# New inputs that a run finds go to a working corpus; the committed seeds stay as they are.
# The working corpus and the files of the inputs are in a folder of BUILD_DIR, removed on every
# exit (nothing goes to the system's temporary folder); a failing input is kept in BUILD_DIR
# (crash-*, leak-*, timeout-*, oom-* for the exported functions; completion-crash-*, ... for
# the completion) to be replayed with `BUILD_DIR/TARGET FILE`.
work=$(mktemp -d "$build_dir/run.XXXXXX")
fuzzer=""
trap 'if [ -n "$fuzzer" ]; then kill "$fuzzer" 2>/dev/null || true; fi; rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

# Every ten seconds a line says how far the run of `$1` is, from the latest status line of its
# log `$2`; `$3` is the seconds elapsed.
progress() {
    latest=$(grep -E '^#[0-9]+' "$2" 2>/dev/null | tail -n 1)
    if [ -z "$latest" ]; then
        echo "fuzz: $1: $3 s of $seconds: loading the seeds"
        return
    fi
    echo "$latest" | awk -v name="$1" -v elapsed="$3" -v total="$seconds" '{
        runs = substr($1, 2); coverage = "?"; corpus = "?"; speed = "?"
        for (i = 2; i < NF; i++) {
            if ($i == "cov:") coverage = $(i + 1)
            if ($i == "corp:") { corpus = $(i + 1); sub(/\/.*/, "", corpus) }
            if ($i == "exec/s:") speed = $(i + 1)
        }
        printf "fuzz: %s: %d s of %d: %d inputs run (%s a second), %s edges covered, %s inputs in the corpus\n",
               name, elapsed, total, runs, speed, coverage, corpus
    }'
}

# Runs the target `$1` from the seeds in `$2`, its failing inputs kept as `$3`*, with the
# further options of libFuzzer in the rest.
run_target() {
    name=$1
    seeds=$2
    prefix=$3
    shift 3
    mkdir -p "$work/$name/corpus" "$work/$name/scratch"
    # The fuzzer's running commentary goes to BUILD_DIR/TARGET.log; its end is shown on a
    # failure.
    log="$build_dir/$name.log"
    (cd "$work/$name" && FRAMEWRITER_FUZZ_SCRATCH="$work/$name/scratch" exec "$build_dir/$name" \
        -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$prefix" "$@" "$work/$name/corpus" "$seeds" \
        >"$log" 2>&1) &
    fuzzer=$!
    echo "fuzz: $name: running for $seconds s (the whole log is $log)"
    elapsed=0
    while kill -0 "$fuzzer" 2>/dev/null; do
        sleep 1
        elapsed=$((elapsed + 1))
        if [ $((elapsed % 10)) -eq 0 ] && kill -0 "$fuzzer" 2>/dev/null; then
            progress "$name" "$log" "$elapsed"
        fi
    done
    status=0
    wait "$fuzzer" || status=$?
    fuzzer=""
    if [ "$status" -ne 0 ]; then
        tail -n 60 "$log"
        echo "fuzz: $name: FAILED (exit $status); the whole log is $log, the input that failed" \
            "is in $build_dir (${prefix##*/}*)"
        exit "$status"
    fi
    grep -E '^Done [0-9]+ runs|stat::number_of_executed_units|stat::peak_rss_mb' "$log" || true
    echo "fuzz: $name: no crash, leak, hang or broken result in $seconds s"
}

for target in $targets; do
    case $target in
    framewriter_fuzzer)
        run_target framewriter_fuzzer "$root/tests/fuzz/corpus" "$build_dir/" \
            -rss_limit_mb=2048 -max_len=512
        ;;
    completion_fuzzer)
        # Inputs are whole files of up to 32 KB; no single allocation may pass 16 MB (a count
        # that a file claims must be refused, never allocated for), nor the process 2 GB.
        run_target completion_fuzzer "$root/tests/fuzz/completion-corpus" \
            "$build_dir/completion-" -rss_limit_mb=2048 -malloc_limit_mb=16 -max_len=32768 \
            -dict="$root/tests/fuzz/completion.dict"
        ;;
    *)
        echo "fuzz.sh: no target $target (framewriter_fuzzer, completion_fuzzer)" >&2
        exit 2
        ;;
    esac
done

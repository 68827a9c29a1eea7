#!/bin/sh
# Benchmarks the library against the ffmpeg command line, an in-process swscale recorder and the
# bare encoder, on the same in-memory frames, pinned to two cores (CPUs 0 and 1, or the list in
# FRAMEWRITER_BENCH_CPUS, e.g. 6,7 when something else keeps CPU 0 busy) so that the figures
# resemble a small machine's and other work disturbs them less.
#   scripts/bench.sh [build-dir] [framewriter-bench options...]
# Prints a markdown table and writes it to <build-dir>/bench.md. See
# `<build-dir>/framewriter-bench --help` for the options (sizes, frame counts, rows).
set -eu
build_dir=${1:-build}
if [ $# -gt 0 ]; then shift; fi

bench="$build_dir/framewriter-bench"
if [ ! -x "$bench" ]; then
    echo "bench.sh: $bench is missing; build first (make build)" >&2
    exit 1
fi

cpus=${FRAMEWRITER_BENCH_CPUS:-0,1}
if command -v taskset >/dev/null 2>&1 && taskset -c "$cpus" true 2>/dev/null; then
    exec taskset -c "$cpus" "$bench" --library "$build_dir/libframewriter.so" \
        --markdown "$build_dir/bench.md" "$@"
fi
echo "bench.sh: taskset cannot pin to CPUs $cpus here; running unpinned" >&2
exec "$bench" --library "$build_dir/libframewriter.so" --markdown "$build_dir/bench.md" "$@"

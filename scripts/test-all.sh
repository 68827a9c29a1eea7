#!/bin/sh
# Runs every stage of `make test`, each one also when an earlier one failed, then prints a line
# per stage, every skipped test with its reason, and the totals; fails when any stage failed.
#   scripts/test-all.sh [BUILD_DIR] [--no-win32]
# The stages are the make targets test-format (the sources in the house style: quick, so first),
# test-linux, test-browser, test-win32, test-asan (Address- and UndefinedBehaviorSanitizer),
# test-tsan (ThreadSanitizer) and test-fuzz. Each ctest stage writes its results to
# BUILD_DIR/test-results/STAGE.xml (JUnit), read back for the summary.
set -u

root=$(cd "$(dirname "$0")/.." && pwd)
build_dir=${1:-build}
with_win32=yes
if [ "${2:-}" = --no-win32 ]; then with_win32=no; fi
make_command=${MAKE:-make}

mkdir -p "$build_dir/test-results"
results=$(cd "$build_dir/test-results" && pwd)
rm -f "$results"/*.xml "$results/stages"

# stage name, make target
stages="format:test-format linux:test-linux browser:test-browser win32:test-win32 sanitize:test-asan
  tsan:test-tsan fuzz:test-fuzz"

for entry in $stages; do
    stage=${entry%%:*}
    target=${entry#*:}
    if [ "$stage" = win32 ] && [ "$with_win32" = no ]; then
        echo "win32 skipped 0 no mingw-w64 cross compiler (scripts/deps.sh installs it)" >>"$results/stages"
        continue
    fi
    echo "==== make test: stage $stage ($make_command $target)"
    started=$(date +%s)
    $make_command --no-print-directory BUILD_DIR="$build_dir" "$target"
    status=$?
    seconds=$(( $(date +%s) - started ))
    if [ "$status" -eq 0 ]; then
        echo "$stage passed $seconds" >>"$results/stages"
    else
        echo "$stage FAILED $seconds exit status $status" >>"$results/stages"
    fi
done

python3 "$root/scripts/test-summary.py" "$results"

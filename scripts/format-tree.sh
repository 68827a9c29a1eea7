#!/bin/sh
# Writes every tracked C and C++ file in the house style, in place (clang-format 14 with
# .clang-format), then runs scripts/check-format.sh: what it still lists are the Python lines
# flake8 flags, which have no fixer and are fixed by hand. Exit status: that of the check.
#   scripts/format-tree.sh
# Only the C and C++ files change; commit them on their own, apart from any change of behaviour.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

clang_format=$(./scripts/check-format.sh --clang-format)  # says what is missing, if it is

files=$(./scripts/check-format.sh --list-cpp)
count=$(echo "$files" | grep -c . || true)
echo "format-tree: formatting $count C/C++ files with $clang_format"
echo "$files" | xargs -r -n 20 -P "${JOBS:-3}" "$clang_format" --style=file -i
exec ./scripts/check-format.sh

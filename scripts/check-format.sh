#!/bin/sh
# Checks that the sources are written in the house style: every tracked C and C++ file exactly as
# clang-format writes it (.clang-format), every tracked Python file clean under flake8 (.flake8).
# Lists each file that is not, with a short diff (or flake8's first findings), and fails (exit
# status 1) when any is not; exit status 2 when a tool is missing (scripts/deps.sh installs them).
#   scripts/check-format.sh                  the check (`make test-format`, the first stage of
#                                            `make test`)
#   scripts/check-format.sh --list-cpp       prints the C and C++ files it checks, one a line
#   scripts/check-format.sh --list-python    the same for the Python files
#   scripts/check-format.sh --clang-format   prints the clang-format 14 command it uses
# scripts/format-tree.sh formats the C and C++ files in place. CLANG_FORMAT and FLAKE8 name other
# commands than the ones found on PATH.
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The lines of a file's diff shown, and the findings of a Python file.
shown_diff_lines=30
shown_findings=5

# The tracked files there are (less those deleted and not yet committed); from a copy without
# git, the files in the source folders.
tracked() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files -- "$@" | while read -r file; do
            if [ -f "$file" ]; then echo "$file"; fi
        done
    else
        for pattern in "$@"; do
            find exports writer platform common include tools bench tests examples python scripts \
                -type f -name "$pattern" 2>/dev/null
        done | sort
    fi
}

cpp_files() { tracked '*.c' '*.cc' '*.cpp' '*.h' '*.hpp'; }
python_files() { tracked '*.py'; }

# clang-format 14: another version lays some lines out otherwise, and would report those as
# differences. CLANG_FORMAT, when set, is the only one tried.
find_clang_format() {
    for candidate in ${CLANG_FORMAT:-clang-format-14 clang-format}; do
        if command -v "$candidate" >/dev/null 2>&1; then
            case "$("$candidate" --version 2>/dev/null)" in
                *"version 14."*) echo "$candidate"; return 0 ;;
            esac
        fi
    done
    return 1
}

case "${1:-}" in
    --list-cpp) cpp_files; exit 0 ;;
    --list-python) python_files; exit 0 ;;
    --clang-format | "") ;;
    *) echo "usage: $0 [--list-cpp | --list-python | --clang-format]" >&2; exit 2 ;;
esac

if ! clang_format=$(find_clang_format); then
    echo "check-format: no clang-format 14${CLANG_FORMAT:+ at CLANG_FORMAT=$CLANG_FORMAT}" \
        "(Debian 12's clang-format): scripts/deps.sh installs it" >&2
    exit 2
fi
if [ "${1:-}" = --clang-format ]; then
    echo "$clang_format"
    exit 0
fi
if [ -n "${FLAKE8:-}" ]; then
    flake8="$FLAKE8"
elif command -v flake8 >/dev/null 2>&1; then
    flake8=flake8
else
    echo "check-format: no flake8 (Debian 12's flake8): scripts/deps.sh installs it" >&2
    exit 2
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

status=0

# C and C++: clang-format names the files it would change (one process for all of them, which
# is quick), then each of those is shown against its output.
cpp_list=$(cpp_files)
differing=0
if [ -n "$cpp_list" ]; then
    format_status=0
    # shellcheck disable=SC2086
    "$clang_format" --style=file --dry-run $cpp_list >"$scratch/violations" 2>&1 || format_status=$?
    if [ "$format_status" -ne 0 ]; then
        cat "$scratch/violations" >&2
        echo "check-format: $clang_format failed (exit status $format_status)" >&2
        exit 2
    fi
    sed -n 's/^\(.*\):[0-9]*:[0-9]*: warning: code should be clang-formatted.*/\1/p' \
        "$scratch/violations" | sort -u >"$scratch/differing"
    while read -r file; do
        differing=$((differing + 1))
        "$clang_format" --style=file "$file" >"$scratch/formatted"
        changed=$(diff "$file" "$scratch/formatted" | grep -c '^<' || true)
        echo "check-format: $file: $changed lines differ from clang-format's output"
        diff -u --label "$file" --label "$file (clang-format)" "$file" "$scratch/formatted" |
            head -n "$shown_diff_lines" | sed 's/^/    /'
    done <"$scratch/differing"
fi
if [ "$differing" -gt 0 ]; then
    echo "check-format: $differing C/C++ files differ from clang-format's output:" \
        "scripts/format-tree.sh formats them"
    status=1
fi

# Python: flake8's findings, file by file.
python_list=$(python_files)
if [ -n "$python_list" ]; then
    flake8_status=0
    # shellcheck disable=SC2086
    "$flake8" $python_list >"$scratch/findings" 2>&1 || flake8_status=$?
    if [ "$flake8_status" -gt 1 ]; then
        cat "$scratch/findings" >&2
        echo "check-format: flake8 failed (exit status $flake8_status)" >&2
        exit 2
    fi
    if [ "$flake8_status" -eq 1 ]; then
        flagged_files=$(cut -d: -f1 "$scratch/findings" | sort -u)
        for file in $flagged_files; do
            count=$(grep -c "^$file:" "$scratch/findings" || true)
            echo "check-format: $file: $count findings of flake8"
            grep "^$file:" "$scratch/findings" | head -n "$shown_findings" | sed 's/^/    /'
            if [ "$count" -gt "$shown_findings" ]; then
                echo "    ... and $((count - shown_findings)) more: flake8 $file"
            fi
        done
        echo "check-format: $(wc -l <"$scratch/findings") findings of flake8 in" \
            "$(echo "$flagged_files" | wc -l) Python files, to fix by hand"
        status=1
    fi
fi

if [ "$status" -eq 0 ]; then
    echo "check-format: the C/C++ files as clang-format writes them, the Python files clean (flake8)"
fi
exit "$status"

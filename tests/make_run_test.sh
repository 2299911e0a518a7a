#!/usr/bin/env bash
# `make run` builds only the program it runs, while `make test` builds everything. Read from
# make's dry run, so nothing is installed or built.
#   make_run_test.sh SOURCE_DIR
set -uo pipefail
source_dir=$1

fail() { echo "FAIL: $*" >&2; exit 1; }

builds() {  # the `cmake --build` lines of a dry run of target $1
  make -n -C "$source_dir" --no-print-directory "$1" BUILD_DIR=/nonexistent/build 2>&1 |
    grep -E '^cmake --build /nonexistent/build( |$)'
}

run=$(builds run) || fail "make run builds nothing"
[ "$(printf '%s\n' "$run" | wc -l)" -eq 1 ] || fail "make run builds more than once: $run"
targets=$(printf '%s\n' "$run" | sed -n 's/.*--target \(.*\)$/\1/p')
[ "$targets" = "vintrala" ] || fail "make run builds '${targets:-every target}': $run"

test_main=$(builds test-main) || fail "make test builds nothing"
case "$test_main" in
  *--target*) fail "make test builds only some targets: $test_main" ;;
esac
echo "ok"

#!/usr/bin/env bash
# Started with no graphical session, vintrala says so in one line, in Spanish and English, and
# exits with status 1; given a platform, it starts as usual.
#   no_display_test.sh PATH/TO/vintrala
set -uo pipefail
program=$1
clean=(env -i "PATH=/usr/bin:/bin" "HOME=${HOME:-/tmp}" "LANG=C.UTF-8")

fail() { echo "FAIL: $*" >&2; exit 1; }

for session in "" "DISPLAY=" "WAYLAND_DISPLAY="; do
  out=$("${clean[@]}" $session "$program" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "status $status with '${session:-nothing}' set, expected 1"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "more than one line: $out"
  case "$out" in
    *"sesión gráfica"*"graphical session"*) ;;
    *) fail "unexpected message: $out" ;;
  esac
done
out=$("${clean[@]}" "$program" 2>/dev/null)
[ -z "$out" ] || fail "standard output is not empty: $out"

# With a platform asked for, the window starts and runs until stopped.
"${clean[@]}" QT_QPA_PLATFORM=offscreen timeout 2 "$program" >/dev/null 2>&1
status=$?
[ "$status" -eq 124 ] || fail "status $status with QT_QPA_PLATFORM=offscreen, expected it to run"
echo "ok"

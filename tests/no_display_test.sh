#!/usr/bin/env bash
# Started with no graphical session, or with one it cannot reach, vintrala says so in one line,
# in Spanish and English, and exits with status 1; given a platform, it starts as usual.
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
# A display named that cannot be reached: no X server behind the number, or a Wayland socket
# that does not exist (this Qt has no Wayland plugin either way). One line, status 1, no abort.
# xvfb-run -a, which other tests run beside this one, takes numbers upward from 99: far above
# them, none starts between the look and the use.
dead=5099
while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done
for session in "DISPLAY=:$dead" "WAYLAND_DISPLAY=vintrala-no-such-display" \
               "WAYLAND_DISPLAY=vintrala-no-such-display XDG_SESSION_TYPE=wayland"; do
  out=$("${clean[@]}" XDG_RUNTIME_DIR=/nonexistent $session "$program" 2>&1 >/dev/null)
  status=$?
  [ "$status" -eq 1 ] || fail "status $status with $session, expected 1: $out"
  [ "$(printf '%s\n' "$out" | wc -l)" -eq 1 ] || fail "more than one line with $session: $out"
  case "$out" in
    *"no se puede conectar con la pantalla"*"${session%% *}"*"the display cannot be reached"*) ;;
    *) fail "unexpected message with $session: $out" ;;
  esac
done

out=$("${clean[@]}" "$program" 2>/dev/null)
[ -z "$out" ] || fail "standard output is not empty: $out"

# With a platform asked for, the window starts and runs until stopped.
"${clean[@]}" QT_QPA_PLATFORM=offscreen timeout 2 "$program" >/dev/null 2>&1
status=$?
[ "$status" -eq 124 ] || fail "status $status with QT_QPA_PLATFORM=offscreen, expected it to run"
echo "ok"

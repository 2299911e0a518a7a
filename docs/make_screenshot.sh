#!/usr/bin/env bash
# Makes docs/screenshot.png from the real demo: the pretend device on its pty and the demo build of
# the window, driven under Xvfb as a user would drive it (choose COM1, CONECTAR, type, ENVIAR).
#   DEMO_DIR=build-demo DEMO_PORT=/run/user/1000/vintrala-demo-1000 docs/make_screenshot.sh
set -euo pipefail
cd "$(dirname "$0")/.."
demo_dir=${DEMO_DIR:-build-demo}
port=${DEMO_PORT:?the demo build\'s COM1 path}
out=${OUT:-docs/screenshot.png}
[ -x "$demo_dir/app/vintrala" ] && [ -x "$demo_dir/demo/device_simulator" ] ||
  { echo "build the demo first (make demo builds it)" >&2; exit 1; }

export DEMO_DIR=$demo_dir DEMO_PORT=$port OUT=$out
xvfb-run -a -s "-screen 0 640x360x24" bash -c '
  set -euo pipefail
  "$DEMO_DIR/demo/device_simulator" "$DEMO_PORT" >/dev/null & device=$!
  QT_QPA_PLATFORM=xcb "$DEMO_DIR/app/vintrala" & window=$!
  trap "kill $window $device 2>/dev/null; wait 2>/dev/null || true" EXIT
  for _ in $(seq 100); do
    id=$(xdotool search --name "Vintrala V 0.1" 2>/dev/null | head -n1 || true)
    [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "the window did not appear" >&2; exit 1; }
  xdotool windowmove --sync "$id" 0 0
  sleep 0.5
  # Places inside the window: the port field, CONECTAR, the send box, ENVIAR.
  xdotool mousemove --sync 100 154 click 1 key ctrl+a type --delay 40 "COM1"
  xdotool mousemove --sync 104 184 click 1
  sleep 0.3
  xdotool mousemove --sync 116 72 click 1 type --delay 40 "hola señor, ¿qué tal?"
  xdotool mousemove --sync 248 104 click 1
  xdotool mousemove --sync 600 340  # the pointer away from the window
  sleep 0.8
  import -window "$id" "$OUT"
'
echo "wrote $out"

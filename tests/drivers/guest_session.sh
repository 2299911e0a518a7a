#!/bin/sh
# Runs inside the test machine, on the host's root: a display of its own, then the agent on the
# control channel the host talks to. Its output is the machine's console.
set -u
agent=$(sed -n 's/.*vintrala\.agent=\([^ ]*\).*/\1/p' /proc/cmdline)
export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/run LANG=C.UTF-8
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

control=""
for name in /sys/class/virtio-ports/*/name; do
    [ "$(cat "$name")" = agent ] && control=/dev/$(basename "$(dirname "$name")")
done
[ -n "$control" ] || { echo "guest: no control channel"; exit 1; }

Xvfb :7 -screen 0 800x600x24 -nolisten tcp -noreset > /tmp/xvfb.log 2>&1 &
xvfb=$!
i=0
while [ ! -S /tmp/.X11-unix/X7 ] && [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
done
[ -S /tmp/.X11-unix/X7 ] || { cat /tmp/xvfb.log; echo "guest: Xvfb did not start"; exit 1; }

gadget=""
[ -c /dev/ttyGS0 ] && gadget=/dev/ttyGS0
DISPLAY=:7 QT_QPA_PLATFORM=xcb "$agent" "$control" $gadget
status=$?
kill "$xvfb" 2> /dev/null
exit $status

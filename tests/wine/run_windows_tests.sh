#!/usr/bin/env bash
# Runs the Windows build's tests under Wine: a private Wine prefix, COM3 linked to a pty whose
# master wine_device plays, and ctest with Wine as the emulator.
#   run_windows_tests.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
linux_build=$(realpath "$1")
windows_build=$(realpath "$2")
wine=$(command -v wine64 || echo /usr/lib/wine/wine64)
[ -x "$wine" ] || { echo "wine64 is not installed"; exit 1; }

export WINEPREFIX="$windows_build/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko prompts on a fresh prefix
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    "$wine" wineboot --init > "$windows_build/wineboot.log" 2>&1 || { cat "$windows_build/wineboot.log"; exit 1; }
    wineserver -w > /dev/null 2>&1 || true
fi

ready="$windows_build/device.ready"
rm -f "$ready"
"$linux_build/tests/wine_device" "$WINEPREFIX/dosdevices/com3" "$ready" &
device=$!
trap 'kill $device 2>/dev/null; wait $device 2>/dev/null; wineserver -k > /dev/null 2>&1 || true' EXIT
for _ in $(seq 1 100); do [ -f "$ready" ] && break; sleep 0.05; done
[ -f "$ready" ] || { echo "the pretend device did not start"; exit 1; }

cd "$windows_build"
ctest --output-on-failure --timeout 300 "$@"

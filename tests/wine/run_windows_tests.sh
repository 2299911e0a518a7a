#!/usr/bin/env bash
# Runs the Windows build's tests under Wine, in a private Wine prefix on a private Xvfb display:
#   1. the serial component's, the handlers' and the decoder's tests (ctest, Wine as the
#      emulator), with COM3 linked to a pty whose master wine_device plays;
#   2. the real vintrala.exe driven as a user would, against window_device;
#   3. the installer: a silent install, the installed program, the uninstaller.
#   run_windows_tests.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR [CTEST_ARGUMENTS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux_build=$(realpath "$1")
windows_build=$(realpath "$2")
shift 2
. "$here/wine_env.sh"
command -v wine64 > /dev/null || fail "wine64 is not installed"

export WINEPREFIX="$windows_build/wineprefix"
# COM3 is a dosdevices link to a pty that the pretend devices make, and no other port exists:
# Wine's mount manager, which would link COM1 and up to the machine's own /dev/ttyS*, stays off,
# so that no test ever reaches a real port.
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mountmgr.sys=d"
com3="$WINEPREFIX/dosdevices/com3"
settings=$(mktemp)
{
    echo 'REGEDIT4'
    echo '[HKEY_CURRENT_USER\Software\Wine\Fonts\Replacements]'
    # No Windows fonts under Wine, where Qt would fall back to a serif. DejaVu Sans stands in
    # for the UI fonts: Wine draws Liberation Sans without its capital I. Liberation Sans, with
    # Arial's metrics, stands in for Arial, which the note uses.
    for font in Tahoma "Segoe UI"; do echo "\"$font\"=\"DejaVu Sans\""; done
    echo '"Arial"="Liberation Sans"'
} > "$settings"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wine64 wineboot --init > "$windows_build/wineboot.log" 2>&1 || { cat "$windows_build/wineboot.log"; exit 1; }
fi
# A new prefix's first start links the machine's ports all the same; an interrupted run may have
# left a link too.
wineserver -w
rm -f "$WINEPREFIX"/dosdevices/com[0-9]*
if ! cmp -s "$settings" "$WINEPREFIX/vintrala-settings.reg"; then
    wine64 regedit /S "$(wine64 winepath -w "$settings" 2>/dev/null)" || fail "the registry settings did not take"
    wineserver -w
    cp "$settings" "$WINEPREFIX/vintrala-settings.reg"
fi
rm -f "$settings"

device=""
cleanup() {
    [ -z "$device" ] || { kill "$device" 2> /dev/null; wait "$device" 2> /dev/null; } || true
    stop_xvfb
}
trap cleanup EXIT
start_xvfb
echo "Wine on Xvfb display $DISPLAY"

ready="$windows_build/device.ready"
rm -f "$ready"
"$linux_build/tests/wine_device" "$com3" "$ready" &
device=$!
wait_until 5 test -f "$ready" || fail "the pretend device did not start"
(cd "$windows_build" && ctest --output-on-failure --timeout 300 "$@")
kill "$device"
wait "$device" 2> /dev/null || true
device=""

"$here/window_smoke_test.sh" "$linux_build" "$windows_build"
"$here/installer_test.sh" "$windows_build"

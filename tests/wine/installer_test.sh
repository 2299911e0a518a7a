#!/usr/bin/env bash
# The Windows installer under Wine: a silent install puts the program where the Start-menu entry
# points and registers its uninstaller where the list of installed programs finds it; the
# installed program starts from that entry; the uninstaller takes away everything the install
# added. Run by run_windows_tests.sh, which sets up the prefix and the display.
#   installer_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
windows_build=$1
. "$here/wine_env.sh"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$windows_build/CMakeCache.txt")
home=$(sed -n 's/^VINTRALA_HOME_PAGE:[A-Z]*=//p' "$windows_build/CMakeCache.txt")
setup="$windows_build/vintrala-$version-setup.exe"
packed="$windows_build/installer/vintrala-$version-win64/vintrala.exe"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Vintrala"
entry="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vintrala.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vintrala'
exe_windows='C:\Program Files\Vintrala\vintrala.exe'
[ -f "$setup" ] || fail "$setup is missing (make windows-package)"

passed=0
pass() {
    echo "ok: $*"
    passed=$((passed + 1))
}

# What an install may add to; the temporary folders are left out, since the uninstaller runs
# from a copy of itself there that Windows removes at the next start.
snapshot() {
    (cd "$drive" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o \
        -path './users/*/AppData/Local/Temp' -prune -o -print | sort)
    wine64 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null | tr -d '\r'
}

# An install left behind by an interrupted run would hide what this one adds.
if [ -e "$folder" ] || [ -e "$entry" ]; then
    rm -rf "$folder" "$entry"
    wine64 reg delete "$key" /f > /dev/null 2>&1 || true
fi
before=$(snapshot)

wine64 "$setup" /S || fail "the silent install failed"
wineserver -w
cmp -s "$packed" "$folder/vintrala.exe" || fail "no vintrala.exe from the package in $folder"
[ -f "$folder/LICENSE.txt" ] && [ -f "$folder/README.md" ] || fail "the licence or the README is missing"
[ -f "$entry" ] || fail "no Start-menu entry at $entry"
# A shortcut keeps its target's path as plain text in its link information.
grep -qaF "$exe_windows" "$entry" || fail "the Start-menu entry does not point at $exe_windows"
pass "a silent install puts vintrala.exe in Program Files, where the Start-menu entry points"

listed=$(wine64 uninstaller --list 2> /dev/null | tr -d '\r')
grep -qx 'Vintrala|||Vintrala' <<< "$listed" || fail "the list of installed programs has no Vintrala: $listed"
registered=$(wine64 reg query "$key" 2> /dev/null | tr -d '\r')
for value in "DisplayVersion    REG_SZ    $version" \
    'UninstallString    REG_SZ    "C:\Program Files\Vintrala\Desinstalar.exe"' \
    "URLInfoAbout    REG_SZ    http://$home"; do
    grep -qF "$value" <<< "$registered" || fail "the uninstall entry lacks '$value': $registered"
done
[ -f "$folder/Desinstalar.exe" ] || fail "the registered uninstaller is not there"
pass "the list of installed programs shows Vintrala $version with its uninstaller"

# Started from the Start-menu entry, the way a user starts it.
wine64 start /unix "$entry" > /dev/null 2>&1
title="$home - Vintrala V 0.1"
window=""
find_window() {
    window=$(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null | head -1)
    [ -n "$window" ]
}
wait_until 30 find_window || fail "the installed program showed no window"
program=$(xdotool getwindowpid "$window")
tr '\0' '\n' < "/proc/$program/cmdline" | grep -qixF "$exe_windows" ||
    fail "the window belongs to '$(tr '\0' ' ' < "/proc/$program/cmdline")', not the installed program"
click "$window" 240 160
xdotool key alt+F4
ended() { ! kill -0 "$program" 2> /dev/null; }
wait_until 10 ended || fail "the installed program did not end when its window was closed"
pass "the installed program starts from the Start-menu entry and closes"

wine64 "C:\\Program Files\\Vintrala\\Desinstalar.exe" /S || fail "the uninstaller failed"
# It goes on from a copy of itself in the temporary folder.
wait_until 30 test ! -e "$folder" || fail "the uninstaller left $folder"
wineserver -w
after=$(snapshot)
if [ "$before" != "$after" ]; then
    diff <(echo "$before") <(echo "$after") >&2 || true
    fail "the uninstall did not take away everything the install added"
fi
pass "the uninstaller removes everything the install added"
echo "installer test: $passed passed, 0 failed"

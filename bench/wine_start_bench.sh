#!/usr/bin/env bash
# Start-up and memory of Windows programs under Wine, each against Wine's notepad in the same
# prefix: the time from the start to a window on the screen, and the resident memory once it is
# up. Each program runs RUNS times after one unmeasured run, on a private Xvfb display, in the
# Windows build's prefix.
#   wine_start_bench.sh WINDOWS_BUILD_DIR [EXE...]    (default: the build's vintrala.exe)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
windows_build=$(realpath "$1")
shift
programs=("$@")
[ "${#programs[@]}" -gt 0 ] || programs=("$windows_build/app/vintrala.exe")
runs=${RUNS:-5}
. "$here/../tests/wine/wine_env.sh"
export WINEPREFIX="$windows_build/wineprefix"
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mountmgr.sys=d"
[ -f "$WINEPREFIX/system.reg" ] || wine64 wineboot --init > /dev/null 2>&1

program=""
cleanup() {
    [ -z "$program" ] || kill "$program" 2> /dev/null || true
    stop_xvfb
}
trap cleanup EXIT
start_xvfb
# A running wineserver, as on a desktop where Wine is already in use.
wineserver -p
wine64 cmd /c exit > /dev/null 2>&1

# one_run EXE: sets run_ms to the milliseconds to a mapped window and run_kib to the resident
# KiB 2 s later, and waits for the program's end. Wine may start the program in a process of its
# own, so the window's process is the one measured.
one_run() {
    local start before window=""
    before=$(xdotool search --onlyvisible --name . 2> /dev/null | sort || true)
    start=$(date +%s%N)
    wine64 "$1" > /dev/null 2>&1 &
    mapped() {
        window=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --name . 2> /dev/null | sort) | head -1)
        [ -n "$window" ]
    }
    wait_until 60 mapped || fail "$1 showed no window"
    run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
    program=$(xdotool getwindowpid "$window")
    sleep 2
    run_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program/status")
    kill "$program"
    while kill -0 "$program" 2> /dev/null; do sleep 0.1; done
    program=""

}

# measure EXE: the figures of RUNS runs, after one run that loads everything into the page cache.
measure() {
    local times=() rss=() name=$2
    one_run "$1"
    for _ in $(seq "$runs"); do
        one_run "$1"
        times+=("$run_ms")
        rss+=("$run_kib")
    done
    printf '%-28s start %s ms   resident %s MiB\n' "$name" \
        "$(printf '%s\n' "${times[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%d (%d-%d)", a[int((NR + 1) / 2)], a[1], a[NR] }')" \
        "$(printf '%s\n' "${rss[@]}" | sort -n | awk '{ a[NR] = $1 / 1024 } END { printf "%.1f (%.1f-%.1f)", a[int((NR + 1) / 2)], a[1], a[NR] }')"
}

for exe in "${programs[@]}"; do
    printf '%-28s size %.1f MiB\n' "$(basename "$exe")" "$(stat -c %s "$exe" | awk '{ print $1 / 1048576 }')"
done
measure notepad notepad
for exe in "${programs[@]}"; do
    measure "$exe" "$(basename "$exe")"
done

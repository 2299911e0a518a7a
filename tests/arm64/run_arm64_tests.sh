#!/usr/bin/env bash
# The program for 64-bit ARM Linux, from an amd64 machine: cross-compiled with Debian's
# g++-aarch64-linux-gnu against Debian's own arm64 packages (tools/arm64_sysroot.sh), the serial
# component's and the handlers' tests run under qemu-user, and the window built and started there
# on the offscreen platform, so that a flag, a type size or a path that holds on x86 only fails
# here first.
#   run_arm64_tests.sh BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-build-arm64}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${JOBS:-$(nproc)}
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

qemu=$(command -v qemu-aarch64-static || command -v qemu-aarch64) || fail "qemu-user is not installed"
command -v aarch64-linux-gnu-g++ > /dev/null || fail "g++-aarch64-linux-gnu is not installed"
sysroot=$("$here/tools/arm64_sysroot.sh")
# The host's moc, rcc and uic, of the same Qt version as the arm64 one.
host_cmake="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake"

# configure FOLDER OPTION...: a cross build folder; one made against another sysroot starts afresh.
configure() {
    local folder=$1
    shift
    grep -qsF "CMAKE_SYSROOT:UNINITIALIZED=$sysroot" "$folder/CMakeCache.txt" ||
        grep -qsF "CMAKE_SYSROOT:PATH=$sysroot" "$folder/CMakeCache.txt" || rm -rf "$folder"
    cmake -S "$here" -B "$folder" -DCMAKE_TOOLCHAIN_FILE="$here/cmake/aarch64-linux-gnu.cmake" \
        -DCMAKE_SYSROOT="$sysroot" -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake" \
        "-DCMAKE_CROSSCOMPILING_EMULATOR=$qemu;-L;$sysroot" \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVINTRALA_WERROR=ON "$@" > "$folder.configure.log" 2>&1 ||
        { cat "$folder.configure.log"; fail "configuring $folder for arm64 failed"; }
}

# The Qt-free part and its tests, run below; then all that `make test` builds with the window
# (its tests and the benchmarks), built and linked for arm64 but not run: under emulation the
# window's timing is not a real board's.
configure "$build/core" -DVINTRALA_BUILD_WINDOW=OFF
configure "$build/window" -DVINTRALA_BUILD_BENCHMARKS=ON
cmake --build "$build/core" -j "$jobs"
cmake --build "$build/window" -j "$jobs"

file -b "$build/window/app/vintrala" | grep -q 'ARM aarch64' || fail "vintrala is not an arm64 program"
# The arm64 branch protection, as Debian's newer dpkg-buildflags gives it: return addresses
# signed (paciasp) and branch targets marked (bti). Debian 12's own C start-up files carry no
# marking, so the program's note cannot show it; its code does.
code=$(aarch64-linux-gnu-objdump -d --no-show-raw-insn "$build/window/app/vintrala")
for instruction in paciasp bti; do
    grep -qE "[[:space:]]$instruction([[:space:]]|$)" <<< "$code" ||
        fail "vintrala has no $instruction instruction: built without -mbranch-protection=standard"
done

# What qemu-user does not pass on (the TIOCGEXCL question, a pty master's session, the program's
# own resident memory), the tests that look at it find out for themselves and skip.
(cd "$build/core" && ctest --output-on-failure -j "$jobs" --timeout 300)

# The window on the offscreen platform: up, still up a moment later, and closed by SIGTERM as a
# desktop session closes it, with a clean exit.
# qemu-user's -L does not reach faccessat, with which Qt checks its plugin folder: it is named.
log="$build/window-start.log"
QT_QPA_PLATFORM=offscreen QT_PLUGIN_PATH="$sysroot/usr/lib/aarch64-linux-gnu/qt6/plugins" "$qemu" -L "$sysroot" "$build/window/app/vintrala" > "$log" 2>&1 &
pid=$!
sleep 3
kill -0 "$pid" 2> /dev/null || { wait "$pid" || true; cat "$log"; fail "vintrala for arm64 ended on its own"; }
sleep 1
kill -TERM "$pid"
status=0
wait "$pid" || status=$?
[ "$status" -eq 0 ] || { cat "$log"; fail "vintrala for arm64 exited with $status after SIGTERM"; }
echo "arm64: vintrala started under qemu-user on the offscreen platform and closed cleanly"

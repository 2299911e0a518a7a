#!/usr/bin/env bash
# Builds Qt for 64-bit Windows, static and minimal, from Debian's own source package of qt6-base
# (the same version as the host Qt, which provides moc, rcc and uic) with the patches in
# tools/qt_windows_patches/, with mingw-w64. The result goes into a per-user cache outside the
# clone and is reused for as long as the options and patches are the same:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vintrala/qt-<version>-win64-static-<hash of the options>
#
#   qt_windows.sh            builds it unless it is there, then prints its folder
#   qt_windows.sh --prefix   prints the folder only
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
toolchain="$here/cmake/mingw-w64-x86_64.cmake"

host_version=$(dpkg-query -W -f='${source:Version}' qt6-base-dev 2>/dev/null) || {
    echo "qt6-base-dev is not installed (make deps installs it)" >&2
    exit 1
}
upstream=${host_version%%+*}

# Debian's source leaves out src/3rdparty/wintab, hence no tablet events; without Direct2D the
# DirectWrite 3 font database fails to link, so it goes too.
options=(
    -xplatform win32-g++ -release -static -static-runtime
    -nomake examples -nomake tests -no-pch
    -no-feature-sql -no-feature-network -no-feature-xml -no-feature-printsupport
    -no-feature-concurrent -no-dbus -no-opengl -no-feature-vulkan
    -no-icu -no-zstd -no-pkg-config -no-freetype
    -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-harfbuzz -qt-doubleconversion -qt-libmd4c
    -no-feature-tabletevent -no-direct2d -no-feature-directwrite3
)
# Debian's source, with the few changes of tools/qt_windows_patches/ (each says why).
patches=("$here"/tools/qt_windows_patches/*.patch)
compiler=x86_64-w64-mingw32-g++-posix
# The hash covers everything that shapes the result: the options, the source version, the
# patches, the compiler and the toolchain file.
hash=$( { printf '%s\n' "${options[@]}" "$host_version"; cat "${patches[@]}"
          "$compiler" --version 2>/dev/null | head -1; cat "$toolchain"; } | sha256sum | cut -c1-12)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vintrala"
prefix="$cache/qt-$upstream-win64-static-$hash"

if [ "${1:-}" = "--prefix" ]; then
    echo "$prefix"
    exit 0
fi
# Earlier versions of this script added a deb-src entry to the system's own apt sources; the
# private configuration below replaces it, so a leftover one goes.
for leftover in /etc/apt/sources.list.d/vintrala-deb-src.sources /etc/apt/sources.list.d/vintrala-deb-src.list; do
    [ -e "$leftover" ] || continue
    if [ "$(id -u)" -eq 0 ]; then rm -f "$leftover"; else sudo rm -f "$leftover"; fi
    echo "Removed $leftover, which an earlier version of this script added." >&2
done
reuse() {
    [ -f "$prefix/.complete" ] || return 1
    echo "Qt $upstream for Windows: reusing $prefix" >&2
    echo "$prefix"
}
reuse && exit 0
# One build at a time per user: a second make waits here for the first, then reuses its Qt.
mkdir -p "$cache"
exec 9> "$cache/qt-windows.lock"
if ! flock -n 9; then
    echo "Qt $upstream for Windows: waiting for the build already running" >&2
    flock 9
fi
reuse && exit 0

# apt-get source needs deb-src entries. They come from the machine's own deb entries (the same
# mirrors, suites, components and keys) and live in a private apt configuration under the cache,
# with its own package lists and cache: the system's sources, lists and locks are never touched,
# and no root is needed.
apt_dir="$cache/apt"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
derived="$apt_dir/sources.list.d/deb-src.sources"
: > "$derived"
# deb822 files: every enabled stanza whose types include deb, with deb-src as its only type.
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         {
           enabled = ($0 !~ /(^|\n)[Ee]nabled:[[:space:]]*no/)
           if (enabled && $0 ~ /(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|$|\n)/) {
             sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print
           }
         }' "$file" >> "$derived"
done
# One-line files: each deb line as a deb-src line.
grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null |
    sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' > "$apt_dir/sources.list" || true
if [ ! -s "$derived" ] && [ ! -s "$apt_dir/sources.list" ]; then
    echo "No apt source to derive a deb-src entry from in /etc/apt." >&2
    exit 1
fi
# The system's apt.conf (proxies, say) and keys still apply; only where sources, lists and
# downloads live is private. Downloads run as the user, not as apt's sandbox user, who cannot
# write to the user's cache.
apt_options=(
    -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
    -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
)
if ! apt-cache "${apt_options[@]}" showsrc qt6-base 2> /dev/null | grep -q "^Version: $host_version\$"; then
    echo "Qt $upstream for Windows: reading Debian's source index (private lists in $apt_dir)" >&2
    apt-get "${apt_options[@]}" -q update > "$apt_dir/update.log" 2>&1 || { cat "$apt_dir/update.log" >&2; exit 1; }
fi

work="$cache/build-qt-$hash"
rm -rf "$work" "$prefix"
mkdir -p "$work"
cd "$work"
echo "Qt $upstream for Windows: fetching Debian's source of qt6-base $host_version" >&2
# apt checks the source against the signed index; dpkg-source checks the .dsc where it can.
apt-get "${apt_options[@]}" source -q "qt6-base=$host_version" > source.log 2>&1 || { cat source.log >&2; exit 1; }
source_dir=$(find . -maxdepth 1 -type d -name 'qt6-base-*' | head -1)
[ -n "$source_dir" ] || { cat source.log >&2; exit 1; }
for patch in "${patches[@]}"; do
    patch -s -p1 -d "$source_dir" < "$patch" || { echo "$patch does not apply" >&2; exit 1; }
done

mkdir build
cd build
log="$work/build.log"
echo "Qt $upstream for Windows: configuring (log: $log)" >&2
if ! "../$source_dir/configure" -prefix "$prefix" -qt-host-path /usr "${options[@]}" -- -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DQT_HOST_PATH_CMAKE_DIR="/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake" > "$log" 2>&1; then
    tail -40 "$log" >&2
    exit 1
fi

# Ninja's own counter, shown every few percent with the time so far.
jobs=${JOBS:-$(nproc)}
echo "Qt $upstream for Windows: building with $jobs jobs; about 1 CPU-hour in all" >&2
start=$SECONDS
set +e
NINJA_STATUS="@@ %f %t " cmake --build . --parallel "$jobs" 2>&1 | tee -a "$log" |
    while read -r mark done total _; do
        [ "$mark" = "@@" ] || continue
        percent=$(( done * 100 / total ))
        if [ "$percent" -ge $(( ${shown:--5} + 5 )) ] || [ "$done" = "$total" ]; then
            shown=$percent
            printf '  %3d %%  %5d of %d steps  %2d:%02d\n' "$percent" "$done" "$total" \
                $(( (SECONDS - start) / 60 )) $(( (SECONDS - start) % 60 )) >&2
        fi
    done
status=${PIPESTATUS[0]}
set -e
if [ "$status" -ne 0 ]; then
    grep -E -B2 -A20 'FAILED|error:' "$log" | head -60 >&2
    exit 1
fi
echo "Qt $upstream for Windows: installing into $prefix" >&2
cmake --install . >> "$log" 2>&1 || { tail -40 "$log" >&2; exit 1; }
printf '%s\n' "$host_version" "${options[@]}" "${patches[@]##*/}" > "$prefix/.complete"
cd /
rm -rf "$work"
echo "Qt $upstream for Windows: built in $(( (SECONDS - start) / 60 )) min" >&2
echo "$prefix"

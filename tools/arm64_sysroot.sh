#!/usr/bin/env bash
# Unpacks Debian's arm64 packages that building Vintrala, its tests and benchmarks needs (Qt,
# GoogleTest, Google Benchmark, Xlib, the C and C++ libraries, and all they depend on) into a
# folder of the user's cache, so that the cross compiler links against them and qemu-user runs
# the result there:
#   ${XDG_CACHE_HOME:-$HOME/.cache}/vintrala/arm64-sysroot-<hash of the package list>
# The packages come from the machine's own apt sources (the same mirrors, suites and keys) through
# a private apt configuration beside it, with its own lists, status and downloads: the system's
# architectures, sources, lists and locks are never touched, and nothing is installed.
#   arm64_sysroot.sh            makes it unless it is there, then prints its folder
#   arm64_sysroot.sh --prefix   prints the folder only
set -euo pipefail
packages=(libc6-dev libstdc++-12-dev qt6-base-dev libgtest-dev libgmock-dev libbenchmark-dev libx11-dev)
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-unknown}")
hash=$(printf '%s\n' "${packages[@]}" "$release" | sha256sum | cut -c1-12)
cache="${XDG_CACHE_HOME:-$HOME/.cache}/vintrala"
sysroot="$cache/arm64-sysroot-$hash"

if [ "${1:-}" = "--prefix" ]; then
    echo "$sysroot"
    exit 0
fi
reuse() {
    [ -f "$sysroot/.complete" ] || return 1
    echo "$sysroot"
}
reuse && exit 0
mkdir -p "$cache"
exec 9> "$cache/arm64-sysroot.lock"
if ! flock -n 9; then
    echo "arm64 sysroot: waiting for the one being made" >&2
    flock 9
fi
reuse && exit 0

apt_dir="$cache/apt-arm64"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
    "$apt_dir/state" "$apt_dir/preferences.d"
: > "$apt_dir/state/status"
# Every enabled deb entry of the system, as it is: deb822 stanzas and one-line entries.
for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
         $0 !~ /(^|\n)[Ee]nabled:[[:space:]]*no/ &&
         $0 ~ /(^|\n)Types:[^\n]*(^|[[:space:]])deb([[:space:]]|$|\n)/ {
           sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb"); sub(/^\n/, ""); print
         }' "$file" > "$apt_dir/sources.list.d/${file##*/}"
done
grep -hE '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
    > "$apt_dir/sources.list" 2> /dev/null || true
# The system's apt.conf (proxies, say) and keys still apply. An empty status file stands for a
# system with nothing installed, so apt fetches the whole closure. Downloads run as the user, not
# as apt's sandbox user, who cannot write to the user's cache.
apt_options=(
    -o "APT::Architecture=arm64" -o "APT::Architectures::=arm64"
    -o "Dir::Etc::sourcelist=$apt_dir/sources.list"
    -o "Dir::Etc::sourceparts=$apt_dir/sources.list.d"
    -o "Dir::Etc::preferencesparts=$apt_dir/preferences.d"
    -o "Dir::State=$apt_dir/state" -o "Dir::State::status=$apt_dir/state/status"
    -o "Dir::State::Lists=$apt_dir/lists"
    -o "Dir::Cache=$apt_dir/cache"
    -o "APT::Sandbox::User=$(id -un)"
    -o "Debug::NoLocking=true"
)
log="$apt_dir/apt.log"
echo "arm64 sysroot: reading Debian's arm64 package lists (private, in $apt_dir)" >&2
# A source without arm64 packages only warns; a missing package fails below.
LC_ALL=C apt-get "${apt_options[@]}" -q update > "$log" 2>&1 || true
echo "arm64 sysroot: fetching ${packages[*]} and what they need" >&2
if ! LC_ALL=C apt-get "${apt_options[@]}" -q -y --download-only --no-install-recommends \
        install "${packages[@]}" >> "$log" 2>&1; then
    tail -30 "$log" >&2
    exit 1
fi

work="$sysroot.partial"
rm -rf "$work" "$sysroot"
mkdir -p "$work"
count=0
for deb in "$apt_dir"/cache/archives/*.deb; do
    dpkg-deb -x "$deb" "$work"
    count=$((count + 1))
done
# Absolute links (libfoo.so -> /lib/aarch64-linux-gnu/libfoo.so.1) point into the host; made
# relative, they stay inside the folder for the linker.
find "$work" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$work$target")" "$link"
done
printf '%s\n' "${packages[@]}" > "$work/.complete"
mv "$work" "$sysroot"
rm -rf "$apt_dir"
echo "arm64 sysroot: $count packages unpacked into $sysroot" >&2
echo "$sysroot"

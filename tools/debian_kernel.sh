#!/usr/bin/env bash
# Prints the folder of Debian's own amd64 kernel, unpacked from its package into the user's cache
# and never installed: boot/vmlinuz-* and lib/modules/*. A kernel already unpacked there serves
# without asking apt. apt's package lists are read as the system has them; when they name no
# kernel, or a kernel the mirror no longer has, they are updated once, waiting for apt's locks as
# tools/install_packages.sh does. No apt source is added.
#   debian_kernel.sh
set -euo pipefail
cache=${XDG_CACHE_HOME:-$HOME/.cache}/vintrala/kernel
mkdir -p "$cache"

newest=$(ls -1d "$cache"/linux-image-*/boot 2> /dev/null | sort -V | tail -1 || true)
if [ -n "$newest" ] && ls "$newest"/vmlinuz-* > /dev/null 2>&1; then
    dirname "$newest"
    exit 0
fi

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo -n)
log=$(mktemp)
work=$(mktemp -d "$cache/download.XXXXXX")
trap 'rm -rf "$log" "$work"' EXIT

# apt-get update, trying again for up to 10 minutes while another tool holds the lists' lock.
update_lists() {
    local deadline=$((SECONDS + 600))
    until "${sudo[@]}" env LC_ALL=C apt-get -q update > "$log" 2>&1; do
        if ! grep -q 'Could not get lock' "$log" || [ "$SECONDS" -ge "$deadline" ]; then
            cat "$log" >&2
            return 1
        fi
        sleep 5
    done
}

kernel_package() {
    LC_ALL=C apt-cache depends linux-image-amd64 2> /dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -1
}

download() {
    (cd "$work" && LC_ALL=C apt-get -q download "$1:amd64" > "$log" 2>&1)
}

package=$(kernel_package)
if [ -z "$package" ] || ! download "$package"; then
    update_lists
    package=$(kernel_package)
    [ -n "$package" ] || { echo "apt knows no linux-image-amd64 kernel" >&2; exit 1; }
    download "$package" || { cat "$log" >&2; exit 1; }
fi
deb=$(ls "$work"/*.deb)
target="$cache/$(basename "$deb" .deb)"
dpkg-deb -x "$deb" "$work/root"
# Another run that unpacked the same kernel meanwhile keeps its copy.
mv -T "$work/root" "$target" 2> /dev/null || [ -d "$target/boot" ] ||
    { echo "cannot unpack into $target" >&2; exit 1; }
echo "$target"

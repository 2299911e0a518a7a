#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing, after one `apt-get update`, and
# does nothing when none is. Another package tool at work (unattended-upgrades, a second make)
# holds apt's locks: dpkg's lock is waited for by apt itself; the package lists' and the
# downloads' locks, which apt does not wait for, by trying again.
#   install_packages.sh PACKAGE...
set -euo pipefail
missing=()
for package in "$@"; do
    dpkg-query -W -f='${Status}' "$package" 2> /dev/null | grep -q 'install ok installed' ||
        missing+=("$package")
done
[ "${#missing[@]}" -gt 0 ] || exit 0
echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
# apt's own words, whatever the user's language: the lock message is matched below.
apt_get=("${sudo[@]}" env LC_ALL=C DEBIAN_FRONTEND=noninteractive apt-get
    -o DPkg::Lock::Timeout=600)

# Runs apt-get with the arguments, its output shown as it comes, trying again for up to 10
# minutes while a lock is held.
log=$(mktemp)
trap 'rm -f "$log"' EXIT
apt_get_waiting() {
    local deadline=$((SECONDS + 600)) told=""
    while :; do
        if "${apt_get[@]}" "$@" 2>&1 | tee "$log"; then
            return 0
        fi
        if ! grep -q 'Could not get lock' "$log" || [ "$SECONDS" -ge "$deadline" ]; then
            return 1
        fi
        [ -n "$told" ] || echo "Waiting for another package tool to finish with apt's locks..." >&2
        told=yes
        sleep 5
    done
}

apt_get_waiting update
apt_get_waiting install -y --no-install-recommends "${missing[@]}"

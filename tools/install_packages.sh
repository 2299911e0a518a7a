#!/usr/bin/env bash
# Installs those of the named Debian packages that are missing, after one `apt-get update`, and
# does nothing when none is. Another package tool at work (unattended-upgrades, a second make)
# holds apt's locks: dpkg's lock is waited for by apt itself, the package lists' lock, which apt
# does not wait for, by trying again.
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
apt_get=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

deadline=$((SECONDS + 600))
told=""
until output=$("${apt_get[@]}" update 2>&1); do
    if ! grep -q 'Could not get lock' <<< "$output" || [ "$SECONDS" -ge "$deadline" ]; then
        echo "$output" >&2
        exit 1
    fi
    [ -n "$told" ] || echo "Waiting for another package tool to finish with the package lists..." >&2
    told=yes
    sleep 5
done
echo "$output"
"${apt_get[@]}" install -y --no-install-recommends "${missing[@]}"

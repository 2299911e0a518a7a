#!/usr/bin/env bash
# Builds the .deb, checks it with lintian, installs it, starts the installed program headless,
# and removes it again. Installing needs root; elsewhere the test is skipped.
set -euo pipefail
build_dir=$1
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: installing a package needs root"
    exit 77
fi
if dpkg-query -W -f='${Status}' vintrala 2>/dev/null | grep -q 'install ok installed'; then
    echo "skipped: a vintrala package is already installed here; not touching it"
    exit 77
fi
out=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    dpkg -r vintrala >/dev/null 2>&1 || true
    rm -rf "$out"
}
trap cleanup EXIT

(cd "$build_dir" && cpack -G DEB -B "$out" > "$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
lintian --fail-on error "$deb"
# Built the way Debian builds its packages, and stripped. Debian 12's own C start-up files carry
# no control-flow-protection marking, so no program linked on it can show one; that check is off.
if lintian -I --pedantic "$deb" | grep -E 'hardening-|unstripped|binary-has-unneeded-section'; then
    echo "lintian finds the binary not hardened or not stripped"
    exit 1
fi
dpkg-deb -x "$deb" "$out/root"
hardening-check --nocfprotection "$out/root/usr/bin/vintrala"
if readelf -S "$out/root/usr/bin/vintrala" | grep -qE '\.symtab|\.debug_'; then
    echo "the packaged binary is not stripped"
    exit 1
fi
dpkg -i "$deb"
dpkg -s vintrala | grep -E '^Depends: .*libqt6widgets6' # worked out by shlibdeps
for path in /usr/bin/vintrala /usr/share/applications/example.vintrala.Vintrala.desktop \
            /usr/share/metainfo/example.vintrala.Vintrala.metainfo.xml \
            /usr/share/icons/hicolor/16x16/apps/vintrala.png /usr/share/icons/hicolor/256x256/apps/vintrala.png; do
    [ -e "$path" ] || { echo "not installed: $path"; exit 1; }
done

QT_QPA_PLATFORM=offscreen /usr/bin/vintrala &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    echo "the installed vintrala did not keep running"
    exit 1
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
dpkg -r vintrala
echo "package built, checked, installed, started and removed"

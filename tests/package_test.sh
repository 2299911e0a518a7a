#!/usr/bin/env bash
# Builds the .deb and checks it without installing it: lintian, the control fields, the files it
# holds, that apt would install it on this machine (a simulation, which changes nothing), and that
# the packaged binary, unpacked into a temporary folder, runs headless. Nothing on the system
# changes, so the test needs no root and two runs at once do not collide.
set -euo pipefail
build_dir=$1
out=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
    rm -rf "$out"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

(cd "$build_dir" && cpack -G DEB -B "$out" > "$out/cpack.log") || { cat "$out/cpack.log"; exit 1; }
deb=$(ls "$out"/*.deb)
lintian --fail-on error "$deb"
# Built the way Debian builds its packages, and stripped. Debian 12's own C start-up files carry
# no control-flow-protection marking, so no program linked on it can show one; that check is off.
if lintian -I --pedantic "$deb" | grep -E 'hardening-|unstripped|binary-has-unneeded-section'; then
    fail "lintian finds the binary not hardened or not stripped"
fi

# The control fields: shlibdeps worked out the dependencies.
info=$(dpkg-deb -I "$deb")
for want in '^ Package: vintrala$' "^ Architecture: $(dpkg --print-architecture)\$" '^ Section: comm$' \
            '^ Depends: .*libqt6widgets6' '^ Recommends: qt6-translations-l10n, fonts-liberation$'; do
    grep -qE -- "$want" <<< "$info" || fail "dpkg-deb -I shows no line like '$want':"$'\n'"$info"
done

# The files, each with the mode a user's system expects.
contents=$(dpkg-deb -c "$deb" | awk '{ print $1, $6 }')
for want in '-rwxr-xr-x ./usr/bin/vintrala' \
            '-rw-r--r-- ./usr/share/applications/example.vintrala.Vintrala.desktop' \
            '-rw-r--r-- ./usr/share/metainfo/example.vintrala.Vintrala.metainfo.xml' \
            '-rw-r--r-- ./usr/share/icons/hicolor/16x16/apps/vintrala.png' \
            '-rw-r--r-- ./usr/share/icons/hicolor/256x256/apps/vintrala.png' \
            '-rw-r--r-- ./usr/share/icons/hicolor/scalable/apps/vintrala.svg' \
            '-rw-r--r-- ./usr/share/man/man1/vintrala.1.gz' \
            '-rw-r--r-- ./usr/share/doc/vintrala/copyright' \
            '-rw-r--r-- ./usr/share/doc/vintrala/changelog.gz'; do
    grep -qxF -- "$want" <<< "$contents" || fail "the package lacks '$want':"$'\n'"$contents"
done
outside=$(awk '{ print $2 }' <<< "$contents" | grep -vE '^\./(usr/((bin|share)(/.*)?)?)?$' || true)
[ -z "$outside" ] || fail "the package puts files outside /usr/bin and /usr/share: $outside"

dpkg-deb -x "$deb" "$out/root"
hardening-check --nocfprotection "$out/root/usr/bin/vintrala"
if readelf -S "$out/root/usr/bin/vintrala" | grep -qE '\.symtab|\.debug_'; then
    fail "the packaged binary is not stripped"
fi

# apt resolves the package's dependencies against this machine as if installing it. A
# simulation takes no lock as a normal user; as root it waits for the dpkg lock like a real run.
simulated=$(apt-get -o DPkg::Lock::Timeout=600 install --simulate --no-install-recommends "$deb" 2>&1) ||
    fail "apt would not install the package: $simulated"
grep -qE '^Inst vintrala ' <<< "$simulated" || fail "apt's simulation installs no vintrala: $simulated"

# The packaged binary, where it was unpacked, stays up headless.
QT_QPA_PLATFORM=offscreen "$out/root/usr/bin/vintrala" &
pid=$!
sleep 3
if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || true
    pid=""
    fail "the packaged vintrala did not keep running"
fi
kill "$pid"
wait "$pid" 2>/dev/null || true
pid=""
echo "package built and checked: lintian, fields, files, apt's simulated install, a headless run"

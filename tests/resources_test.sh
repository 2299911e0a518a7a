#!/usr/bin/env bash
# Checks of the desktop and Windows resources, one per ctest entry:
#   resources_test.sh ico FILE | rc FILE | desktop FILE | metainfo FILE
set -euo pipefail
check=$1
file=$2

case "$check" in
ico)
    # 48, 32 and 16 px in 16 colours, 256 colours and 32-bit, then 256 px 32-bit.
    expected=""
    index=1
    for size in 48 32 16; do
        for depth in "4 16" "8 256" "32 0"; do
            set -- $depth
            expected+="--icon --index=$index --width=$size --height=$size --bit-depth=$1 --palette-size=$2"$'\n'
            index=$((index + 1))
        done
    done
    expected+="--icon --index=10 --width=256 --height=256 --bit-depth=32 --palette-size=0"
    listed=$(icotool --list "$file")
    if [ "$listed" != "$expected" ]; then
        printf 'icotool lists:\n%s\nexpected:\n%s\n' "$listed" "$expected"
        exit 1
    fi
    # The tenth directory entry's data must be a PNG stream, not a bitmap.
    offset=$(od -An -tu4 -j $((6 + 9 * 16 + 12)) -N4 "$file" | tr -d ' ')
    magic=$(od -An -tx1 -j "$offset" -N4 "$file" | tr -d ' ')
    [ "$magic" = "89504e47" ] || { echo "256 px image is not PNG-compressed ($magic)"; exit 1; }
    ;;
rc)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    x86_64-w64-mingw32-windres "$file" -O coff -o "$work/vintrala.res"
    x86_64-w64-mingw32-windres "$work/vintrala.res" -J coff -O rc > "$work/decompiled.rc" 2>/dev/null ||
        x86_64-w64-mingw32-windres "$file" -O rc > "$work/decompiled.rc"
    # The program's version is 1.00 in every text; the binary fields need four numbers.
    for want in 'FILEVERSION 1, 0, 0, 0' 'PRODUCTVERSION 1, 0, 0, 0' '"FileVersion", "1.00"' \
                '"ProductVersion", "1.00"' '"ProductName", "Vintrala"' '"CompanyName", "Vintrala"' \
                '"LegalCopyright", L"\251 2026 The Vintrala developers. GPL-3.0-or-later"' \
                '"FileDescription"' 'RS-232' 'RT_GROUP_ICON' '1 24 /* RT_MANIFEST */'; do
        grep -qF -- "$want" "$work/decompiled.rc" || { echo "missing: $want"; cat "$work/decompiled.rc" | grep -v '0x' | head -60; exit 1; }
    done
    # The icon group is the first (and only) one, so Explorer shows it for the executable.
    [ "$(grep -c 'RT_GROUP_ICON' "$work/decompiled.rc")" -eq 1 ]
    # The decompiler leaves VarFileInfo out, so look for the language entry in the object itself.
    x86_64-w64-mingw32-windres "$file" -O coff -o "$work/vintrala.o"
    strings -el "$work/vintrala.o" | grep -qx 'Translation' || { echo "no Translation entry"; exit 1; }
    ;;
desktop)
    desktop-file-validate "$file"
    grep -q '^Comment\[es\]=Ejemplo de comunicación serie RS-232' "$file"
    grep -q '^Terminal=false$' "$file"
    ;;
metainfo)
    appstreamcli validate --no-net "$file"
    ;;
*)
    echo "unknown check: $check"
    exit 2
    ;;
esac

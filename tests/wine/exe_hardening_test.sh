#!/usr/bin/env bash
# What hardening-check reads from the .deb's program, read from vintrala.exe: the stack protector
# (__stack_chk_fail and its guard), checked string and memory functions (__*_chk, from
# _FORTIFY_SOURCE), and the loader's protections in the PE header: a random 64-bit base
# (DYNAMIC_BASE with HIGH_ENTROPY_VA, and the relocations that let the loader move the image),
# and data that cannot run (NX_COMPAT). Run by window_smoke_test.sh.
#   exe_hardening_test.sh EXE
set -euo pipefail
exe=$1
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

symbols=$(x86_64-w64-mingw32-nm "$exe") || fail "nm cannot read $exe"
for symbol in __stack_chk_fail __stack_chk_guard; do
    grep -qE "[[:space:]]$symbol\$" <<< "$symbols" ||
        fail "$exe has no $symbol: built without -fstack-protector-strong"
done
checked=$(grep -oE '[[:space:]]__[a-z]+_chk$' <<< "$symbols" | grep -v '__stack_chk' | sort -u | tr -d ' \t' || true)
[ -n "$checked" ] || fail "$exe calls no checked __*_chk function: built without _FORTIFY_SOURCE"

headers=$(x86_64-w64-mingw32-objdump -p "$exe") || fail "objdump cannot read $exe"
characteristics=$(sed -n '/^DllCharacteristics/,/^SizeOfStackReserve/p' <<< "$headers")
for flag in DYNAMIC_BASE HIGH_ENTROPY_VA NX_COMPAT; do
    grep -qw "$flag" <<< "$characteristics" || fail "$exe lacks $flag in its DllCharacteristics"
done
relocations=$(sed -n 's/^Entry 5 [0-9a-f]* \([0-9a-f]*\) Base Relocation Directory.*/\1/p' <<< "$headers")
[ -n "$relocations" ] && [ $((16#$relocations)) -gt 0 ] ||
    fail "$exe has no base relocations, so the loader cannot move it despite DYNAMIC_BASE"
echo "$exe: stack protector, checked functions ($(echo $checked)), DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT, relocations"

#!/usr/bin/env bash
# The Windows installer under Wine, in Spanish, as a user meets it:
#   - a silent install puts the program, its LÉAME and the licence where the Start-menu entries
#     point, and registers the uninstaller where the list of installed programs finds it;
#   - the installed program starts from its entry;
#   - uninstalling while it runs changes nothing, silently or after the user was asked in
#     Spanish and said Cancelar; said Reintentar once the program is closed, everything goes;
#   - the registered quiet uninstall ends with a status other than 0 while the program runs,
#     and with 0 once it has removed everything;
#   - installing over a running older copy changes nothing until the user has closed it, then
#     replaces it, and the finish page starts the new one;
#   - the uninstaller takes away everything the install added, the quiet one before it ends.
# Each page and question is saved as a PNG in WINDOWS_BUILD_DIR/installer-shots. Run by
# run_windows_tests.sh, which sets up the prefix and the display.
#   installer_test.sh WINDOWS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
windows_build=$1
. "$here/wine_env.sh"

cache() { sed -n "s/^$1:[A-Z]*=//p" "$windows_build/CMakeCache.txt"; }
version=$(cache CMAKE_PROJECT_VERSION)
home=$(cache VINTRALA_HOME_PAGE)
setup="$windows_build/vintrala-$version-setup.exe"
packed="$windows_build/installer/vintrala-$version-win64/vintrala.exe"
probe="$windows_build/tests/window_probe.exe"
drive="$WINEPREFIX/drive_c"
folder="$drive/Program Files/Vintrala"
menu="$drive/ProgramData/Microsoft/Windows/Start Menu/Programs/Vintrala"
entry="$menu/Vintrala.lnk"
key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Vintrala'
exe_windows='C:\Program Files\Vintrala\vintrala.exe'
uninstaller='C:\Program Files\Vintrala\Desinstalar.exe'
shots="$windows_build/installer-shots"
[ -f "$setup" ] || fail "$setup is missing (make windows-package)"
rm -rf "$shots"
mkdir -p "$shots"

# Spanish, as on a Spanish Windows: the message boxes' buttons come from Wine's own catalogue.
# The locale is built into the build folder, not into the system.
export LOCPATH="$windows_build/locale"
mkdir -p "$LOCPATH"
[ -d "$LOCPATH/es_ES.UTF-8" ] || localedef -i es_ES -f UTF-8 "$LOCPATH/es_ES.UTF-8" 2> /dev/null ||
    fail "cannot build the es_ES.UTF-8 locale (Debian's locales package)"
export LC_ALL=es_ES.UTF-8

passed=0
pass() {
    echo "ok: $*"
    passed=$((passed + 1))
}

# in_prefix PID: the process runs in this test's Wine prefix. Wine programs of other prefixes on
# the machine may carry the same names, and a PID kept from earlier may have been given out again.
in_prefix() {
    grep -qxzF "WINEPREFIX=$WINEPREFIX" "/proc/$1/environ" 2> /dev/null
}

program=""
installer=""       # the installer's or uninstaller's window: an X window id, not a process
installer_pids=""  # the processes behind it, which the cleanup ends
cleanup() {
    local pid
    [ -z "$program" ] || kill "$program" 2> /dev/null || true
    for pid in $installer_pids; do
        ! in_prefix "$pid" || kill "$pid" 2> /dev/null || true
    done
}
trap cleanup EXIT
# installer_found LAUNCHER: the window new_window found is the installer's, started in the
# background as LAUNCHER; its processes are that one and the window's own, which for the
# uninstaller is the copy it goes on from.
installer_found() {
    installer=$found
    installer_pids="$1 $(xdotool getwindowpid "$installer" 2> /dev/null || true)"
}
installer_closed() {
    installer=""
    installer_pids=""
}

# What an install may add to; the temporary folders are left out, since the uninstaller runs
# from a copy of itself there that Windows removes at the next start.
snapshot() {
    (cd "$drive" && find . -path ./windows/temp -prune -o -path './users/*/Temp' -prune -o \
        -path './users/*/AppData/Local/Temp' -prune -o -print | sort)
    wine64 reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2> /dev/null | tr -d '\r'
}
same_as() {
    local now
    now=$(snapshot)
    [ "$now" = "$1" ] || { diff <(echo "$1") <(echo "$now") >&2 || true; return 1; }
}

# Windows by title, as Windows has them: the probe lists the controls' texts.
texts_of() { wine64 "$probe" texts "$1" 2> /dev/null | tr -d '\r'; }
# shows WINDOW TEXT: waits until a control of WINDOW says TEXT (the page has turned).
shows() {
    says() { texts_of "$(xdotool getwindowname "$1")" | grep -qF -- "$2"; }
    wait_until 20 says "$1" "$2" || fail "no '$2' in: $(texts_of "$(xdotool getwindowname "$1")")"
}

# new_window PATTERN: waits for a top-level window titled PATTERN that was not there when
# `mark` ran, and sets `found` to it.
mark() { known=$(top_windows | sort); }
new_window() {
    local pattern=$1 id
    found=""
    appeared() {
        for id in $(comm -13 <(echo "$known") <(top_windows | sort)); do
            if xdotool getwindowname "$id" 2> /dev/null | grep -qE "$pattern"; then
                found=$id
                return 0
            fi
        done
        return 1
    }
    wait_until 30 appeared
}
gone() { ! top_windows | grep -qx "$1"; }
no_window() {
    local id
    for id in $(top_windows); do
        ! xdotool getwindowname "$id" 2> /dev/null | grep -qE "$1" || return 1
    done
}
shown_names() { top_windows | while read -r id; do echo -n "[$(xdotool getwindowname "$id")] "; done; }
# press WINDOW KEY...: the keys, with the keyboard on WINDOW (a click on its top left corner,
# where no control is).
press() {
    local window=$1
    shift
    xdotool mousemove --window "$window" 4 4 click 1 sleep 0.3 key --delay 300 "$@"
}

title="$home - Vintrala V 0.1"
find_program_window() {
    window=$(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null | head -1)
    [ -n "$window" ]
}
# start_from_menu: the installed program, started from its Start-menu entry.
start_from_menu() {
    wine64 start /unix "$entry" > /dev/null 2>&1
    wait_until 30 find_program_window || fail "the installed program showed no window"
    program=$(xdotool getwindowpid "$window")
    tr '\0' '\n' < "/proc/$program/cmdline" | grep -qixF "$exe_windows" ||
        fail "the window belongs to '$(tr '\0' ' ' < "/proc/$program/cmdline")', not the installed program"
}
# close_program: closes it as its close box does, whatever window covers it.
close_program() {
    wine64 "$probe" close "$title" > /dev/null 2>&1 || fail "the probe found no program window to close"
    ended() { ! kill -0 "$program" 2> /dev/null; }
    wait_until 10 ended || fail "the program did not end when its window was closed"
    program=""
}

# An install left behind by an interrupted run would hide what this one adds.
if [ -e "$folder" ] || [ -e "$menu" ]; then
    rm -rf "$folder" "$menu"
    wine64 reg delete "$key" /f > /dev/null 2>&1 || true
fi
before=$(snapshot)

wine64 "$setup" /S || fail "the silent install failed"
wineserver -w
cmp -s "$packed" "$folder/vintrala.exe" || fail "no vintrala.exe from the package in $folder"
[ -f "$folder/LICENSE.txt" ] || fail "the licence is missing"
[ ! -e "$folder/README.md" ] || fail "the developers' README is installed"
readme="$folder/LÉAME.txt"
[ -f "$readme" ] || fail "LÉAME.txt is missing"
# For Notepad: a byte-order mark, and every line ending in CR LF.
[ "$(head -c 3 "$readme" | od -An -tx1 | tr -d ' ')" = efbbbf ] || fail "LÉAME.txt has no UTF-8 byte-order mark"
[ "$(grep -c $'\r$' "$readme")" = "$(wc -l < "$readme")" ] || fail "LÉAME.txt has lines without CR LF"
grep -q '^Qué número de puerto tiene el dispositivo' "$readme" || fail "LÉAME.txt is not the Spanish one"
[ -f "$entry" ] || fail "no Start-menu entry at $entry"
# A shortcut keeps its target's path as plain text in its link information.
grep -qaF "$exe_windows" "$entry" || fail "the Start-menu entry does not point at $exe_windows"
grep -qaF 'C:\Program Files\Vintrala\L' "$menu/Léame.lnk" || fail "no Start-menu entry for LÉAME.txt"
pass "a silent install puts vintrala.exe, LÉAME.txt and the licence in Program Files, with Start-menu entries"

listed=$(wine64 uninstaller --list 2> /dev/null | tr -d '\r')
grep -qx 'Vintrala|||Vintrala' <<< "$listed" || fail "the list of installed programs has no Vintrala: $listed"
registered=$(wine64 reg query "$key" 2> /dev/null | tr -d '\r')
for value in "DisplayVersion    REG_SZ    1.00" 'Publisher    REG_SZ    Vintrala' \
    "UninstallString    REG_SZ    \"$uninstaller\"" "URLInfoAbout    REG_SZ    http://$home"; do
    grep -qF "$value" <<< "$registered" || fail "the uninstall entry lacks '$value': $registered"
done
[ -f "$folder/Desinstalar.exe" ] || fail "the registered uninstaller is not there"
pass "the list of installed programs shows Vintrala 1.00 with its uninstaller"
installed=$(snapshot)

start_from_menu
pass "the installed program starts from the Start-menu entry"

# Silently, with the program running: nothing changes. The uninstaller goes on from a copy of
# itself in the temporary folder, so its end is that copy's.
wine64 "$uninstaller" /S || fail "the silent uninstaller did not start"
# ours PATTERN: some process of this test's prefix has a command line that matches PATTERN.
ours() {
    local pid
    for pid in $(pgrep -f -- "$1" || true); do
        ! in_prefix "$pid" || return 0
    done
    return 1
}
uninstalling() { ours 'Au_\.exe'; }
sleep 1
wait_until 30 eval '! uninstalling' || fail "the silent uninstall did not end"
same_as "$installed" || fail "a silent uninstall with the program running changed the installation"
kill -0 "$program" || fail "the program did not survive the silent uninstall"
pass "a silent uninstall with the program running changes nothing"

# The quiet uninstall as the system's tools run it: the registered command line, waited for, its
# exit code taken as the answer.
quiet=$(wine64 reg query "$key" /v QuietUninstallString 2> /dev/null | tr -d '\r' |
    sed -n 's/^ *QuietUninstallString *REG_SZ *//p')
[ -n "$quiet" ] || fail "the uninstall entry has no QuietUninstallString"
# quiet_uninstall: runs it and sets `status` to its exit code.
quiet_uninstall() {
    local said
    said=$(wine64 "$probe" run "$quiet" 2> /dev/null | tr -d '\r')
    status=$(sed -n 's/^exit=//p' <<< "$said")
    [ -n "$status" ] || fail "the quiet uninstall '$quiet' did not run: $said"
}
quiet_uninstall
[ "$status" != 0 ] || fail "the quiet uninstall ($quiet) said 0 while the program runs and nothing was removed"
same_as "$installed" || fail "the quiet uninstall with the program running changed the installation"
kill -0 "$program" || fail "the program did not survive the quiet uninstall"
pass "the registered quiet uninstall with the program running changes nothing and ends with status $status"

# uninstall_until_question: starts the uninstaller as the list of installed programs does,
# confirms, and waits for its question; `question` is the message box.
uninstall_until_question() {
    # The last uninstaller's windows are gone, or their ids, which X gives out again, would hide
    # this one's.
    wait_until 30 no_window '^Desinstalación de Vintrala' || fail "an earlier uninstaller is still open"
    mark
    wine64 "$uninstaller" > /dev/null 2>&1 &
    launcher=$!
    new_window '^Desinstalación de Vintrala' || fail "the uninstaller showed no window: $(shown_names)"
    installer_found "$launcher"
    shows "$installer" 'Desinstalar Vintrala 1.00'
    [ -n "${1:-}" ] && save_png "$installer" "$shots/$1"
    mark
    press "$installer" Return  # Desinstalar
    new_window '^Desinstalación de Vintrala' || fail "the uninstaller did not ask about the running program"
    question=$found
    sleep 0.5
}
uninstall_until_question uninstall-confirm.png
save_png "$question" "$shots/uninstall-question.png"
asked=$(texts_of "$(xdotool getwindowname "$question")")
for want in 'Vintrala está abierto y no se puede desinstalar.' 'Cierre Vintrala y pulse Reintentar' \
    'Reintentar' 'Cancelar'; do
    grep -qF -- "$want" <<< "$asked" || fail "the question does not say '$want': $asked"
done
press "$question" Escape  # Cancelar
wait_until 10 gone "$question" || fail "Cancelar did not close the question"
shows "$installer" 'Vintrala sigue abierto: no se ha cambiado nada.'
sleep 0.5
save_png "$installer" "$shots/uninstall-cancelled.png"
press "$installer" Escape  # Cancelar, the one button left
wait_until 10 gone "$installer" || fail "the uninstaller did not close"
installer_closed
wait_until 30 eval '! uninstalling' || fail "the uninstaller did not end"
kill -0 "$program" || fail "the program did not survive the cancelled uninstall"
same_as "$installed" || fail "Cancelar did not leave the installation as it was"
pass "uninstalling while the program runs asks in Spanish (Reintentar/Cancelar); Cancelar changes nothing"

uninstall_until_question
close_program
press "$question" Return  # Reintentar
wait_until 10 gone "$question" || fail "Reintentar did not close the question"
wait_until 30 test ! -e "$folder" || fail "the uninstaller left $folder after Reintentar"
shows "$installer" 'Desinstalación Completada'
sleep 0.5
save_png "$installer" "$shots/uninstall-done.png"
press "$installer" Return  # Cerrar
wait_until 10 gone "$installer" || fail "the uninstaller did not close"
installer_closed
wineserver -w
same_as "$before" || fail "the uninstall after Reintentar did not take away everything the install added"
pass "Reintentar once the program is closed takes away everything the install added"

# Over a running older copy: the linked vintrala.exe stands in for it (the package's is
# stripped, so the two differ).
wine64 "$setup" /S || fail "the silent install failed"
wineserver -w
cp "$windows_build/app/vintrala.exe" "$folder/vintrala.exe"
start_from_menu
status=0
wine64 "$setup" /S || status=$?
[ "$status" = 2 ] || fail "a silent install over the running program ended with status $status, not 2"
cmp -s "$windows_build/app/vintrala.exe" "$folder/vintrala.exe" || fail "a silent install replaced the running program"
pass "a silent install over the running program changes nothing and ends with status 2"

mark
wine64 "$setup" > /dev/null 2>&1 &
launcher=$!
new_window '^Instalación de Vintrala' || fail "the installer showed no window"
installer_found "$launcher"
shows "$installer" 'Bienvenido al Asistente de Instalación de Vintrala 1.00'
save_png "$installer" "$shots/install-1-welcome.png"
press "$installer" Return  # Siguiente
shows "$installer" 'No hace falta aceptarla para usar el programa'
sleep 0.5
save_png "$installer" "$shots/install-2-licence.png"
asked=$(texts_of "$(xdotool getwindowname "$installer")")
! grep -qE '^&?Acepto$' <<< "$asked" || fail "the licence page asks to accept: $asked"
press "$installer" Return  # Siguiente
shows "$installer" 'Elegir lugar de instalación'
sleep 0.5
save_png "$installer" "$shots/install-3-folder.png"
mark
press "$installer" Return  # Instalar
new_window '^Instalación de Vintrala' || fail "the installer did not ask about the running program"
question=$found
sleep 0.5
save_png "$question" "$shots/install-4-question.png"
asked=$(texts_of "$(xdotool getwindowname "$question")")
grep -qF 'Vintrala está abierto y no se puede sustituir.' <<< "$asked" ||
    fail "the installer's question does not say the program is open: $asked"
cmp -s "$windows_build/app/vintrala.exe" "$folder/vintrala.exe" || fail "the running program was replaced before the answer"
close_program
press "$question" Return  # Reintentar
wait_until 10 gone "$question" || fail "Reintentar did not close the question"
replaced() { cmp -s "$packed" "$folder/vintrala.exe"; }
wait_until 30 replaced || fail "Reintentar did not install the new vintrala.exe"
shows "$installer" 'Ejecutar Vintrala'
sleep 0.5
save_png "$installer" "$shots/install-5-finish.png"
press "$installer" Return  # Terminar, with Ejecutar ticked
wait_until 10 gone "$installer" || fail "the installer did not close"
installer_closed
# Through Explorer, as the user who started the installer.
wait_until 30 find_program_window || fail "the finish page did not start the program"
program=$(xdotool getwindowpid "$window")
tr '\0' '\n' < "/proc/$program/cmdline" | grep -qixF "$exe_windows" ||
    fail "the finish page started '$(tr '\0' ' ' < "/proc/$program/cmdline")', not the installed program"
close_program
pass "installing over the running program asks, replaces it after Reintentar, and the finish page starts it"

# Once the program is closed, the quiet uninstall has removed everything by the time it ends but
# the uninstaller it ran from, which a copy of it takes with the folder as soon as it has ended.
quiet_uninstall
[ "$status" = 0 ] || fail "the quiet uninstall with the program closed ended with status $status"
left=$(find "$folder" -mindepth 1 2> /dev/null || true)
[ -z "$left" ] || [ "$left" = "$folder/Desinstalar.exe" ] ||
    fail "the quiet uninstall ended with status 0 and left $left"
wait_until 10 test ! -e "$folder" || fail "the quiet uninstall left $(find "$folder")"
wineserver -w
same_as "$before" || fail "the quiet uninstall did not take away everything the install added"
pass "the quiet uninstall with the program closed ends with status 0, everything the install added gone"
echo "installer test: $passed passed, 0 failed (pictures in $shots)"

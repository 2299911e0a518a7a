#!/usr/bin/env bash
# The real vintrala.exe under Wine, driven with xdotool as a user would, against window_device on
# COM3: its icon from the moment it shows, the messages it gives (each as LÉAME.txt quotes it),
# and a second copy that opens cascaded from the first. Run by run_windows_tests.sh, which sets
# up the prefix and the display.
#   window_smoke_test.sh LINUX_BUILD_DIR WINDOWS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
linux_build=$1
windows_build=$2
. "$here/wine_env.sh"

exe="$windows_build/app/vintrala.exe"
probe="$windows_build/tests/window_probe.exe"
cache() { sed -n "s/^$1:[A-Z]*=//p" "$windows_build/CMakeCache.txt"; }
home=$(cache VINTRALA_HOME_PAGE)
title="$home - Vintrala V 0.1"
leame="$windows_build/installer/vintrala-$(cache CMAKE_PROJECT_VERSION)-win64/LÉAME.txt"
[ -f "$leame" ] || fail "$leame is missing (make windows-package)"
work="$windows_build/smoke"
rm -rf "$work"
mkdir -p "$work/bin"

# Client places of the controls the test touches.
port_field=(40 144 129 21)
connect_button=(40 168 129 33)
receive_box=(288 24 185 97)

# The browser: a stub xdg-open first on PATH records what it was given. Wine's ShellExecuteA
# hands an http address to winebrowser, which runs xdg-open.
cat > "$work/bin/xdg-open" << STUB
#!/bin/sh
printf '%s\n' "\$*" >> "$work/opened"
STUB
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

mkfifo "$work/control"
"$linux_build/tests/window_device" "$WINEPREFIX/dosdevices/com3" "$work" < "$work/control" &
device=$!
exec 3> "$work/control"
program=""
second=""
cleanup() {
    [ -z "$program" ] || kill "$program" 2> /dev/null || true
    [ -z "$second" ] || kill "$second" 2> /dev/null || true
    exec 3>&-
    kill "$device" 2> /dev/null || true
    wait "$device" 2> /dev/null || true
}
trap cleanup EXIT
line() { cat "$work/line" 2> /dev/null; }
line_is() { [ "$(line)" = "$1" ]; }
wait_until 5 line_is closed || fail "the pretend device did not start"

passed=0
pass() {
    echo "ok: $*"
    passed=$((passed + 1))
}

# Away from every control, so that no hover effect is in a grab.
park_pointer() { xdotool mousemove 0 0; }

start_program() {
    park_pointer
    # Wine's trace of the shell's execution calls shows what ShellExecuteA was given.
    WINEDEBUG=-all,+exec wine64 "$exe" > "$work/wine.log" 2>&1 3>&- &
    program=$!
    window=""
    find_window() {
        window=$(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null | head -1)
        [ -n "$window" ]
    }
    wait_until 30 find_window || fail "no window titled '$title' appeared"
    sleep 1  # the first paint
}

# choose_port WINDOW N: picks COMn from the port list: opens it with the arrow, then clicks the
# middle of entry N of the 6 in the list that drops.
choose_port() {
    local before list geometry
    before=$(top_windows)
    click "$1" 160 154
    new_list() { list=$(comm -13 <(echo "$before" | sort) <(top_windows | sort) | head -1); [ -n "$list" ]; }
    wait_until 5 new_list || { save_png "$1" "$work/no-list.png"; fail "the port list did not open"; }
    geometry=$(xwininfo -id "$list" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    read -r list_width list_height <<< "$geometry"
    click "$list" $((list_width / 2)) $((list_height * (2 * $2 - 1) / 12))
    sleep 0.3
}
press_connect() {
    click "$1" $((connect_button[0] + connect_button[2] / 2)) $((connect_button[1] + connect_button[3] / 2))
}
connect_com3() {
    choose_port "$window" 3
    press_connect "$window"
}

# What the program has told the user, one message a line, for the comparison with LÉAME.txt.
told="$work/told"
: > "$told"
# mark_messages, then take_message: waits for a message box that was not there at the mark,
# copies its text with Ctrl+C as a user may, keeps it in $told and closes it with Enter.
mark_messages() { shown_before=$(top_windows); }
take_message() {
    local message="" geometry copied text
    new_message() {
        local id
        for id in $(comm -13 <(echo "$shown_before" | sort) <(top_windows | sort)); do
            [ "$(xdotool getwindowname "$id" 2> /dev/null)" = "$title" ] && message=$id && return 0
        done
        return 1
    }
    wait_until 10 new_message || fail "no message box appeared ($1)"
    sleep 0.5
    [ -z "${2:-}" ] || save_png "$message" "$work/$2"
    # A click on the message's text gives it the keyboard.
    geometry=$(xwininfo -id "$message" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w, h }')
    read -r message_width message_height <<< "$geometry"
    click "$message" $((message_width / 2)) $((message_height / 4))
    # Qt's message box copies its title, text and buttons, each part between rows of hyphens.
    text=""
    copy_text() {
        xdotool key ctrl+c
        sleep 0.3
        copied=$(wine64 "$probe" clipboard 2> /dev/null | tr -d '\r')
        text=$(awk '/^-+$/ { part++; next } part == 2' <<< "$copied" | paste -sd ' ')
        [ -n "$text" ] && ! grep -qxF -- "$text" "$told"
    }
    wait_until 5 copy_text || fail "Ctrl+C did not copy the message ($1): '$copied'"
    echo "$text" >> "$told"
    xdotool key Return
    message_gone() { ! top_windows | grep -qx "$message"; }
    wait_until 5 message_gone || fail "the message did not close ($1)"
}

button_grab() { grab_region "$window" "${connect_button[@]}"; }

# One program to hand over: every DLL it imports must be one that Windows itself has: a DLL that
# Wine keeps in system32, or an API set (api-ms-win-*), which the loader maps onto those.
# mingw-w64's runtime (libgcc_s, libstdc++, libwinpthread) or a Qt DLL is neither.
imports=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p')
[ -n "$imports" ] || fail "objdump listed no imports of $exe"
system32="$WINEPREFIX/drive_c/windows/system32"
for dll in $imports; do
    case "${dll,,}" in api-ms-win-*) continue ;; esac
    [ -n "$(find "$system32" -maxdepth 1 -iname "$dll" -print -quit)" ] ||
        fail "vintrala.exe imports $dll, which is not a Windows system DLL"
done
pass "vintrala.exe imports only Windows' own DLLs: $(echo $imports)"
# Direct3D and DXGI, which static Qt links in, are loaded only if called: loaded at start they
# bring in the graphics stack, which a window painted with GDI never uses.
for dll in d3d9 d3d11 dxgi; do
    ! grep -qix "$dll.dll" <<< "$imports" || fail "vintrala.exe loads $dll.dll at start"
    grep -qaix "$dll.dll" <(strings -a "$exe") || fail "vintrala.exe has no delayed import of $dll.dll"
done
pass "vintrala.exe loads Direct3D 9 and 11 and DXGI only when called"
# As hardened as the .deb's program, as far as mingw-w64 goes.
hardening=$("$here/exe_hardening_test.sh" "$exe") || exit 1
pass "$hardening"

# The manifest and the version resource, as Windows reads them from the file.
manifest=$(wrestool -x --raw -t 24 -n 1 "$exe" | tr -d '\r')
for want in '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' \
    '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' \
    '>PerMonitorV2</dpiAwareness>' '>true/pm</dpiAware>' '>true</longPathAware>'; do
    grep -qF -- "$want" <<< "$manifest" || fail "the manifest lacks $want"
done
version=$(wrestool -x --raw -t 16 "$exe" | iconv -f UTF-16LE -t UTF-8 | tr -c '[:print:]\200-\377' '\n' | grep -v '^.\?$')
for pair in "FileVersion 1.00" "ProductVersion 1.00" "CompanyName Vintrala" "ProductName Vintrala" \
    "LegalCopyright © 2026 The Vintrala developers. GPL-3.0-or-later"; do
    grep -A1 -xF -- "${pair%% *}" <<< "$version" | tail -1 | grep -qxF -- "${pair#* }" ||
        fail "the version resource's ${pair%% *} is not '${pair#* }':"$'\n'"$version"
done
pass "vintrala.exe carries its manifest (asInvoker, Windows 10, per-monitor DPI, long paths) and version 1.00"

# The icon from the moment the window maps, as the display has it: the 32-pixel image of the
# program's own icon group, not Windows' stock icon until the program sets one. A second later
# it is still the same.
wrestool -x -t 14 "$exe" > "$work/own.ico"  # 14: the icon group
icotool -x -w 32 -b 32 -o "$work/own-32.png" "$work/own.ico" ||
    fail "vintrala.exe has no 32-pixel icon: $(icotool -l "$work/own.ico")"
convert "$work/own-32.png" -background white -flatten -depth 8 "rgb:$work/own.rgb"
"$linux_build/tests/window_icon_watch" "$title" 32 "$work" > "$work/icon" 2>&1 &
icon_watch=$!
start_program
wait "$icon_watch" || fail "the window's icon could not be read: $(cat "$work/icon")"
# like_own MOMENT: that picture differs from the program's icon in at most 2 % of its pixels.
like_own() {
    local differing
    differing=$(compare -metric AE -fuzz 10% -size 32x32 -depth 8 "rgb:$work/$1.rgb" \
        "rgb:$work/own.rgb" null: 2>&1 || true)
    [ "${differing%% *}" -le 20 ] 2> /dev/null ||
        { convert -size 32x32 -depth 8 "rgb:$work/$1.rgb" "$work/icon-$1.png"; return 1; }
}
like_own map || fail "the window mapped with an icon other than the program's (see $work/icon-map.png)"
like_own later || fail "the window's icon changed after it mapped (see $work/icon-later.png)"
pass "the window shows the program's own icon from the moment it maps, and keeps it"

size=$(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
[ "$size" = 501x216 ] || fail "the window's client area is $size, not 501x216"
[ "$(xdotool getwindowname "$window")" = "$title" ] || fail "the title is not '$title'"
pass "the window maps at 501x216 titled '$title'"

# The border as Windows' window manager has it: a fixed single line without a sizing frame, and
# no minimise or maximise box.
styles=$(wine64 "$windows_build/tests/window_probe.exe" style "$title" 2> /dev/null | tr -d '\r')
style=$(sed -n 's/^style=\(0x[0-9a-f]*\) .*/\1/p' <<< "$styles")
[ -n "$style" ] || fail "the style probe found no window titled '$title': $styles"
(( (style & 0x00040000) == 0 )) || fail "the window has a sizing frame (WS_THICKFRAME): $styles"
(( (style & 0x00030000) == 0 )) || fail "the window has a minimise or maximise box: $styles"
(( (style & 0x00c80000) == 0x00c80000 )) || fail "the window lacks its caption or system menu: $styles"
grep -q ' client=501x216$' <<< "$styles" || fail "Windows sees a client area other than 501x216: $styles"
pass "the window's border is fixed, without minimise or maximise box ($styles)"

# Nothing of the graphics stack is loaded.
loaded=$(grep -ioE '[^/]*\b(d3d9|d3d11|dxgi|wined3d|opengl32)\.dll' "/proc/$(xdotool getwindowpid "$window")/maps" | sort -u || true)
[ -z "$loaded" ] || fail "the running program has loaded $(echo $loaded)"
pass "the running program has loaded neither Direct3D, DXGI nor OpenGL"
connect_caption=$(button_grab)

# What CONECTAR says when the port field names no port of the list, or a port that is not there
# (only COM3 exists).
mark_messages
press_connect "$window"
take_message "CONECTAR with no port chosen" message-no-entry.png
click "$window" $((port_field[0] + 40)) $((port_field[1] + port_field[3] / 2))
xdotool key ctrl+a type --delay 50 COM9
mark_messages
press_connect "$window"
take_message "CONECTAR with COM9 typed" message-not-in-list.png
choose_port "$window" 4
mark_messages
press_connect "$window"
take_message "CONECTAR on COM4" message-no-such-port.png
pass "CONECTAR with no port, with COM9 typed and on the missing COM4 tells the user why"

connect_com3
wait_until 10 line_is "open 9600 8N1 none" || fail "the device sees the line as '$(line)', not open at 9600 8N1"
pass "choosing COM3 and clicking CONECTAR opens the line at 9600 8N1 without flow control"

# A second copy: it opens one caption lower and to the right of the first, which stays where the
# system put it, and finds COM3 taken by the first.
places() { wine64 "$probe" place "$title" 2> /dev/null | tr -d '\r'; }
first_place=$(places)
[ "$(wc -l <<< "$first_place")" = 1 ] || fail "the probe sees other than one window: $first_place"
IFS=', =' read -r _ first_left first_top _ _ first_client_top <<< "$first_place"
step=$((first_client_top - first_top))
(( step > 0 )) || fail "the first window has no caption above its client area: $first_place"
park_pointer
wine64 "$exe" > /dev/null 2>&1 3>&- &
second=$!
two_windows() { [ "$(places | wc -l)" = 2 ]; }
wait_until 30 two_windows || fail "the second copy showed no window: $(places)"
second_place=$(places | grep -vxF -- "$first_place" || true)
places | grep -qxF -- "$first_place" || fail "the first window moved when the second opened: $(places)"
[ -n "$second_place" ] || fail "the second copy opened exactly on top of the first: $(places)"
IFS=', =' read -r _ second_left second_top _ <<< "$second_place"
[ "$second_left,$second_top" = "$((first_left + step)),$((first_top + step))" ] ||
    fail "the second copy opened at $second_left,$second_top, not $step pixels right of and below the first at $first_left,$first_top"
pass "a second copy opens $step pixels (a caption) right of and below the first, which stays at $first_left,$first_top"

other_window=""
find_second() {
    local id
    for id in $(xdotool search --onlyvisible --name "^$title\$" 2> /dev/null); do
        [ "$(xdotool getwindowpid "$id" 2> /dev/null)" != "$program" ] && other_window=$id && return 0
    done
    return 1
}
wait_until 10 find_second || fail "the second copy's window is not on the display"
sleep 1  # the first paint
save_png "$other_window" "$work/second-copy.png"
choose_port "$other_window" 3
mark_messages
press_connect "$other_window"
take_message "the second copy's CONECTAR on COM3" message-busy.png
click "$other_window" 240 160
xdotool key alt+F4
second_ended() { ! kill -0 "$second" 2> /dev/null; }
wait_until 10 second_ended || fail "the second copy did not end when its window was closed"
wait "$second" 2> /dev/null || true
second=""
line_is "open 9600 8N1 none" || fail "the first copy's line is '$(line)' after the second copy tried it"
pass "the second copy, on the COM3 the first holds, says the port is taken and leaves the first's line open"
park_pointer
sleep 0.5
connected_caption=$(button_grab)
[ "$connected_caption" != "$connect_caption" ] || fail "the button looks the same connected as not"

click "$window" 116 72   # into the Enviar box
xdotool type --delay 50 hola
click "$window" 248 104  # ENVIAR
has_four() { [ "$(stat -c %s "$work/heard")" -ge 4 ]; }
wait_until 5 has_four || fail "the device heard $(stat -c %s "$work/heard") bytes"
sleep 0.5  # anything more would arrive by now
printf 'hola' | cmp -s - "$work/heard" || fail "the device heard '$(od -An -c "$work/heard")', not exactly 'hola'"
pass "'hola' typed and ENVIAR clicked arrives as exactly those four bytes"

park_pointer
sleep 0.3
empty_box=$(grab_region "$window" "${receive_box[@]}")
echo "REPLY HOLA, SOY EL DISPOSITIVO" >&3
box_changed() { [ "$(grab_region "$window" "${receive_box[@]}")" != "$empty_box" ]; }
wait_until 5 box_changed || fail "the receive box did not change when the device replied"
pass "the device's reply shows in the receive box"
sleep 0.5
save_png "$window" "$work/connected.png"

click "$window" 345 199  # the link
wait_until 15 test -s "$work/opened" || fail "no browser was asked to open anything"
grep -qF "trace:exec:ShellExecuteA" "$work/wine.log" &&
    grep -F "trace:exec:ShellExecuteA" "$work/wine.log" | grep -qF ",\"Open\",\"http://$home\",(null),(null),1" ||
    fail "ShellExecuteA was not called to open exactly 'http://$home': $(grep -F ShellExecuteA "$work/wine.log")"
# winebrowser writes an http address with an empty path in its canonical form, ending in '/'.
opened=$(cat "$work/opened")
[ "$opened" = "http://$home/" ] || [ "$opened" = "http://$home" ] ||
    fail "the browser was given '$opened', not 'http://$home'"
pass "a click on the link calls ShellExecuteA with http://$home, which reaches xdg-open"

park_pointer
mark_messages
echo "UNPLUG" >&3
take_message "pulling the device" message.png
# The keyboard went to CONECTAR, the next thing to press; it draws its focus, so the send box
# takes the keyboard back before the button is compared with its look at the start.
click "$window" 116 72
park_pointer
caption_back() { [ "$(button_grab)" = "$connect_caption" ]; }
wait_until 5 caption_back || fail "the button does not look as it did at the start, reading CONECTAR"
pass "pulling the device shows a message and puts the caption back at CONECTAR"

echo "PLUG" >&3
wait_until 5 line_is closed || fail "the device did not come back"
connect_com3
wait_until 10 line_is "open 9600 8N1 none" || fail "the line did not open again after the device came back"
click "$window" 240 160  # the bare window, which takes the focus
xdotool key alt+F4
ended() { ! kill -0 "$program" 2> /dev/null; }
wait_until 10 ended || fail "the program did not end when its window was closed"
wait "$program" 2> /dev/null || true
program=""
wait_until 5 line_is closed || fail "the line is still held after the program ended"
pass "closing the window ends the program and frees the line"
# LÉAME.txt's list of messages quotes every message above in the program's own words. A quote
# may run over several lines, and the examples name COM3 where the test opened COM4.
quotes=$(tr -d '\r' < "$leame" | awk '/^Mensajes$/ { list = 1 } /^Desinstalar$/ { list = 0 }
    list && /^«/ { if (quote != "") print quote; quote = $0; next }
    list && /^ [^ ]/ && quote != "" { sub(/^ /, ""); quote = quote " " $0; next }
    { if (quote != "") print quote; quote = "" }')
while read -r said; do
    grep -qxF -- "«${said/abrir COM4:/abrir COM3:}»" <<< "$quotes" ||
        fail "LÉAME.txt does not quote the message «$said»; its quotes are:"$'\n'"$quotes"
done < "$told"
pass "LÉAME.txt quotes each of the $(wc -l < "$told") messages word for word"
echo "window smoke test: $passed passed, 0 failed"

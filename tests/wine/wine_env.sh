# Sourced by the Wine test scripts: the Wine prefix, the display, and helpers to drive and grab
# windows on it. Wine's own programs (wine64, wineserver) live in /usr/lib/wine on Debian.
export PATH="/usr/lib/wine:$PATH"
export WINEDEBUG=-all
# No Mono or Gecko prompts on a fresh prefix, and no menu entries written into the user's home.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# fail MESSAGE: ends the script with a failure.
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# wait_until SECONDS COMMAND...: true once COMMAND succeeds, false when the time is up.
wait_until() {
    local deadline=$((SECONDS + $1))
    shift
    until "$@"; do
        [ "$SECONDS" -lt "$deadline" ] || return 1
        sleep 0.1
    done
}

xvfb=""
xvfb_display_file=""
# start_xvfb: a private Xvfb display in DISPLAY; its process is $xvfb, and stop_xvfb ends it.
start_xvfb() {
    xvfb_display_file=$(mktemp)
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3> "$xvfb_display_file" > /dev/null 2>&1 &
    xvfb=$!
    wait_until 10 test -s "$xvfb_display_file" || fail "Xvfb did not start"
    export DISPLAY=":$(cat "$xvfb_display_file")"
}

# stop_xvfb: ends the display start_xvfb made, and Wine's server with it.
stop_xvfb() {
    wineserver -k > /dev/null 2>&1 || true
    [ -z "$xvfb" ] || { kill "$xvfb" 2> /dev/null; wait "$xvfb" 2> /dev/null; } || true
    [ -z "$xvfb_display_file" ] || rm -f "$xvfb_display_file"
}

# grab_region WINDOW X Y W H: a digest of those pixels of the window, read from the window
# itself (xwd -id), so nothing painted over the screen around it takes part.
grab_region() {
    local file
    file=$(mktemp --suffix=.xwd)
    xwd -silent -id "$1" -out "$file" || { rm -f "$file"; return 1; }
    convert "xwd:$file" -crop "$4x$5+$2+$3" +repage -depth 8 rgb:- | sha256sum | cut -c1-16
    rm -f "$file"
}

# save_png WINDOW FILE: the window as a PNG.
save_png() {
    local file
    file=$(mktemp --suffix=.xwd)
    xwd -silent -id "$1" -out "$file" && convert "xwd:$file" "$2"
    rm -f "$file"
}

# click WINDOW X Y: a left click at the window's client position, as a user makes it.
click() {
    xdotool mousemove --window "$1" "$2" "$3" sleep 0.1 click 1
}

# top_windows: the ids of the viewable top-level windows, one a line.
top_windows() {
    xwininfo -root -children | awk '$1 ~ /^0x/ { print $1 }' | while read -r id; do
        if xwininfo -id "$id" 2> /dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
    done
}

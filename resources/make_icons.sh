#!/usr/bin/env bash
# Regenerates every icon file from vintrala.svg. Needs Debian's librsvg2-bin, icoutils and
# imagemagick. The results are committed, so a build needs none of these tools.
set -euo pipefail
cd "$(dirname "$0")"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() { rsvg-convert --width "$1" --height "$1" vintrala.svg --output "$2"; }

# Linux: the hicolor theme's sizes; the window takes the same files from the Qt resources.
for size in 16 24 32 48 64 128 256; do
    mkdir -p "icons/hicolor/${size}x${size}/apps"
    render "$size" "icons/hicolor/${size}x${size}/apps/vintrala.png"
done

# Windows: 48, 32 and 16 pixels in 16 colours, 256 colours and 32-bit, plus 256 pixels as PNG.
ico_args=()
for size in 48 32 16; do
    render "$size" "$work/$size-32.png"
    # Palette images keep full transparency where the picture is clear; the rest is opaque.
    convert "$work/$size-32.png" -channel A -threshold 50% +channel -colors 255 \
        "PNG8:$work/$size-8.png"
    convert "$work/$size-32.png" -channel A -threshold 50% +channel -colors 15 \
        "PNG8:$work/$size-4.png"
    ico_args+=(-b 4 "$work/$size-4.png" -b 8 "$work/$size-8.png" -b 32 "$work/$size-32.png")
done
icotool --create --output vintrala.ico "${ico_args[@]}" --raw="icons/hicolor/256x256/apps/vintrala.png"
icotool --list vintrala.ico

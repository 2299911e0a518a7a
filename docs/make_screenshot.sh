#!/usr/bin/env bash
# Makes docs/screenshot.png: the window under Xvfb, connected to a pty, showing a reply.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
cmake --build "$build" --target screenshot
xvfb-run -a -s "-screen 0 800x600x24" env QT_QPA_PLATFORM=xcb "$build/demo/screenshot" docs/screenshot.png
echo "wrote docs/screenshot.png"

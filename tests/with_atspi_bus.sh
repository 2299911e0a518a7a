#!/usr/bin/env bash
# Runs a command on Xvfb with its own session bus and assistive technology bus, as a desktop with
# a screen reader has them, so that Qt's accessibility is active.
#   with_atspi_bus.sh COMMAND [ARGS...]
set -euo pipefail
launcher=/usr/libexec/at-spi-bus-launcher
[ -x "$launcher" ] || { echo "at-spi2-core is not installed" >&2; exit 1; }
exec xvfb-run -a dbus-run-session -- bash -c '
  "$0" & launcher=$!
  trap "kill $launcher 2>/dev/null" EXIT
  for _ in $(seq 50); do
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.a11y.Bus 2>/dev/null |
      grep -q "boolean true" && break
    sleep 0.1
  done
  QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 VINTRALA_EXPECT_ATSPI=1 "$@"
' "$launcher" "$@"

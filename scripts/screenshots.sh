#!/usr/bin/env bash
# screenshots.sh [build-dir]: draws the desktop front end's panel (empty, with a connected phone, with the
# pairing code) and the approval question on a private Xvfb, into docs/screenshots/*.png for the README.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
dir="${1:-$root/build/release}"
cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" --target tovelo-panel-screenshots >/dev/null
out="$root/docs/screenshots"
mkdir -p "$out"

# A display of its own: Xvfb picks a free number and tells it on a pipe.
exec {fd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
xvfb_pid="" number=""
for _ in 1 2; do
  read -r -u "$fd" line
  case "$line" in pid\ *) xvfb_pid="${line#pid }" ;; *) number="$line" ;; esac
done
trap 'kill "$xvfb_pid" 2>/dev/null || true' EXIT
# No desktop's theme or session bus: the same pictures on every machine.
env -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS DISPLAY=":$number" QT_QPA_PLATFORM=xcb \
  QT_QPA_PLATFORMTHEME= XDG_CURRENT_DESKTOP= "$dir/tools/tovelo-panel-screenshots" "$out"
ls -1 "$out"/*.png

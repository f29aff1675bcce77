#!/usr/bin/env bash
# measure-desktop.sh [--terminal] [build-dir]: the running costs of the desktop front end (or, with --terminal,
# the terminal one), measured, not asserted: the time from start to the tray item's registration with a
# StatusNotifierWatcher, the CPU the idle receiver uses over 60 seconds (with any children it waited for),
# its resident memory, then, with strace, the processes it starts and the system calls it makes over 30 idle
# seconds (an idle receiver that no timer wakes makes none), and the CPU of one check-mode start. Runs the
# receiver on a private Xvfb and session bus, in a network namespace of its own (needs root), with its own
# XDG folders.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
terminal=
if [ "${1:-}" = --terminal ]; then terminal=--terminal; shift; fi
dir="${1:-$root/build/release}"
program="$dir/src/tovelo-receiver"
[ -x "$program" ] || { echo "build $program first" >&2; exit 1; }
home="$(mktemp -d)"
mkdir -p "$home/run" && chmod 700 "$home/run"
netns="tovelo-measure-$$"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  ip netns del "$netns" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT

exec {xfd}< <(Xvfb -displayfd 1 -screen 0 1280x1024x24 -nolisten tcp 2>/dev/null & echo "pid $!")
for _ in 1 2; do
  read -r -u "$xfd" line
  case "$line" in pid\ *) pids+=("${line#pid }") ;; *) number="$line" ;; esac
done
bus="$(dbus-daemon --session --fork --print-address=1 --print-pid=1)"
pids+=("$(sed -n 2p <<<"$bus")")
export DBUS_SESSION_BUS_ADDRESS="$(sed -n 1p <<<"$bus")" DISPLAY=":$number" HOME="$home" \
  XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
unset WAYLAND_DISPLAY
coproc WATCHER { /usr/bin/python3 "$root/tests/support/status_notifier_watcher.py"; }
pids+=("$WATCHER_PID")
read -r _ready <&"${WATCHER[0]}"
ip netns add "$netns"
ip -n "$netns" link set lo up

start=$(date +%s%N)
if [ -n "$terminal" ]; then
  # The terminal front end draws on standard output; a pipe that is never read would fill, so it goes to a file.
  ip netns exec "$netns" "$program" --terminal </dev/null >"$home/panel.txt" 2>&1 &
  receiver=$!
  pids+=("$receiver")
else
  ip netns exec "$netns" "$program" </dev/null >/dev/null 2>&1 &
  receiver=$!
  pids+=("$receiver")
  read -r _item <&"${WATCHER[0]}"
  echo "start to tray item: $(( ($(date +%s%N) - start) / 1000000 )) ms"
fi

sleep 5
ticks="$(getconf CLK_TCK)"
# utime, stime and the waited-for children's (the probe's check-mode runs).
cpu() { awk '{print $14 + $15 + $16 + $17}' "/proc/$receiver/stat"; }
c0=$(cpu) t0=$(date +%s%N)
sleep 60
c1=$(cpu) t1=$(date +%s%N)
awk -v c=$((c1 - c0)) -v hz="$ticks" -v ms=$(( (t1 - t0) / 1000000 )) \
  'BEGIN { printf "idle CPU over %.0f s, children included: %.2f%% of one core\n", ms / 1000, 100 * c / hz / (ms / 1000) }'
echo "resident memory: $(awk '/VmRSS/ {print $2 / 1024 " MB"}' "/proc/$receiver/status")"

if command -v strace >/dev/null; then
  trace="$home/strace.txt"
  timeout -s INT 30 strace -f -qq -o "$trace" -p "$receiver" 2>/dev/null || true
  # Every thread's last call was already waiting when strace attached: it shows as resumed, not as a call made.
  calls=$(grep -cvE 'resumed>|^[0-9]+ +\+\+\+|^[0-9]+ +---' "$trace" || true)
  started=$(grep -cE ' (clone|clone3|fork|vfork)\(' "$trace" || true)
  echo "over 30 idle seconds: $started processes or threads started, $calls system calls"
fi

python3 - "$program" <<'PY'
import resource, subprocess, sys
before = resource.getrusage(resource.RUSAGE_CHILDREN)
for _ in range(40):
    subprocess.run([sys.argv[1], "--accessibility-check"], stdout=subprocess.DEVNULL)
after = resource.getrusage(resource.RUSAGE_CHILDREN)
cpu = (after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime) / 40
print(f"one check-mode start: {cpu * 1000:.1f} ms CPU")
PY
kill -TERM "$receiver"
wait "$receiver" || true

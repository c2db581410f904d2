#!/usr/bin/env bash
# resize_burst.sh BUILD_DIR [MOTIONS]: how long a quick corner drag keeps the editor's main thread
# busy. vexlo-host opens the editor (display panel open, scale 1.25, so the artwork for larger
# scales is loaded before the measurement) on a private virtual X server; xdotool presses the
# corner resizer, sends MOTIONS motions (40 by default) inwards as fast as it can and releases.
# Reports when the host's main thread was last busy after the press, and its CPU time until then
# above its idle rate.
set -euo pipefail
build=${1:?usage: resize_burst.sh BUILD_DIR [MOTIONS]}
motions=${2:-40}
host=$build/tools/host/vexlo-host
bundle=$build/VEXLO-EQ.vst3
work=$(mktemp -d)
trap 'kill $hpid $xpid 2>/dev/null || true; rm -rf "$work"' EXIT
hpid=
tck=$(getconf CLK_TCK)

. "$(dirname "$0")/private_x.sh"
start_private_x "$work/fd"

export HOME=$work/home
mkdir -p "$HOME/Library/Application Support/ZEMBRAKT/VEXLO-EQ"
printf 'scale 1.25\ndisplay 1\nlabels 1\n' > "$HOME/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt"
"$host" editor "$bundle" --seconds 600 > "$work/host.log" 2>&1 &
hpid=$!

ticks() { awk '{ print $14 + $15 }' "/proc/$hpid/task/$hpid/stat"; }
now() { date +%s.%N; }
# Waits until the main thread has been quiet (below a third of a core) for 1.5 s; prints when it
# was last busy and its CPU ticks then.
settle() {
  local a b last lastTicks quiet=0
  last=$(now); a=$(ticks); lastTicks=$a
  while [ $quiet -lt 15 ]; do
    sleep 0.1; b=$(ticks)
    if [ $((b - a)) -ge 3 ]; then last=$(now); lastTicks=$b; quiet=0; else quiet=$((quiet + 1)); fi
    a=$b
  done
  echo "$last $lastTicks"
}
# A drag in `motions` steps, as fast as xdotool goes.
drag() {  # fromX fromY toX toY
  local args=(mousemove "$1" "$2" mousedown 1) i
  for ((i = 1; i <= motions; i++)); do
    args+=(mousemove $(($1 + ($3 - $1) * i / motions)) $(($2 + ($4 - $2) * i / motions)))
  done
  xdotool "${args[@]}" mouseup 1
}

sleep 1
settle > /dev/null  # opened and settled
a=$(ticks); sleep 2; idle=$((($(ticks) - a) / 2))  # ticks per second when idle
t0=$(now); c0=$(ticks)
drag 1494 854 1254 717  # the corner of 1500 x 860, towards scale 1.05
read -r t1 c1 < <(settle)
awk -v c="$((c1 - c0))" -v i="$idle" -v t="$tck" -v w0="$t0" -v w1="$t1" -v m="$motions" 'BEGIN {
  busy = (c - i * (w1 - w0)) / t; if (busy < 0) busy = 0
  printf "%d quick resize motions: main thread busy until %.2f s after the press, %.2f s of CPU above idle (idle %d ticks/s)\n", m, w1 - w0, busy, i }'

#!/usr/bin/env bash
# editor_cpu.sh BUILD_DIR [SECONDS]: CPU share of an open editor window, measured
# under a private virtual X server. Two cases: the editor open and idle, and the
# editor with its display panel open showing a moving spectrum (a file fed
# through the plug-in in real time). Reports, as a share of one core, the host's
# UI thread (the editor's drawing and copying), the whole host process (with
# the audio feed) and the X server (which receives the copied pixels).
set -euo pipefail
build=${1:?usage: editor_cpu.sh BUILD_DIR [SECONDS]}
secs=${2:-5}
host=$build/tools/host/vexlo-host
bundle=$build/VEXLO-EQ.vst3
work=$(mktemp -d)
trap 'kill $xpid 2>/dev/null || true; rm -rf "$work"' EXIT
tck=$(getconf CLK_TCK)

. "$(dirname "$0")/private_x.sh"
start_private_x "$work/fd"
"$host" make-demo "$work/in.wav" > /dev/null

# utime + stime in clock ticks of /proc/PID/stat or /proc/PID/task/TID/stat
ticks() { awk '{ print $14 + $15 }' "$1" 2>/dev/null || echo 0; }
share() { awk -v a="$1" -v b="$2" -v t="$tck" -v s="$secs" 'BEGIN { printf "%.2f%%", 100 * (b - a) / t / s }'; }

measure() {  # name display(0|1) feed(0|1)
  local home=$work/home-$1
  mkdir -p "$home/Library/Application Support/ZEMBRAKT/VEXLO-EQ"
  printf 'scale 1\ndisplay %s\nlabels 1\n' "$2" > "$home/Library/Application Support/ZEMBRAKT/VEXLO-EQ/ui.txt"
  local args=(editor "$bundle" --seconds $((secs + 3)))
  [ "$3" = 1 ] && args+=(--feed "$work/in.wav")
  HOME=$home "$host" "${args[@]}" > "$work/$1.log" &
  local pid=$!
  sleep 2  # opened and settled
  local u0 p0 x0 u1 p1 x1
  u0=$(ticks /proc/$pid/task/$pid/stat); p0=$(ticks /proc/$pid/stat); x0=$(ticks /proc/$xpid/stat)
  sleep "$secs"
  u1=$(ticks /proc/$pid/task/$pid/stat); p1=$(ticks /proc/$pid/stat); x1=$(ticks /proc/$xpid/stat)
  wait $pid
  printf '%-34s UI thread %8s   host process %8s   X server %8s\n' "$1" \
    "$(share "$u0" "$u1")" "$(share "$p0" "$p1")" "$(share "$x0" "$x1")"
}

echo "editor CPU over $secs s at scale 1 (share of one core)"
measure "idle (display closed)" 0 0
measure "idle (display open, no audio)" 1 0
measure "moving spectrum (display open, audio)" 1 1

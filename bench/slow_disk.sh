#!/usr/bin/env bash
# slow_disk.sh BUILD_DIR [SYNC_MS]: the real editor on a disk whose every sync takes SYNC_MS
# milliseconds (400 by default), against the same run on a fast disk. vexlo-host opens the editor
# with its display panel open and a file playing through it, on a private virtual X server; 8 s
# after it starts, xdotool drags the corner resizer from scale 1 to 1.25 in 40 motions. Reports,
# for each disk: the frames drawn, the scale ui.txt holds at the end, and the syncs made on the
# host's main thread and on other threads (bench/slow_sync.c counts them).
set -euo pipefail
build=${1:?usage: slow_disk.sh BUILD_DIR [SYNC_MS]}
slow=${2:-400}
host=$build/tools/host/vexlo-host
bundle=$build/VEXLO-EQ.vst3
shim=$build/bench/libvexlo_slow_sync.so
[ -f "$shim" ] || { echo "slow_disk.sh: $shim is not built (cmake --build $build --target vexlo_slow_sync)" >&2; exit 2; }
command -v xdotool > /dev/null || { echo "slow_disk.sh: needs xdotool (apt-get install xdotool)" >&2; exit 2; }
work=$(mktemp -d)
trap 'kill $hpid $xpid 2>/dev/null || true; rm -rf "$work"' EXIT
hpid=

. "$(dirname "$0")/private_x.sh"
start_private_x "$work/fd"
"$host" make-demo "$work/in.wav" > /dev/null

# A drag in 40 steps, as a hand's: a motion every 15 ms.
drag() {  # fromX fromY toX toY
  local args=(mousemove "$1" "$2" mousedown 1) i
  for ((i = 1; i <= 40; i++)); do
    args+=(sleep 0.015 mousemove $(($1 + ($3 - $1) * i / 40)) $(($2 + ($4 - $2) * i / 40)))
  done
  xdotool "${args[@]}" sleep 0.1 mouseup 1
}

run() {  # label sync_ms
  export HOME=$work/home-$1
  local settings="$HOME/Library/Application Support/ZEMBRAKT/VEXLO-EQ"
  mkdir -p "$settings"
  printf 'scale 1\ndisplay 1\nlabels 1\n' > "$settings/ui.txt"
  rm -f "$work/syncs-$1"
  LD_PRELOAD=$shim VEXLO_SLOW_SYNC_MS=$2 VEXLO_SYNC_LOG=$work/syncs-$1 \
    "$host" editor "$bundle" --feed "$work/in.wav" --seconds 20 > "$work/host-$1.log" 2>&1 &
  hpid=$!
  sleep 8
  drag 1194 682 1494 854  # the corner of 1200 x 688, towards scale 1.25
  wait $hpid || true
  hpid=
  local frames main other scale
  frames=$(sed -n 's/^frames drawn: \([0-9]*\).*/\1/p' "$work/host-$1.log")
  main=$(grep -c '^main$' "$work/syncs-$1" 2> /dev/null || true)
  other=$(grep -c '^other$' "$work/syncs-$1" 2> /dev/null || true)
  scale=$(sed -n 's/^scale //p' "$settings/ui.txt")
  printf '%-5s disk (syncs %4d ms): %5s frames drawn, ui.txt scale %-5s syncs: %s on the main thread, %s on others\n' \
    "$1" "$2" "${frames:-?}" "${scale:-?}" "${main:-0}" "${other:-0}"
}

run fast 0
run slow "$slow"

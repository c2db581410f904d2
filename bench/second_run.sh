#!/usr/bin/env bash
# bench/second_run.sh [TREE] [RUNS]: wall time of ./run.sh in TREE (this
# checkout by default) when nothing has changed, against `true` started the
# same way, and against the demo job alone (vexlo-host make-demo + process).
# One warm-up run first; the median of RUNS (11) is printed. Nothing is judged.
set -euo pipefail
tree=$(cd "${1:-$(dirname "$0")/..}" && pwd)
runs=${2:-11}
"$tree/run.sh" > /dev/null
median() {
  local times=() t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s.%N)
    "$@" > /dev/null
    t1=$(date +%s.%N)
    times+=("$(echo "$t1 - $t0" | bc)")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p"
}
host=$tree/build/release/tools/host/vexlo-host
demo() {
  "$host" make-demo "$tree/build/demo/demo-in.wav" &&
    "$host" process "$tree/build/release/VEXLO-EQ.vst3" "$tree/build/demo/demo-in.wav" "$tree/build/demo/demo-out.wav" \
      --preset "Golden Lacquer"
}
t_true=$(median /usr/bin/true)
t_demo=$(median demo)
t_run=$(median "$tree/run.sh")
echo "true: ${t_true} s   demo job alone: ${t_demo} s   ./run.sh again: ${t_run} s"
echo "./run.sh beyond the demo job: $(echo "$t_run - $t_demo" | bc) s; ratio ./run.sh / true: $(echo "scale=1; $t_run / $t_true" | bc)"

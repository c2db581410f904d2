#!/usr/bin/env bash
# ./run.sh [--all]                        process a generated demo file
# ./run.sh [--all] IN OUT [--preset NAME|INDEX] [further vexlo-host options]
# Installs what is missing, builds the bundle and vexlo-host in the release
# tree (with --all also vexlo-panelshot and the benchmarks) and runs audio
# through the built bundle. IN and OUT are taken from the folder the command
# is run in. JOBS=N limits the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
"$top/scripts/install-deps.sh"
targets="vexlo_bundle vexlo-host"
if [ "${1:-}" = "--all" ]; then
  targets="$targets vexlo-panelshot engine_bench display_bench"
  shift
fi
# The demo build talks to no report server: 127.0.0.1:9 refuses at once, so
# nothing leaves this machine. A product build sets VEXLO_REPORT_HOST itself.
# Only what the main job needs is built; ./test.sh builds everything.
BUILD_TARGETS=$targets "$top/scripts/build.sh" "$top/build/release" -DVEXLO_REPORT_HOST=127.0.0.1:9
host=$top/build/release/tools/host/vexlo-host
bundle=$top/build/release/VEXLO-EQ.vst3

if [ $# -eq 0 ]; then
  mkdir -p "$top/build/demo"
  "$host" make-demo "$top/build/demo/demo-in.wav"
  "$host" process "$bundle" "$top/build/demo/demo-in.wav" "$top/build/demo/demo-out.wav" --preset "Golden Lacquer"
elif [ "$1" = "--help" ] || [ "$1" = "-h" ]; then
  "$host" --help
elif [ $# -ge 2 ]; then
  in=$1 out=$2; shift 2
  "$host" process "$bundle" "$in" "$out" "$@"
else
  echo "usage: ./run.sh [--all] [IN OUT [--preset NAME|INDEX] [--param ID=VALUE]... [--block N] [--float]]" >&2
  exit 2
fi

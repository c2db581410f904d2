#!/usr/bin/env bash
# ./run.sh [--all]                        process a generated demo file
# ./run.sh [--all] IN OUT [--preset NAME|INDEX] [further vexlo-host options]
# Installs what is missing, builds the bundle and vexlo-host in the release
# tree (with --all also vexlo-panelshot and the benchmarks) and runs audio
# through the built bundle. IN and OUT are taken from the folder the command
# is run in. JOBS=N limits the build's parallel jobs.
set -euo pipefail
top=$(cd "$(dirname "$0")" && pwd)
host=$top/build/release/tools/host/vexlo-host
bundle=$top/build/release/VEXLO-EQ.vst3

usage() {
  echo "usage: ./run.sh [--all]                  builds, makes a demo input and processes it"
  echo "       ./run.sh [--all] IN OUT [--preset NAME|INDEX] [--load-preset NAME] [--param ID=VALUE]..."
  echo "                [--save-preset NAME] [--block N] [--float]"
  echo "                                         builds and processes IN into OUT"
  echo "       ./run.sh --help"
  echo "--all also builds vexlo-panelshot and the benchmarks; JOBS=N limits the build's parallel jobs."
}

# The arguments are judged before anything is installed or built.
all=0
if [ "${1:-}" = "--all" ]; then
  all=1
  shift
fi
if [ "${1:-}" = "--help" ] || [ "${1:-}" = "-h" ]; then
  usage
  if [ -x "$host" ]; then
    echo
    echo "IN OUT and the options go to vexlo-host process:"
    "$host" --help
  else
    echo "The options after IN OUT are vexlo-host's; once ./run.sh has built it, ./run.sh --help lists them all."
  fi
  exit 0
fi
if [ $# -eq 1 ]; then
  echo "./run.sh: IN and OUT go together: give both, or neither for the demo" >&2
  usage >&2
  exit 2
fi
. "$top/scripts/jobs.sh"

"$top/scripts/install-deps.sh"
targets="vexlo_bundle vexlo-host"
[ $all -eq 0 ] || targets="$targets vexlo-panelshot vexlo_benchmarks"
# The demo build talks to no report server: 127.0.0.1:9 refuses at once, so
# nothing leaves this machine. A product build sets VEXLO_REPORT_HOST itself.
# Only what the main job needs is built; ./test.sh builds everything.
BUILD_TARGETS=$targets "$top/scripts/build.sh" "$top/build/release" -DVEXLO_REPORT_HOST=127.0.0.1:9

if [ $# -eq 0 ]; then
  mkdir -p "$top/build/demo"
  "$host" make-demo "$top/build/demo/demo-in.wav"
  "$host" process "$bundle" "$top/build/demo/demo-in.wav" "$top/build/demo/demo-out.wav" --preset "Golden Lacquer"
else
  in=$1 out=$2; shift 2
  "$host" process "$bundle" "$in" "$out" "$@"
fi

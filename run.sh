#!/usr/bin/env bash
# ./run.sh                          process a generated demo file
# ./run.sh IN.wav OUT.wav [--preset NAME|INDEX] [further vexlo-host options]
# Installs what is missing, builds the release tree and runs audio through the
# built bundle in vexlo-host.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh
# The demo build talks to no report server: 127.0.0.1:9 refuses at once, so
# nothing leaves this machine. A product build sets VEXLO_REPORT_HOST itself.
./scripts/build.sh build/release -DVEXLO_REPORT_HOST=127.0.0.1:9 >/dev/null
host=build/release/tools/host/vexlo-host
bundle=build/release/VEXLO-EQ.vst3

if [ $# -eq 0 ]; then
  mkdir -p build/demo
  "$host" make-demo build/demo/demo-in.wav
  "$host" process "$bundle" build/demo/demo-in.wav build/demo/demo-out.wav --preset "Golden Lacquer"
elif [ $# -ge 2 ]; then
  in=$1 out=$2; shift 2
  "$host" process "$bundle" "$in" "$out" "$@"
else
  echo "usage: ./run.sh [IN.wav OUT.wav [--preset NAME|INDEX] [--param ID=VALUE] [--block N]]" >&2
  exit 2
fi

#!/usr/bin/env bash
# bundle_alone.sh SOURCE FULL_BUNDLE TREE [cmake options...]
# Configures TREE afresh, builds only vexlo_bundle in it and compares the
# names in its resources with FULL_BUNDLE's. TREE is removed when they match
# and kept, with its logs, when they do not.
set -euo pipefail
src=$1 full=$2 tree=$3
shift 3
rm -rf "$tree"
mkdir -p "$tree"
log=$tree/../bundle_alone.log
# At most two jobs, the share CTest keeps for this test, and fewer when told.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
[ "$jobs" -le 2 ] || jobs=2
if ! cmake -S "$src" -B "$tree" "$@" > "$log" 2>&1 ||
   ! cmake --build "$tree" --parallel "$jobs" --target vexlo_bundle >> "$log" 2>&1; then
  tail -n 40 "$log"
  exit 1
fi
list() { (cd "$1/Contents/Resources" && find . -type f | sort); }
bundle=$tree/VEXLO-EQ.vst3
if ! diff <(list "$full") <(list "$bundle") > "$tree/../bundle_alone.diff"; then
  echo "the bundle built alone differs from the full build's ('<' only in the full build, '>' only alone):"
  cat "$tree/../bundle_alone.diff"
  exit 1
fi
[ -s "$bundle/Contents/$(uname -m)-linux/VEXLO-EQ.so" ] || { echo "no module in $bundle"; exit 1; }
empty=$(find "$bundle/Contents/Resources" -type f -empty)
[ -z "$empty" ] || { echo "empty resources: $empty"; exit 1; }
echo "bundle built alone: $(list "$bundle" | wc -l) resources, as in the full build"
rm -rf "$tree"

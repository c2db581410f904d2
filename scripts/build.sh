#!/usr/bin/env bash
# build.sh DIR [cmake options...]: configures DIR when it needs it and builds it.
# BUILD_TARGETS (blank-separated) limits the build to those targets.
# JOBS (or CMAKE_BUILD_PARALLEL_LEVEL) limits the parallel jobs; all cores by default.
#
# A tree configured with the same options is not configured again: the build
# itself re-runs CMake when a CMakeLists.txt changed. A new tree uses Ninja when
# it is installed and ccache when it is; a tree keeps the generator it was made
# with. Progress goes to stderr; a build with nothing to do prints nothing.
set -euo pipefail
dir=$1; shift
top=$(cd "$(dirname "$0")/.." && pwd)
# A wrong JOBS is refused whether or not there is anything to build.
. "$top/scripts/jobs.sh"
mkdir -p "$dir"

options_stamp=$dir/.configured-with
options=$(printf '%s\n' "$@")
if [ ! -f "$dir/CMakeCache.txt" ] || { [ ! -f "$dir/build.ninja" ] && [ ! -f "$dir/Makefile" ]; } ||
   [ "$(cat "$options_stamp" 2> /dev/null)" != "$options" ]; then
  fresh=()
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    command -v ninja > /dev/null && fresh+=(-G Ninja)
    command -v ccache > /dev/null && fresh+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  echo "configuring $dir (log: $dir/configure.log)" >&2
  rm -f "$options_stamp"
  cmake -S "$top" -B "$dir" ${fresh[@]+"${fresh[@]}"} -DCMAKE_BUILD_TYPE=Release "$@" > "$dir/configure.log" 2>&1 ||
    { cat "$dir/configure.log" >&2; exit 1; }
  printf '%s' "$options" > "$options_stamp"
fi

# A dry run costs one look at the tree; only a build with work shows anything.
if [ -f "$dir/build.ninja" ]; then
  dry=$(ninja -C "$dir" -n ${BUILD_TARGETS:-} 2>&1 || true)
  [[ $dry == *$'\n'"ninja: no work to do."* ]] && exit 0
fi
targets=()
for t in ${BUILD_TARGETS:-}; do targets+=(--target "$t"); done
if [ -f "$dir/build.ninja" ]; then
  echo "building in $dir with $jobs jobs" >&2
  cmake --build "$dir" --parallel "$jobs" ${targets[@]+"${targets[@]}"} >&2
  # Files that rules no longer make (a renamed or removed bundle resource)
  # would stay in the tree and in the bundle: Ninja's log names them.
  ninja -C "$dir" -t cleandead > /dev/null 2>&1 || true
else
  command -v ninja > /dev/null &&
    echo "$dir was made with Make, which takes seconds even with nothing to build; remove it once" \
         "(rm -rf $dir) and the next build makes it anew with Ninja" >&2
  # A tree made with Makefiles: the lines of work, without the per-target roll call.
  cmake --build "$dir" --parallel "$jobs" ${targets[@]+"${targets[@]}"} -- --no-print-directory 2>&1 |
    { grep -v -e '^\[ *[0-9]*%\] Built target ' -e '^Consolidate compiler generated dependencies' >&2 || true; }
fi

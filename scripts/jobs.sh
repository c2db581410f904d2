# Sourced by test.sh and build.sh: sets `jobs`, how many jobs builds and test
# runs may run at once: JOBS, else CMAKE_BUILD_PARALLEL_LEVEL, else the
# number of cores.
jobs=${JOBS:-${CMAKE_BUILD_PARALLEL_LEVEL:-}}
[ -n "$jobs" ] || jobs=$(nproc 2> /dev/null || echo 2)
if ! [[ $jobs =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a whole number from 1 up, not \"$jobs\"" >&2
  exit 2
fi

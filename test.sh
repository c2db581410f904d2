#!/usr/bin/env bash
# Installs what is missing, then builds and tests three trees, one phase each:
#   1/3 build/test  every test
#   2/3 build/tsan  the concurrency tests under ThreadSanitizer
#   3/3 build/asan  the editor, window and view tests, the module's unload and
#                   the service's exit under AddressSanitizer and UndefinedBehaviorSanitizer
# Each phase says when it starts. A failed phase does not stop the later ones:
# the trees do not depend on each other, and a run this long should report all
# it can. One summary at the end gives each phase's tests and time; the exit
# status is 1 when any phase failed.
# JOBS=N limits the builds' and the tests' parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/jobs.sh
./scripts/install-deps.sh
mkdir -p build
# Builds that tests start themselves keep to the same limit.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

build_1() { ./scripts/build.sh build/test -DVEXLO_REPORT_HOST=127.0.0.1:9; }
test_1() { ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 300; }

build_2() {
  BUILD_TARGETS=vexlo_concurrency_tests ./scripts/build.sh build/tsan -DVEXLO_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
}
test_2() {
  TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
    ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600 -L concurrency
}

# The labels are those of VEXLO_SANITIZED_LABELS in cmake/VexloHelpers.cmake.
build_3() {
  BUILD_TARGETS=vexlo_sanitized_tests ./scripts/build.sh build/asan -DVEXLO_SANITIZE=address,undefined,float-cast-overflow \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_REPORT_HOST=127.0.0.1:9
}
test_3() { ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600 -L '^ui$|igraphics|vst3|editor|unload|exit'; }

minutes() { printf '%dm %02ds' $(($1 / 60)) $(($1 % 60)); }

summary=()
failed=()
phase() {  # N TREE WHAT
  local n=$1 tree=$2 what=$3 t0=$SECONDS result rc=0 counts
  echo "== $n/3 $tree: $what (started after $(minutes $SECONDS))"
  if ! "build_$n"; then
    result="build failed"
    rc=1
  else
    (cd "$tree" && "test_$n") | tee "$logs/$n" || rc=$?
    counts=$(grep -Eo '[0-9]+ tests failed out of [0-9]+' "$logs/$n" | tail -1 || true)
    if [ -z "$counts" ]; then
      result="no test results (ctest exit status $rc)"
      [ "$rc" -ne 0 ] || rc=1
    else
      local bad=${counts%% *} all=${counts##* }
      result="$((all - bad)) of $all tests passed"
      [ "$bad" -eq 0 ] || result+=", $bad failed"
      # ctest failing with every test passed: a timeout of its own or a broken tree.
      [ "$rc" -eq 0 ] || [ "$bad" -ne 0 ] || result+=" (ctest exit status $rc)"
    fi
  fi
  summary+=("$(printf '  %s/3 %-10s %-58s %s' "$n" "$tree" "$result" "$(minutes $((SECONDS - t0)))")")
  # The names ctest gave under "The following tests FAILED:".
  if [ "$rc" -ne 0 ]; then
    failed+=("$tree")
    [ -f "$logs/$n" ] && while IFS= read -r line; do summary+=("        $line"); done < <(
      sed -n '/^The following tests FAILED:/,/^[^[:space:]]/{/^[[:space:]]/p}' "$logs/$n" | sed 's/^[[:space:]]*//')
  fi
  return 0
}

phase 1 build/test "builds everything and runs every test"
phase 2 build/tsan "builds the concurrency tests with ThreadSanitizer and runs them"
phase 3 build/asan "builds the editor, window, view, unload and exit tests with AddressSanitizer and UBSan and runs them"

echo
echo "test.sh summary (each phase ran whatever the ones before it gave):"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -eq 0 ]; then
  echo "test.sh: all 3 phases passed in $(minutes $SECONDS)"
else
  names=$(printf ', %s' "${failed[@]}")
  echo "test.sh: FAILED: ${#failed[@]} of 3 phases (${names:2}), after $(minutes $SECONDS)"
  exit 1
fi

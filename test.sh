#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest.
# A second tree built with ThreadSanitizer runs the concurrency tests.
# JOBS=N limits the builds' and the tests' parallel jobs (all cores by default).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/jobs.sh
./scripts/install-deps.sh
mkdir -p build
# Builds that tests start themselves keep to the same limit.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs

./scripts/build.sh build/test -DVEXLO_REPORT_HOST=127.0.0.1:9
(cd build/test && ctest --output-on-failure -j "$jobs" --timeout 300)

BUILD_TARGETS=vexlo_concurrency_tests ./scripts/build.sh build/tsan -DVEXLO_SANITIZE=thread -DCMAKE_BUILD_TYPE=RelWithDebInfo
(cd build/tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ctest --output-on-failure -j "$jobs" --timeout 600 -L concurrency)

# A third tree with AddressSanitizer and UndefinedBehaviorSanitizer runs the
# editor, window and view tests and the module's unload: the labels of
# VEXLO_SANITIZED_LABELS in cmake/VexloHelpers.cmake.
BUILD_TARGETS=vexlo_sanitized_tests ./scripts/build.sh build/asan -DVEXLO_SANITIZE=address,undefined,float-cast-overflow \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_REPORT_HOST=127.0.0.1:9
(cd build/asan && ctest --output-on-failure -j "$jobs" --timeout 600 -L '^ui$|igraphics|vst3|editor|unload')

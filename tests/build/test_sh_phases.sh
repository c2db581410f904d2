#!/usr/bin/env bash
# test_sh_phases.sh SOURCE_DIR: runs the real test.sh with its builds and ctest
# stood in for, and checks what it says and how it exits when all passes, when
# tests fail in the middle tree and when the first tree does not build.
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/tree/scripts" "$work/bin"
cp "$src/test.sh" "$work/tree/"
cp "$src/scripts/jobs.sh" "$work/tree/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/tree/scripts/install-deps.sh"
# The stand-in build makes the tree and fails for the one named in FAIL_BUILD.
cat > "$work/tree/scripts/build.sh" <<'EOF'
#!/bin/sh
mkdir -p "$1"
[ "$(basename "$1")" != "$FAIL_BUILD" ]
EOF
# The stand-in ctest prints ctest's closing lines; two tests fail in the tree named in FAIL_TESTS.
cat > "$work/bin/ctest" <<'EOF'
#!/bin/sh
echo "ran in $(basename "$PWD")" >> "$RAN"
if [ "$(basename "$PWD")" = "$FAIL_TESTS" ]; then
  printf '90%% tests passed, 2 tests failed out of 20\n\nThe following tests FAILED:\n'
  printf '\t  3 - engine.one (Failed)\n\t 17 - engine.two (Timeout)\nErrors while running CTest\n'
  exit 8
fi
printf '100%% tests passed, 0 tests failed out of 20\n'
EOF
chmod +x "$work/tree/test.sh" "$work/tree/scripts/"*.sh "$work/bin/ctest"

fails=0
check() {  # NAME FAIL_BUILD FAIL_TESTS WANT_STATUS WANT_RAN PATTERN...
  local name=$1 status=0 bad=0
  export FAIL_BUILD=$2 FAIL_TESTS=$3 RAN=$work/ran-$1
  : > "$RAN"
  PATH=$work/bin:$PATH JOBS=2 "$work/tree/test.sh" > "$work/out-$name" 2>&1 || status=$?
  shift 3
  if [ "$status" != "$1" ]; then
    echo "$name: exit status $status, wanted $1"; bad=1
  fi
  if [ "$(tr '\n' ' ' < "$RAN")" != "$2" ]; then
    echo "$name: ctest ran in: $(tr '\n' ' ' < "$RAN"), wanted: $2"; bad=1
  fi
  shift 2
  # Each pattern on a line after the one the pattern before it matched.
  local at=0 line
  for pattern in "$@"; do
    line=$(tail -n +$((at + 1)) "$work/out-$name" | grep -n -E -m1 -- "$pattern" | cut -d: -f1 || true)
    if [ -z "$line" ]; then
      echo "$name: no line matching \"$pattern\" after line $at"; bad=1; break
    fi
    at=$((at + line))
  done
  [ "$bad" -eq 0 ] || { fails=1; echo "--- output of $name:"; cat "$work/out-$name"; }
}

check passing "" "" 0 "ran in test ran in tsan ran in asan " \
  '^== 1/3 build/test: ' '100% tests passed' '^== 2/3 build/tsan: ' '^== 3/3 build/asan: ' \
  '^  1/3 build/test +20 of 20 tests passed +[0-9]+m [0-9]{2}s$' '^  2/3 build/tsan +20 of 20 tests passed' \
  '^  3/3 build/asan +20 of 20 tests passed' '^test.sh: all 3 phases passed in [0-9]+m [0-9]{2}s$'

check tests_fail "" tsan 1 "ran in test ran in tsan ran in asan " \
  '^== 2/3 build/tsan: ' '^== 3/3 build/asan: ' \
  '^  2/3 build/tsan +18 of 20 tests passed, 2 failed ' '^ +3 - engine.one \(Failed\)$' \
  '^ +17 - engine.two \(Timeout\)$' '^  3/3 build/asan +20 of 20 tests passed' \
  '^test.sh: FAILED: 1 of 3 phases \(build/tsan\)'

check build_fails test "" 1 "ran in tsan ran in asan " \
  '^== 1/3 build/test: ' '^== 2/3 build/tsan: ' '^== 3/3 build/asan: ' \
  '^  1/3 build/test +build failed ' '^  2/3 build/tsan +20 of 20 tests passed' \
  '^test.sh: FAILED: 1 of 3 phases \(build/test\)'

[ "$fails" -eq 0 ] && echo "test-sh-phases-ok"

#!/usr/bin/env bash
# The summary that ends scripts/test.sh: what each stage ran and how it
# went, read from outputs in the forms the stages print; a failing stage
# ending the run with its status and the summary naming it, a stage whose
# output shows failed tests failing whatever its exit status, and skipped
# stages counted and named in the last line.
# Usage: tests/scripts/stages_test.sh scripts/stages.sh
set -euo pipefail
stages=$1
source "$stages"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME OUTPUT VERDICT LINE: stage_verdict reads OUTPUT as VERDICT
# (ran, failed or skipped) and LINE, which stage_counts gives alone.
expect() {
  printf '%b' "$2" > "$work/log"
  local got counts
  got=$(stage_verdict "$work/log")
  counts=$(stage_counts "$work/log")
  if [ "$got" != "$3 $4" ] || [ "$counts" != "$4" ]; then
    echo "FAILED: $1: got '$got' and '$counts', expected '$3 $4'"
    failures=$((failures + 1))
  fi
}

ctest_passed='100% tests passed, 0 tests failed out of 104\n\nThe following tests did not run:\n\t 12 - vectors.a (Skipped)\n\t 13 - vectors.b (Skipped)\n\nTotal Test time (real) =  10.30 sec\n'
expect "ctest, skips listed" "$ctest_passed" ran "ctest: 102 passed, 0 failed, 2 skipped"
expect "ctest, failures listed" '96% tests passed, 4 tests failed out of 104\n\nThe following tests FAILED:\n\t  3 - jvm.SoakTest (Failed)\n\t  9 - vorn.x (Failed)\nErrors while running CTest\n' \
  failed "ctest: 100 passed, 4 failed, 0 skipped"
expect "ctest, one test" '100% tests passed, 0 tests failed out of 1\n' ran "ctest: 1 passed, 0 failed, 0 skipped"
expect "two ctest runs" "== under address\n$ctest_passed== under thread\n$ctest_passed" \
  ran "ctest (2 runs): 204 passed, 0 failed, 4 skipped"
expect "programs of the bionic stage" 'bionic: running x86_64\nx86_64 vorn_tests: 97 passed, 0 failed, 0 skipped\n  arm64-v8a vorn_jni_driver: skipped the seccomp cases\narm64-v8a vorn_jni_driver: 152 passed, 1 failed, 3 skipped\n' \
  failed "2 programs: 249 passed, 1 failed, 3 skipped"
expect "the archive's checks" '  aar: keep rules: ProGuard shrank\n  aar: archive checks: 11 passed, 0 failed\n' \
  ran "archive checks: 11 passed, 0 failed, 0 skipped"
expect "a stage skipped" 'bionic: skipped: not root (the chroot and its /proc mount need root)\n' \
  skipped "skipped: not root (the chroot and its /proc mount need root)"
expect "one ABI skipped" 'x86_64 vorn_tests: 97 passed, 0 failed, 0 skipped\nbionic: arm64-v8a skipped: no qemu-aarch64-static\n' \
  ran "x86_64 vorn_tests: 97 passed, 0 failed, 0 skipped; arm64-v8a skipped: no qemu-aarch64-static"
expect "fuzz targets" 'fuzz_transport: #357373\tDONE   cov: 1549 ft: 8552\n  stat::number_of_executed_units: 357373\nfuzz_session_ops FAILED:\n==1==ERROR: AddressSanitizer\n' \
  failed "fuzz targets: 1 passed, 1 failed"
expect "no counts" 'configured\nbuilt\n' ran "ran, with no counts in its output"

expect "every ABI skipped on bionic" 'bionic: arm64-v8a skipped: no qemu-aarch64-static\nbionic: skipped: ran no program (every ABI above was skipped)\n' \
  skipped "arm64-v8a skipped: no qemu-aarch64-static; skipped: ran no program (every ABI above was skipped)"

# What the stages of the runs below can call, beside plain commands.
interrupted() { echo "100% tests passed, 0 tests failed out of 3"; (exit 3); echo "after the failure"; }
shows_failures_exits_0() { echo "x86_64 vorn_tests: 5 passed, 2 failed, 0 skipped"; }
skips() { echo "$1: skipped: no data for it here"; }

# run NAME STAGES...: runs a test.sh of the stages, each `NAME COMMAND...` as
# one word, into $out (the terminal), $summary (the summary's file) and
# $status.
run() {
  local name=$1 line
  shift
  rm -rf "$work/logs" "$work/summary.txt"
  { echo 'set -euo pipefail'
    echo "source '$stages'"
    echo "STAGE_LOGS='$work/logs'"
    echo "STAGE_SUMMARY='$work/summary.txt'"
    declare -f interrupted shows_failures_exits_0 skips
    for line in "$@"; do echo "stage $line"; done
    echo 'stages_passed'; } > "$work/run.sh"
  status=0
  bash "$work/run.sh" > "$work/out" 2>&1 || status=$?
  out=$(cat "$work/out")
  summary=$(cat "$work/summary.txt" 2>/dev/null || true)
  run_name=$name
}
# wrong WHY: the run just made is wrong, for WHY.
wrong() {
  echo "FAILED: $run_name: $1: exit status $status, output:"
  echo "$out"
  failures=$((failures + 1))
}
last_line() { tail -n 1 <<< "$out"; }

# A run whose second stage fails in its middle: the stage stops there, the
# run ends with that stage's status, and the summary, on the terminal and in
# its file, names it; the third stage never runs.
run "a failing stage" "first printf '%s\n' 'x86_64 vorn_tests: 2 passed, 0 failed'" "second interrupted" \
  "third echo 'third ran'"
if [ "$status" -ne 3 ] || grep -q "after the failure\|third ran" <<< "$out" ||
   ! last_line | grep -Eq '^test: stage second FAILED \(exit status 3\) after [0-9]+ s in all$' ||
   ! grep -q "^test: second .*FAILED, exit status 3: ctest: 3 passed" <<< "$summary" ||
   ! grep -q "^test: first .*x86_64 vorn_tests: 2 passed, 0 failed, 0 skipped" <<< "$summary"; then
  wrong "not ended by the stage with its status"
fi

# A stage that shows failed tests and exits 0 fails all the same.
run "failed tests, exit status 0" "first echo '100% tests passed, 0 tests failed out of 3'" \
  "second shows_failures_exits_0" "third echo 'third ran'"
if [ "$status" -ne 1 ] || grep -q "third ran" <<< "$out" ||
   ! last_line | grep -Eq '^test: stage second FAILED \(failed tests in its output, exit status 0\) after [0-9]+ s in all$' ||
   ! grep -q "^test: second .*FAILED, failed tests in its output, exit status 0: x86_64 vorn_tests: 5 passed, 2 failed" \
     <<< "$summary"; then
  wrong "not failed by its failed tests"
fi
run "ctest's failures, exit status 0" "first echo '96% tests passed, 4 tests failed out of 104'"
[ "$status" -eq 1 ] && last_line | grep -q '^test: stage first FAILED (failed tests in its output' ||
  wrong "not failed by its failed tests"

# Skipped stages are counted and named in the last line, which then does not
# say that every stage passed; a stage that skipped only a part of its work
# ran.
run "two stages skipped" "first echo '100% tests passed, 0 tests failed out of 3'" "android skips android" \
  "partly printf '%s\n' 'x86_64 vorn_tests: 2 passed, 0 failed' 'bionic: arm64-v8a skipped: no qemu'" "art skips art"
if [ "$status" -ne 0 ] || ! last_line | grep -Eq '^test: 2 stages passed, 2 skipped \(android, art\) in [0-9]+ s$' ||
   [ "$(tail -n 1 <<< "$summary")" != "$(last_line)" ]; then
  wrong "skipped stages not counted"
fi
run "one stage run, one skipped" "first echo '100% tests passed, 0 tests failed out of 3'" "art skips art"
[ "$status" -eq 0 ] && last_line | grep -Eq '^test: 1 stage passed, 1 skipped \(art\) in [0-9]+ s$' ||
  wrong "skipped stage not counted"
run "no stage skipped" "first echo '100% tests passed, 0 tests failed out of 3'" \
  "partly printf '%s\n' 'x86_64 vorn_tests: 2 passed, 0 failed' 'bionic: arm64-v8a skipped: no qemu'"
[ "$status" -eq 0 ] && last_line | grep -Eq '^test: every stage passed in [0-9]+ s$' ||
  wrong "not every stage passed"

[ "$failures" -eq 0 ] || exit 1
echo "stages: every case passed"

#!/usr/bin/env bash
# The summary that ends scripts/test.sh: what each stage ran, read from
# outputs in the forms the stages print, and a failing stage ending the run
# with its status and the summary naming it.
# Usage: tests/scripts/stages_test.sh scripts/stages.sh
set -euo pipefail
source "$1"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# expect NAME OUTPUT LINE: stage_counts reads OUTPUT as LINE.
expect() {
  printf '%b' "$2" > "$work/log"
  local got
  got=$(stage_counts "$work/log")
  if [ "$got" != "$3" ]; then
    echo "FAILED: $1: got '$got', expected '$3'"
    failures=$((failures + 1))
  fi
}

ctest_passed='100% tests passed, 0 tests failed out of 104\n\nThe following tests did not run:\n\t 12 - vectors.a (Skipped)\n\t 13 - vectors.b (Skipped)\n\nTotal Test time (real) =  10.30 sec\n'
expect "ctest, skips listed" "$ctest_passed" "ctest: 102 passed, 0 failed, 2 skipped"
expect "ctest, failures listed" '96% tests passed, 4 tests failed out of 104\n\nThe following tests FAILED:\n\t  3 - jvm.SoakTest (Failed)\n\t  9 - vorn.x (Failed)\nErrors while running CTest\n' \
  "ctest: 100 passed, 4 failed, 0 skipped"
expect "ctest, one test" '100% tests passed, 0 tests failed out of 1\n' "ctest: 1 passed, 0 failed, 0 skipped"
expect "two ctest runs" "== under address\n$ctest_passed== under thread\n$ctest_passed" \
  "ctest (2 runs): 204 passed, 0 failed, 4 skipped"
expect "programs of the bionic stage" 'bionic: running x86_64\nx86_64 vorn_tests: 97 passed, 0 failed, 0 skipped\n  arm64-v8a vorn_jni_driver: skipped the seccomp cases\narm64-v8a vorn_jni_driver: 152 passed, 1 failed, 3 skipped\n' \
  "2 programs: 249 passed, 1 failed, 3 skipped"
expect "the archive's checks" '  aar: keep rules: ProGuard shrank\n  aar: archive checks: 11 passed, 0 failed\n' \
  "archive checks: 11 passed, 0 failed, 0 skipped"
expect "a stage skipped" 'bionic: skipped: not root (the chroot and its /proc mount need root)\n' \
  "skipped: not root (the chroot and its /proc mount need root)"
expect "one ABI skipped" 'x86_64 vorn_tests: 97 passed, 0 failed, 0 skipped\nbionic: arm64-v8a skipped: no qemu-aarch64-static\n' \
  "x86_64 vorn_tests: 97 passed, 0 failed, 0 skipped; arm64-v8a skipped: no qemu-aarch64-static"
expect "fuzz targets" 'fuzz_transport: #357373\tDONE   cov: 1549 ft: 8552\n  stat::number_of_executed_units: 357373\nfuzz_session_ops FAILED:\n==1==ERROR: AddressSanitizer\n' \
  "fuzz targets: 1 passed, 1 failed"
expect "no counts" 'configured\nbuilt\n' "ran, with no counts in its output"

# A run whose second stage fails in its middle: the stage stops there, the
# run ends with that stage's status, and the summary, on the terminal and in
# its file, names it; the third stage never runs.
cat > "$work/run.sh" <<RUN
set -euo pipefail
source "$1"
STAGE_LOGS="$work/logs"
STAGE_SUMMARY="$work/summary.txt"
second() { echo "100% tests passed, 0 tests failed out of 3"; (exit 3); echo "after the failure"; }
stage first printf '%s\n' "x86_64 vorn_tests: 2 passed, 0 failed"
stage second second
stage third echo "third ran"
stages_passed
RUN
status=0
bash "$work/run.sh" > "$work/out" 2>&1 || status=$?
summary=$(cat "$work/summary.txt" 2>/dev/null || true)
if [ "$status" -ne 3 ] || grep -q "after the failure\|third ran" "$work/out" ||
   ! tail -n 1 "$work/out" | grep -Eq '^test: stage second FAILED \(exit status 3\) after [0-9]+ s in all$' ||
   ! grep -q "^test: second .*FAILED, exit status 3: ctest: 3 passed" <<< "$summary" ||
   ! grep -q "^test: first .*x86_64 vorn_tests: 2 passed, 0 failed, 0 skipped" <<< "$summary"; then
  echo "FAILED: a failing stage: exit status $status, output:"
  cat "$work/out"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] || exit 1
echo "stages: every case passed"

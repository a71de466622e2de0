# The stages of scripts/test.sh and the summary that ends it; sourced, not
# run. A stage is one line, `stage NAME COMMAND...`. Each stage's output goes
# to the terminal and to STAGE_LOGS/NAME.log, and what it ran is read from
# that output, in the forms the stages print: CTest's "N% tests passed, N
# tests failed out of N" with its "(Skipped)" list, the plain "NAME: N
# passed, N failed[, N skipped]" of the bionic programs, the ART runs and
# the archive's checks, libFuzzer's DONE line of each fuzz target, and a
# script's "NAME: skipped: why". A stage fails when it exits non-zero or
# when its output shows a failed test, whatever its exit status; it is
# skipped when its output shows skips and nothing run. The summary goes to
# the terminal and to STAGE_SUMMARY; its last line calls the run passed
# only when no stage was skipped.

stages_started=$SECONDS
stage_lines=()
stages_skipped=()

# stage_counts LOG prints what the stage whose output is LOG ran.
stage_counts() {
  stage_verdict "$1" | cut -d ' ' -f 2-
}

# stage_verdict LOG prints what the stage whose output is LOG ran, after one
# word for how it went: "failed" when its output shows a failed test,
# "skipped" when it shows skips and no count of anything run, else "ran".
stage_verdict() {
  awk '
    /^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+/ {
      runs++; failed = $4; total = $NF; ctest_failed += failed; ctest_total += total
    }
    /The following tests did not run:/ { listing = 1; next }
    listing && /\((Skipped|Disabled)\)$/ { ctest_skipped++; next }
    listing { listing = 0 }
    /: [0-9]+ passed, [0-9]+ failed(, [0-9]+ skipped)?$/ {
      n = split($0, words, " ")
      for (i = 1; i <= n; i++) {
        if (words[i] ~ /^passed,?$/) plain_passed += words[i - 1]
        if (words[i] ~ /^failed,?$/) plain_failed += words[i - 1]
        if (words[i] ~ /^skipped$/) plain_skipped += words[i - 1]
      }
      label = $0
      sub(/: [0-9]+ passed.*$/, "", label); sub(/^.*: /, "", label); sub(/^[ \t]+/, "", label)
      if (!(label in labelled)) { labelled[label] = 1; labels++; first_label = label }
    }
    /^fuzz_[a-z0-9_]+: #[0-9]+[ \t]+DONE/ { fuzz_passed++ }
    /^fuzz_[a-z0-9_]+ FAILED:/ { fuzz_failed++ }
    /^[A-Za-z0-9_-]+: (.* )?skipped: / {
      sub(/^[A-Za-z0-9_-]+: /, ""); skips = skips (skips ? "; " : "") $0
    }
    END {
      if (runs) {
        out = sprintf("%s%d passed, %d failed, %d skipped", runs > 1 ? "ctest (" runs " runs): " : "ctest: ",
                      ctest_total - ctest_failed - ctest_skipped, ctest_failed, ctest_skipped)
      }
      if (labels) {
        out = out (out ? "; " : "") sprintf("%s: %d passed, %d failed, %d skipped",
                                            labels > 1 ? labels " programs" : first_label,
                                            plain_passed, plain_failed, plain_skipped)
      }
      if (fuzz_passed + fuzz_failed) {
        out = out (out ? "; " : "") sprintf("fuzz targets: %d passed, %d failed", fuzz_passed, fuzz_failed)
      }
      counted = runs || labels || fuzz_passed + fuzz_failed
      if (skips) out = out (out ? "; " : "") skips
      verdict = ctest_failed + plain_failed + fuzz_failed ? "failed" : !counted && skips ? "skipped" : "ran"
      print verdict " " (out ? out : "ran, with no counts in its output")
    }' "$1"
}

# stage_summary LAST prints the line of every stage run so far, then LAST,
# to the terminal and to STAGE_SUMMARY.
stage_summary() {
  mkdir -p "$(dirname "$STAGE_SUMMARY")"
  { echo "test: summary (each stage's whole output is in $STAGE_LOGS/)"
    printf 'test: %s\n' "${stage_lines[@]}"
    echo "$1"; } | tee "$STAGE_SUMMARY"
}

# stage NAME COMMAND... runs COMMAND as one stage of the run, with set -e in
# force within it. A stage that fails ends the run, with the summary and the
# stage's exit status, or 1 when its output shows failed tests but it exited
# 0.
stage() {
  local name=$1 started=$SECONDS status
  shift
  local log="$STAGE_LOGS/$name.log"
  mkdir -p "$STAGE_LOGS"
  set +e
  (set -e; "$@") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  local verdict ran why
  read -r verdict ran < <(stage_verdict "$log")
  if [ "$status" -ne 0 ]; then
    ran="FAILED, exit status $status: $ran"
    why="exit status $status"
  elif [ "$verdict" = failed ]; then
    ran="FAILED, failed tests in its output, exit status 0: $ran"
    why="failed tests in its output, exit status 0"
    status=1
  fi
  [ "$status" -eq 0 ] && [ "$verdict" = skipped ] && stages_skipped+=("$name")
  stage_lines+=("$(printf '%-10s %5d s  %s' "$name" $((SECONDS - started)) "$ran")")
  if [ "$status" -ne 0 ]; then
    stage_summary "test: stage $name FAILED ($why) after $((SECONDS - stages_started)) s in all"
    exit "$status"
  fi
}

# stages_passed ends a run in which no stage failed: every stage passed, or
# how many passed and which were skipped.
stages_passed() {
  local took="in $((SECONDS - stages_started)) s" skipped=${#stages_skipped[@]}
  if [ "$skipped" -eq 0 ]; then
    stage_summary "test: every stage passed $took"
    return
  fi
  local passed=$((${#stage_lines[@]} - skipped)) names
  names=$(printf ', %s' "${stages_skipped[@]}")
  stage_summary "test: $passed stage$([ "$passed" -eq 1 ] || echo s) passed, $skipped skipped (${names:2}) $took"
}

# The stages of scripts/test.sh and the summary that ends it; sourced, not
# run. A stage is one line, `stage NAME COMMAND...`. Each stage's output goes
# to the terminal and to STAGE_LOGS/NAME.log, and what it ran is read from
# that output, in the forms the stages print: CTest's "N% tests passed, N
# tests failed out of N" with its "(Skipped)" list, the plain "NAME: N
# passed, N failed[, N skipped]" of the bionic programs, the ART runs and
# the archive's checks, libFuzzer's DONE line of each fuzz target, and a
# script's "NAME: skipped: why". The summary goes to the terminal and to
# STAGE_SUMMARY.

stages_started=$SECONDS
stage_lines=()

# stage_counts LOG prints what the stage whose output is LOG ran.
stage_counts() {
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
      if (skips) out = out (out ? "; " : "") skips
      print out ? out : "ran, with no counts in its output"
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
# stage's exit status.
stage() {
  local name=$1 started=$SECONDS status
  shift
  local log="$STAGE_LOGS/$name.log"
  mkdir -p "$STAGE_LOGS"
  set +e
  (set -e; "$@") 2>&1 | tee "$log"
  status=${PIPESTATUS[0]}
  set -e
  local ran
  ran=$(stage_counts "$log")
  [ "$status" -eq 0 ] || ran="FAILED, exit status $status: $ran"
  stage_lines+=("$(printf '%-10s %5d s  %s' "$name" $((SECONDS - started)) "$ran")")
  if [ "$status" -ne 0 ]; then
    stage_summary "test: stage $name FAILED (exit status $status) after $((SECONDS - stages_started)) s in all"
    exit "$status"
  fi
}

# stages_passed ends the run that every stage passed.
stages_passed() {
  stage_summary "test: every stage passed in $((SECONDS - stages_started)) s"
}

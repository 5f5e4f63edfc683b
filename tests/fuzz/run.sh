#!/usr/bin/env bash
# Usage: run.sh FUZZ_BUILD_DIR SECONDS [TEST_PROGRAM...]
# Seeds the corpus with every model file the given test programs write, then fuzzes the model reader for
# SECONDS.
# Fails on any crash, leak, timeout or sanitizer report.
set -euo pipefail
build=$1
seconds=$2
shift 2
corpus="$build/corpus"
mkdir -p "$corpus"
for program in "$@"; do
  if [ -x "$program" ]; then
    # One process runs every test here, so a test that leans on a fresh process fails only in this step.
    seed_log="$build/seed-$(basename "$program").log"
    if ! TARVO_FUZZ_SEED_DIR="$corpus" "$program" --gtest_brief=1 >"$seed_log" 2>&1; then
      tail -n 40 "$seed_log"
      echo "seeding failed: $program, run in one process (full log: $seed_log)"
      exit 1
    fi
  fi
done
echo "fuzz corpus: $(ls "$corpus" | wc -l) seed files"
log="$build/fuzz.log"
if ! "$build/tests/fuzz/tarvo_fuzz_model_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -max_len=65536 -print_final_stats=1 "$corpus" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "fuzzing found a failure (full log: $log)"
  exit 1
fi
tail -n 12 "$log"

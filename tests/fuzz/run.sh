#!/usr/bin/env bash
# Usage: run.sh FUZZ_BUILD_DIR SECONDS [UNIT_TEST_PROGRAM]
# Seeds the corpus with every model file the unit tests write, then fuzzes the model reader for SECONDS.
# Fails on any crash, leak, timeout or sanitizer report.
set -euo pipefail
build=$1
seconds=$2
unit_tests=${3:-}
corpus="$build/corpus"
mkdir -p "$corpus"
if [ -n "$unit_tests" ] && [ -x "$unit_tests" ]; then
  TARVO_FUZZ_SEED_DIR="$corpus" "$unit_tests" --gtest_brief=1 >/dev/null
fi
echo "fuzz corpus: $(ls "$corpus" | wc -l) seed files"
log="$build/fuzz.log"
if ! "$build/tests/fuzz/tarvo_fuzz_model_reader" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 \
      -max_len=65536 -print_final_stats=1 "$corpus" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "fuzzing found a failure (full log: $log)"
  exit 1
fi
tail -n 12 "$log"

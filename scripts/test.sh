#!/usr/bin/env bash
# The test command: installs what is missing, builds from scratch with the
# default and the sanitizer presets, and runs the whole test suite on both;
# the thread sanitizer's build holds the tests that drive the job's threads
# (part queues, pipeline manager and printer data sink, package writer and
# its checks, the PDF device's spool thread, the raster device's band
# threads, whole jobs to PDF and PWG, the CUPS filter) and the cancellation
# and signal tests, which it runs.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
for preset in default asan tsan; do
  echo "== $preset: configure and build"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$jobs"
done

# Every fuzz target over its seeds, then a short fuzzing run of each, all at once.
echo "== fuzz: configure, build, seeds"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"
ctest --preset fuzz -j "$jobs"
echo "== fuzz: ${FUZZ_SMOKE_SECONDS:=15} s each"
pids=()
for t in fuzz/fuzz_*.cc; do
  t=${t#fuzz/fuzz_}
  FUZZ_SLOW_SECONDS=5 bash scripts/fuzz.sh "${t%.cc}" "$FUZZ_SMOKE_SECONDS" &
  pids+=($!)
done
failed=0
for p in "${pids[@]}"; do wait "$p" || failed=1; done
exit $failed

#!/usr/bin/env bash
# Runs one libFuzzer target for a while:
#   scripts/fuzz.sh [-j WORKERS] [-k] TARGET SECONDS
# TARGET: package dom sax ticket merge ppd rewriter page devices geometry
# picture options (fuzz/fuzz_TARGET.cc).
# Builds the `fuzz` preset when needed. The run works on a copy of the seeds
# (build-fuzz/corpus/TARGET, kept between runs, so the repository stays as it
# is) and keeps what it finds (crashes, leaks, timeouts, memory blow-ups and
# inputs slower than a second) in build-fuzz/findings/TARGET. Without -k the
# run stops at the first finding and the exit status is 1; with -k it goes
# on to the end and reports them all. WORKERS (also $FUZZ_JOBS; default 1)
# run in libFuzzer's fork mode. An input counts as slow above
# $FUZZ_SLOW_SECONDS (default 1).
set -euo pipefail
cd "$(dirname "$0")/.."

workers=${FUZZ_JOBS:-1}
keep_going=0
while getopts "j:k" opt; do
  case $opt in
    j) workers=$OPTARG ;;
    k) keep_going=1 ;;
    *) echo "usage: $0 [-j WORKERS] [-k] TARGET SECONDS" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -ne 2 ] || ! [[ $2 =~ ^[0-9]+$ ]] || ! [[ $workers =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 [-j WORKERS] [-k] TARGET SECONDS" >&2
  exit 2
fi
target=$1
seconds=$2
if [ ! -f "fuzz/fuzz_$target.cc" ]; then
  echo "$0: no fuzz target '$target' (fuzz/fuzz_$target.cc)" >&2
  exit 2
fi

build=build-fuzz
mkdir -p "$build"
# Runs started together build one at a time (one ninja per build folder).
(
  flock 9
  if [ ! -f "$build/build.ninja" ]; then
    cmake --preset fuzz >/dev/null
  fi
  cmake --build --preset fuzz --target "fuzz_$target" >/dev/null
) 9>"$build/.fuzz-build.lock"

corpus=$build/corpus/$target
findings=$build/findings/$target
log=$build/logs/$target.log
mkdir -p "$corpus" "$findings" "$(dirname "$log")"
cp -n fuzz/corpus/"$target"/* "$corpus"/ 2>/dev/null || true

case $target in
  package) max_len=65536 dict=package ;;
  ppd) max_len=16384 dict=ppd ;;
  ticket | merge) max_len=32768 dict=ticket ;;
  rewriter) max_len=32768 dict=rewriter ;;
  devices) max_len=16384 dict=page ;;
  geometry) max_len=4096 dict=geometry ;;
  picture) max_len=16384 dict= ;;
  options) max_len=4096 dict=options ;;
  *) max_len=32768 dict=xml ;;
esac

args=(
  -max_total_time="$seconds" -max_len="$max_len" ${dict:+-dict="fuzz/dict/$dict.dict"}
  -timeout=10 -report_slow_units="${FUZZ_SLOW_SECONDS:-1}" -rss_limit_mb=2048 -malloc_limit_mb=2048
  -artifact_prefix="$findings/" -print_final_stats=1
)
if [ "$workers" -gt 1 ] || [ "$keep_going" -eq 1 ]; then
  args+=(-fork="$workers")
  [ "$keep_going" -eq 1 ] && args+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/fuzz/lsan.supp}

before=$(find "$findings" -type f | wc -l)
echo "fuzz $target: ${seconds}s, $workers worker(s), corpus $corpus, findings $findings, log $log"
status=0
"$build/bin/fuzz_$target" "${args[@]}" "$corpus" >"$log" 2>&1 || status=$?

# The last progress line (one worker: "#N DONE cov: ..."; fork mode: "#N: cov: ...").
grep -E "^#[0-9]+(: cov:|.*(DONE|pulse|NEW))" "$log" | tail -n 1 || true
grep -E "^stat::" "$log" || true
after=$(find "$findings" -type f | wc -l)
echo "corpus: $(find "$corpus" -type f | wc -l) inputs; findings: $after ($((after - before)) new)"
if [ $((after - before)) -gt 0 ]; then
  grep -E "ERROR: |runtime error|SUMMARY|Slowest unit|Test unit written|==ERROR" "$log" | sort | uniq -c | sort -rn | head -n 20 || true
  [ "$keep_going" -eq 1 ] && [ "$status" -eq 0 ] && exit 0
  echo "fuzz $target: found something; see $log" >&2
  exit 1
fi
if [ "$status" -ne 0 ]; then
  tail -n 5 "$log" >&2
  echo "fuzz $target: the run failed (status $status); see $log" >&2
  exit 1
fi

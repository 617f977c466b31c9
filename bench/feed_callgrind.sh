#!/bin/bash
# The Rip filter's markup feed in instructions, which do not depend on the
# machine's load: callgrind counts the thread of the Rip filter while xpsprint
# prints a job to the trace, and a bare libxml2 SAX2 parse of the same page
# markup (pipeline_bench --parse); prints both, their ratio, and the Rip
# thread's instructions by library. Target: at most 1.5.
#
#   bench/feed_callgrind.sh [BUILD_DIR [JOB.xps]]
#
# BUILD_DIR defaults to build; JOB to the first 12 pages of the bench's PDF,
# made once with Ghostscript in $XPS_BENCH_DATA (default BUILD_DIR/bench-data).
# The counts are left in a temporary folder, named at the end, for
# callgrind_annotate.
set -euo pipefail

build=$(cd "${1:-build}" && pwd)
job=${2:-}
if [ -z "$job" ]; then
  data=${XPS_BENCH_DATA:-$build/bench-data}
  mkdir -p "$data"
  job=$data/job-first12.xps
  if [ ! -e "$job" ]; then
    gs -q -dBATCH -dNOPAUSE -dSAFER -sDEVICE=xpswrite -dFirstPage=1 -dLastPage=12 -o "$job.part" \
      /usr/share/doc/libtasn1-doc/libtasn1.pdf
    mv "$job.part" "$job"
  fi
fi
out=$(mktemp -d "${TMPDIR:-/tmp}/feed-callgrind.XXXXXX")

valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$out/rip.%p" \
  "$build/bin/xpsprint" "$job" -o "$out/job.trace" 2>"$out/rip.log"
valgrind --tool=callgrind --toggle-collect=xmlSAXUserParseMemory --callgrind-out-file="$out/parse" \
  "$build/bin/pipeline_bench" --parse "$job" >"$out/parse.out" 2>"$out/parse.log"

# The Rip thread: the one whose counts hold the filter's page loop.
rip=$(grep -l 'CRipFilter::OnPage' "$out"/rip.*-* | head -n 1)
total() { sed -n 's/^summary: *//p' "$1"; }
ripIr=$(total "$rip")
parseIr=$(total "$out/parse")
echo "job: $job ($(cat "$out/parse.out"))"
printf 'Rip thread, printing to the trace: %d instructions\n' "$ripIr"
printf 'bare SAX2 parse of the markup:     %d instructions\n' "$parseIr"
awk -v a="$ripIr" -v b="$parseIr" 'BEGIN { printf "ratio: %.2f (target: at most 1.5)\n", a / b }'
echo "the Rip thread by library (as callgrind places functions; code inlined from headers left out):"
callgrind_annotate --threshold=100 "$rip" 2>/dev/null |
  awk '/^ *[0-9,]+ +\(/ && $NF ~ /^\[\// { n = $1; gsub(",", "", n); sum[$NF] += n }
       END { for (l in sum) printf "%14d  %s\n", sum[l], l }' | sort -rn | head -n 12
echo "counts in $out"

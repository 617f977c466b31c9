#!/usr/bin/env bash
# Sets up a fresh Debian machine and prints the bundled sample job: installs
# what is missing, builds, and prints samples/testpage.xps mirrored, at 300
# dpi, with the built-in pipeline configuration:
#   out/testpage.pdf    the printer data (PDF; its pages stay blank until the
#                       converter draws them)
#   out/testpage.trace  what the converter was fed, page by page: the DEVMODE,
#                       the page device and every element, the Finisher's
#                       mirror transform included
#   out/testpage.xps    the job as the Rip filter receives it (mirrored)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
mkdir -p out
settings=(--mirror width --resolution 300)
build/bin/xpsprint samples/testpage.xps -o out/testpage.pdf "${settings[@]}" --progress
build/bin/xpsprint samples/testpage.xps -o out/testpage.trace "${settings[@]}"
build/bin/xpsprint samples/testpage.xps -o out/testpage.xps "${settings[@]}"
echo "demo: the sample job printed mirrored at 300 dpi to out/testpage.pdf"
echo "demo: what the converter was fed is in out/testpage.trace; it begins:"
grep -m 1 '^devmode' out/testpage.trace
grep -m 1 '^page' out/testpage.trace
grep -m 1 -A 1 'start "Canvas"' out/testpage.trace
echo "demo: the mirrored job as the Rip filter received it is out/testpage.xps"

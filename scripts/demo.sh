#!/usr/bin/env bash
# Sets up a fresh Debian machine and prints the bundled sample job: installs
# what is missing, builds, and runs xpsprint on samples/testpage.xps with the
# built-in pipeline configuration. The result is out/testpage.xps.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
mkdir -p out
build/bin/xpsprint samples/testpage.xps -o out/testpage.xps --progress
echo "demo: the sample job printed to out/testpage.xps"

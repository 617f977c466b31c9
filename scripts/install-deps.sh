#!/usr/bin/env bash
# Installs, on a Debian machine, what the build, the tests and the benchmarks
# need. Packages already present are left alone; nothing is fetched otherwise.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev
  libxml2-dev libzip-dev libcups2-dev libcairo2-dev libgxps-dev
  libpng-dev libjpeg62-turbo-dev libtiff-dev libjxr-dev liblcms2-dev
  libfreetype-dev libfontconfig-dev libgdk-pixbuf-2.0-dev zlib1g-dev libdeflate-dev
  ghostscript mupdf-tools libgxps-utils poppler-utils hyperfine libtasn1-doc
  fonts-liberation fonts-dejavu-core cups-filters zip unzip
  cups cups-client cups-bsd
  clang libclang-rt-14-dev
  libqpdf-dev qpdf libharfbuzz-dev
  # documents for bench/render_survey: slides, colour, vector drawings
  texlive-latex-recommended-doc asymptote-doc graphviz-doc gnuplot-doc
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: these Debian packages are missing, and installing them needs root:" >&2
    echo "  apt-get install ${missing[*]}" >&2
    exit 1
  fi
  sudo="sudo"
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the XPS print pipeline into a CUPS server: the built tree under
# PREFIX (cmake --install), the filter xpstoprinter in CUPS's filter folder,
# the XPS and OpenXPS types and their conversion in CUPS's mime folder, and
# the generic printer's PPD among CUPS's drivers (lpinfo -m lists it as
# xpsprint/xps-generic.ppd). Restart CUPS afterwards to load the types.
#
#   scripts/install-cups.sh [--build DIR] [--prefix DIR] [--serverbin DIR] [--datadir DIR]
#
# Defaults: build/, /usr/local, and CUPS's own folders (cups-config
# --serverbin, --datadir). The filter folder gets a link to the installed
# filter, so the filter finds its modules beside it.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
prefix=/usr/local
serverbin=$(cups-config --serverbin 2>/dev/null || echo /usr/lib/cups)
datadir=$(cups-config --datadir 2>/dev/null || echo /usr/share/cups)
while [ $# -gt 0 ]; do
  case "$1" in
    --build|--prefix|--serverbin|--datadir)
      [ $# -ge 2 ] || { echo "install-cups.sh: $1 wants a folder" >&2; exit 2; }
      declare "${1#--}=$2"
      shift 2 ;;
    -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "install-cups.sh: unknown option $1 (try --help)" >&2; exit 2 ;;
  esac
done
if [ ! -x "$build/bin/xpstoprinter" ]; then
  echo "install-cups.sh: $build/bin/xpstoprinter is not built (cmake --preset default && cmake --build --preset default)" >&2
  exit 1
fi

cmake --install "$build" --prefix "$prefix" >/dev/null
prefix=$(cd "$prefix" && pwd)
share="$prefix/share/xpsprint/cups"
# CUPS runs only filters no one else may change: no write for group or others.
install -d -m 755 "$serverbin/filter" "$datadir/mime" "$datadir/model/xpsprint"
chmod -R go-w "$prefix/lib/xpsprint"
ln -sfn "$prefix/lib/xpsprint/bin/xpstoprinter" "$serverbin/filter/xpstoprinter"
install -m 644 "$share/xpstoprinter.types" "$share/xpstoprinter.convs" "$datadir/mime/"
install -m 644 "$share/xps-generic.ppd" "$datadir/model/xpsprint/xps-generic.ppd"
echo "installed: $serverbin/filter/xpstoprinter -> $prefix/lib/xpsprint/bin/xpstoprinter"
echo "           $datadir/mime/xpstoprinter.types, xpstoprinter.convs"
echo "           $datadir/model/xpsprint/xps-generic.ppd"
echo "restart CUPS to load the new types (systemctl restart cups)"

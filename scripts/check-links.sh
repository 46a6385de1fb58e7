#!/usr/bin/env bash
# Checks what the script engine and the script runner link: the engine
# library refers to nothing of Qt, Boost.Beast or the Firebird client, and
# nyscript needs no Qt library and no Firebird client library.
# Usage: check-links.sh ENGINE_LIBRARY NYSCRIPT
set -euo pipefail
engine=$1 nyscript=$2
status=0
if nm -C -u "$engine" | grep -E 'boost::beast|\bQ[A-Z][A-Za-z]+::|\bisc_' | head -5 | grep .; then
  echo "check-links: $engine refers to Qt, Boost.Beast or the Firebird client"; status=1
fi
if readelf -d "$nyscript" | grep NEEDED | grep -E 'libQt|libfbclient|libgds'; then
  echo "check-links: $nyscript needs a Qt or Firebird client library"; status=1
fi
[ $status = 0 ] && echo "check-links: the engine and nyscript link without Qt and the Firebird client"
exit $status

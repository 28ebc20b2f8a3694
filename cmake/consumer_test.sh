#!/usr/bin/env bash
# Installs the quor of build folder BUILD into a scratch prefix, then configures,
# builds and runs the consumer in CONSUMER_SRC against it twice: found through
# its CMake package and through pkg-config. Checks first that every installed
# header is reachable from quor/quor.h, so that no internal header is shipped.
# Exits non-zero on the first failure.
# Usage: consumer_test.sh BUILD CONSUMER_SRC CXX CXXFLAGS LDFLAGS
set -euo pipefail
build=$1 consumer=$2 cxx=$3 cxxflags=$4 ldflags=$5
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
include=$(dirname "$(find "$scratch/prefix" -path '*/quor/quor.h')")/..
reached=$(
  todo=(quor/quor.h) seen=""
  while ((${#todo[@]})); do
    next=${todo[-1]}
    unset 'todo[-1]'
    case " $seen " in *" $next "*) continue ;; esac
    seen="$seen $next"
    while read -r included; do todo+=("$included"); done \
      < <(sed -n 's/^#include "\(quor\/[^"]*\)"/\1/p' "$include/$next")
  done
  tr ' ' '\n' <<<"$seen" | sed '/^$/d' | sort
)
installed=$(cd "$include" && find quor -name '*.h' | sort)
if [[ "$installed" != "$reached" ]]; then
  echo "installed headers differ from those quor/quor.h reaches:" >&2
  diff <(echo "$reached") <(echo "$installed") >&2 || true
  exit 1
fi
echo "installed headers: $(wc -l <<<"$installed"), all reached from quor/quor.h"

PKG_CONFIG_PATH="$(dirname "$(find "$scratch/prefix" -name quor.pc)")"
export PKG_CONFIG_PATH
for how in package pkg-config; do
  cmake -S "$consumer" -B "$scratch/$how" -G Ninja -DQUOR_FIND="$how" \
    -DCMAKE_PREFIX_PATH="$scratch/prefix" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
  cmake --build "$scratch/$how" >/dev/null
  "$scratch/$how/consumer" "$scratch/$how.db"
  echo "found through $how: ok"
done

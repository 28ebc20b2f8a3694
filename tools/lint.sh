#!/usr/bin/env bash
# The repository checks CI runs before the build, for developers too:
#   layers  tools/check_layers.py (after its own tests): no upward include, no
#           include cycle, public headers that include only the error values;
#   format  clang-format --dry-run --Werror on every tracked .h and .cc file;
#   tidy    clang-tidy (the checks of .clang-tidy at the root) on the library's
#           sources, with the compile database of the clang preset, which it
#           configures (no build needed).
# Needs the packages of scripts/install_deps.sh.
#
# Usage: tools/lint.sh [layers|format|tidy]...    (all three when none is named)
# Every named check runs even when an earlier one fails; the exit status is 1 when
# any of them failed. QUOR_LINT_JOBS sets how many clang-tidy processes run at once
# (default 2).
set -uo pipefail
cd "$(dirname "$0")/.."

jobs=${QUOR_LINT_JOBS:-2}
tidy_build=build/clang

check_layers() {
  python3 tools/check_layers_test.py
  python3 tools/check_layers.py
}

check_format() {
  git ls-files -z -- '*.h' '*.cc' | xargs -0 clang-format --dry-run --Werror
}

# The library's sources: what CMakeLists.txt builds into the quor library.
library_sources() {
  git ls-files -- 'quor/*.cc' | grep -v -e '_test\.cc$' -e '/testing/'
}

check_tidy() {
  mkdir -p build
  cmake --preset clang >"$tidy_build.configure.log" 2>&1 || {
    cat "$tidy_build.configure.log"
    return 1
  }
  # Findings are errors, so xargs fails when there is one. clang reports how many
  # warnings it generated in system headers, which are not ours: drop those lines.
  library_sources |
    xargs -P "$jobs" -n 2 clang-tidy -p "$tidy_build" --quiet --warnings-as-errors='*' 2>&1 |
    { grep -v -E '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' || true; }
}

checks=("$@")
if ((${#checks[@]} == 0)); then checks=(layers format tidy); fi

failed=()
for c in "${checks[@]}"; do
  case "$c" in
    layers | format | tidy) ;;
    *)
      echo "lint: unknown check '$c' (layers, format or tidy)" >&2
      exit 2
      ;;
  esac
  start=$SECONDS
  echo "lint: $c"
  if ! "check_$c"; then failed+=("$c"); fi
  echo "lint: $c took $((SECONDS - start)) s"
done

if ((${#failed[@]} > 0)); then
  echo "lint: failed: ${failed[*]}" >&2
  exit 1
fi
echo "lint: all checks passed"

#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for SECONDS seconds each
# (default 30), one at a time, starting from its committed corpus and regression
# inputs. New inputs go to build/fuzz/work/<target> (the committed corpus is not
# changed); an input that crashes, hangs or runs out of memory is saved under
# build/fuzz/artifacts/<target>/, and the target's output is in
# build/fuzz/logs/<target>.log. Prints one line per target with its executions and
# crashes, then a summary; the exit status is 1 when any target crashed. Naming
# targets runs only those (and builds only them); an unknown name exits 2.
#
# Usage: fuzz/run.sh [SECONDS [TARGET...]]
set -uo pipefail
cd "$(dirname "$0")/.."

all_targets=(open_file log_recovery btree_node data_page catalog_page operations entry_page)
usage="usage: fuzz/run.sh [SECONDS [TARGET...]]; targets: ${all_targets[*]}"

seconds=${1:-30}
if ! [[ $seconds =~ ^[0-9]+$ ]] || ((seconds == 0)); then
  echo "$usage" >&2
  exit 2
fi
shift $(($# > 0 ? 1 : 0))
targets=("${all_targets[@]}")
if (($# > 0)); then
  targets=()
  for t in "$@"; do
    if [[ " ${all_targets[*]} " != *" $t "* ]]; then
      echo "fuzz/run.sh: unknown target $t" >&2
      echo "$usage" >&2
      exit 2
    fi
    targets+=("$t")
  done
fi
build_targets=()
if (($# > 0)); then
  for t in "${targets[@]}"; do build_targets+=(--target "fuzz_$t"); done
fi

mkdir -p build
if ! cmake --preset fuzz >build/fuzz.configure.log 2>&1; then
  cat build/fuzz.configure.log
  exit 1
fi
if ! cmake --build --preset fuzz "${build_targets[@]}" >build/fuzz.build.log 2>&1; then
  tail -n 50 build/fuzz.build.log
  exit 1
fi

bin=build/fuzz/fuzz
passed=0
failed=0
for t in "${targets[@]}"; do
  work=build/fuzz/work/$t
  artifacts=build/fuzz/artifacts/$t
  log=build/fuzz/logs/$t.log
  mkdir -p "$work" "$artifacts" "$(dirname "$log")"
  rm -f "$artifacts"/*
  inputs=("$work" "fuzz/corpus/$t")
  if [[ -d fuzz/regressions/$t ]]; then inputs+=("fuzz/regressions/$t"); fi
  case $t in
    btree_node | data_page | catalog_page | entry_page) max_len=16384 ;;
    log_recovery) max_len=40000 ;;  # a few chunks of whole pages
    operations) max_len=1024 ;;
    *) max_len=0 ;;  # the largest corpus file
  esac
  "$bin/fuzz_$t" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 \
    -max_len="$max_len" -print_final_stats=1 -artifact_prefix="$artifacts/" \
    "${inputs[@]}" >"$log" 2>&1
  rc=$?
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  if [[ -z $execs ]]; then
    # A run that stopped at a crash prints no final stats: take the last count.
    execs=$(grep -o '^#[0-9]*' "$log" | tr -d '#' | tail -n 1)
  fi
  crashes=$(find "$artifacts" -type f | wc -l)
  if ((rc != 0 && crashes == 0)); then crashes=1; fi
  printf '%-14s %10s executions %3d crashes\n' "$t" "${execs:-0}" "$crashes"
  if ((crashes > 0)); then
    failed=$((failed + 1))
    find "$artifacts" -type f -printf '  input: %p\n'
    grep -m 5 -E 'ERROR|fuzz: |runtime error' "$log" | sed 's/^/  /'
  else
    passed=$((passed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
((failed == 0))

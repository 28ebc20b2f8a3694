#!/usr/bin/env bash
# Keeps what a run of fuzz/run.sh found: for each TARGET, the committed corpus
# (fuzz/corpus/<target>) and the run's new inputs (build/fuzz/work/<target>) are
# merged by the target itself (libFuzzer's -merge=1) into the smallest set of inputs
# that reaches the same coverage, which replaces the committed corpus. Then one line
# of the run's figures (date, target, seconds, executions, crashes, inputs kept) is
# added to fuzz/long_runs.tsv, the record of long runs. Run it after fuzz/run.sh,
# before the next run of the same target overwrites its log; a target whose run
# crashed is refused (fix the fault and keep its input as a regression first).
#
# Usage: fuzz/keep_corpus.sh TARGET...
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# == 0)); then
  echo "usage: fuzz/keep_corpus.sh TARGET..." >&2
  exit 2
fi
bin=build/fuzz/fuzz
record=fuzz/long_runs.tsv
if [[ ! -f $record ]]; then
  printf 'date\ttarget\tseconds\texecutions\tcrashes\tcorpus_inputs\n' >"$record"
fi

for t in "$@"; do
  log=build/fuzz/logs/$t.log
  work=build/fuzz/work/$t
  if [[ ! -x $bin/fuzz_$t || ! -f $log ]]; then
    echo "fuzz/keep_corpus.sh: no run of $t to keep (run fuzz/run.sh first)" >&2
    exit 2
  fi
  if [[ -n $(find "build/fuzz/artifacts/$t" -type f 2>/dev/null) ]]; then
    echo "fuzz/keep_corpus.sh: the run of $t left failing inputs in build/fuzz/artifacts/$t" >&2
    exit 1
  fi
  execs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -n 1)
  seconds=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' |
    grep -o '[0-9]*' | tail -n 1)
  if [[ -z $execs || -z $seconds ]]; then
    echo "fuzz/keep_corpus.sh: the log of $t has no final figures (did the run finish?)" >&2
    exit 1
  fi

  merged=build/fuzz/merged/$t
  rm -rf "$merged"
  mkdir -p "$merged" "$work"
  "$bin/fuzz_$t" -merge=1 -timeout=30 -rss_limit_mb=2048 "$merged" "fuzz/corpus/$t" "$work" \
    >"build/fuzz/logs/$t.merge.log" 2>&1
  rm -rf "fuzz/corpus/$t"
  mv "$merged" "fuzz/corpus/$t"
  kept=$(find "fuzz/corpus/$t" -type f | wc -l)
  printf '%s\t%s\t%s\t%s\t0\t%s\n' "$(date -u +%F)" "$t" "$seconds" "$execs" "$kept" >>"$record"
  printf '%-14s %6s s %10s executions, %s inputs kept\n' "$t" "$seconds" "$execs" "$kept"
done

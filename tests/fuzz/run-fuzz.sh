#!/usr/bin/env bash
# One bounded libFuzzer run of a target, seeded from the seed directory, with a fresh corpus:
#   run-fuzz.sh <target binary> <seconds> <seed dir> <work dir>
# Prints the run's figures (executions, coverage, corpus) and fails on any finding, whose input
# is kept in <work dir>/artifacts.
set -euo pipefail
target=$1
seconds=$2
seeds=$3
work=$4
name=$(basename "$target")
rm -rf "$work/corpus"
mkdir -p "$work/corpus" "$work/artifacts"
# The file-reading targets work in a scratch directory of their own: every path absolute.
seeds=$(realpath "$seeds")
work=$(realpath "$work")
log="$work/fuzz.log"
status=0
# Standard output is closed: the readers print a line for every damaged input.
"$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -close_fd_mask=1 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" > "$log" 2>&1 || status=$?
runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
line=$(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 || true)
cov=$(echo "$line" | grep -o 'cov: [0-9]*' | grep -o '[0-9]*' || echo "?")
ft=$(echo "$line" | grep -o 'ft: [0-9]*' | grep -o '[0-9]*' || echo "?")
corpus=$(ls "$work/corpus" | wc -l)
summary="$name: $runs executions in ${seconds} s, coverage $cov edges, $ft features, $corpus new inputs"
echo "$summary" | tee "$work/summary.txt"
if [ "$status" -ne 0 ]; then
  tail -60 "$log"
  echo "$name: finding kept in $work/artifacts" | tee -a "$work/summary.txt"
  exit "$status"
fi

#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a while.
#   fuzz/run.sh BUILD SECONDS [JOBS [NAME...]]
# Each target (all three, or those NAMEd) runs SECONDS in JOBS parallel
# processes (default 1), from its
# seeds in fuzz/corpus/NAME and the corpus it grew before in BUILD/corpus/NAME.
# An input that breaks something is written to BUILD/findings/ and the script
# fails; keep it in fuzz/regressions/NAME once the fault is mended.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:?usage: fuzz/run.sh BUILD SECONDS [JOBS]}
seconds=${2:?usage: fuzz/run.sh BUILD SECONDS [JOBS]}
jobs=${3:-1}
shift $(( $# < 3 ? $# : 3 ))
names=("$@")
[ ${#names[@]} -eq 0 ] && names=(script messages creation)
build=$(cd "$build" && pwd)
mkdir -p "$build/findings"

status=0
for name in "${names[@]}"; do
    corpus="$build/corpus/$name"
    logs="$build/logs/$name"
    mkdir -p "$corpus" "$logs"
    rm -f "$logs"/*.log
    echo "== fuzz_$name: ${seconds}s in $jobs job(s)"
    args=(-max_total_time="$seconds" -max_len=2048 -timeout=10 -print_final_stats=1
          -dict="$PWD/fuzz/script.dict" -artifact_prefix="$build/findings/$name-"
          "$corpus" "$PWD/fuzz/corpus/$name")
    if [ "$jobs" -gt 1 ]; then
        # One log per job; libFuzzer writes them in the current folder.
        (cd "$logs" && "$build/fuzz_$name" -jobs="$jobs" -workers="$jobs" "${args[@]}" \
            > "$logs/driver.log" 2>&1) || status=1
        grep -h -E '^stat::number_of_executed_units|^#[0-9]+.*DONE' "$logs"/fuzz-*.log || true
    else
        "$build/fuzz_$name" "${args[@]}" > "$logs/fuzz-0.log" 2>&1 || status=1
        grep -E 'stat::number_of_executed_units|DONE' "$logs/fuzz-0.log" || true
    fi
    if ls "$build/findings/$name-"* > /dev/null 2>&1; then
        echo "fuzz_$name found inputs that break it:"
        ls "$build/findings/$name-"*
        grep -h -B2 -A12 -E 'invariant broken|ERROR: |runtime error' "$logs"/*.log | head -60
        status=1
    fi
done
exit $status

#!/usr/bin/env bash
# fuzz.sh : build the libFuzzer targets with clang into build/fuzz, make their
# seed corpus, and run each target for a fixed number of inputs from a fixed
# seed (PC98_FUZZ_RUNS, else each target's own count below), so
# that a run repeats the one before it on the same sources; PC98_FUZZ_SECONDS
# (default 120) caps the time of each target, and a target the cap stops
# before its count is reported. A crash, a hang past 10 s on one input or an
# allocation past the memory limit fails the run; the input that did it is
# kept as build/fuzz/crash-* (replay: build/fuzz/fuzz/fuzz_<target> FILE).
# PC98_JOBS limits the build's parallel jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build/fuzz
seconds=${PC98_FUZZ_SECONDS:-120}
# A state file runs a frame for each input and a floppy image a series of
# controller requests on a file, a CD image writes its data file three
# times, and a BitBLT input rebinds the board and lays 4 MiB of guard, so
# they get fewer inputs. A sound board input powers a machine on and may save
# and load it twice, so it gets fewer still.
targets=(statsave font soundfont midi fdd fdd_tables hdd cd options blt wave sound)
declare -A default_runs=([statsave]=8000 [font]=20000 [soundfont]=20000 [midi]=20000 [fdd]=10000 [fdd_tables]=8000
  [hdd]=20000 [cd]=8000 [options]=20000 [blt]=8000 [wave]=20000
  [sound]=1000)
seed=${PC98_FUZZ_SEED:-1}
jobs=${PC98_JOBS:-$(nproc)}

# Line tables only: a crash's report still names its lines, and the build
# takes less time than with full debug information.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DPC98_FUZZ=ON -DPC98_BENCH=OFF -DPC98_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]/#/fuzz_}" fuzz_seeds

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
rm -rf "$build/seeds"
"$build/fuzz/fuzz_seeds" "$build/seeds"

# The targets are independent processes on their own corpus folders, so they
# run side by side, PC98_FUZZ_JOBS (else one per core) at a time, each with
# the inputs, count, seed and cap it has alone; the reports below come in the
# list's order whatever order the runs end in. The slowest start first, so
# that the last to finish is not a long one started late.
fuzz_jobs=${PC98_FUZZ_JOBS:-$(nproc)}
longest_first=(sound statsave blt fdd_tables cd fdd hdd midi soundfont font options wave)
run_target() {
  local target=$1 runs=$2
  # A corpus left by an earlier run would change the inputs tried.
  rm -rf "$build/corpus/$target"
  mkdir -p "$build/corpus/$target"
  rm -f "$build/fuzz_$target.status"
  if "$build/fuzz/fuzz_$target" -runs="$runs" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/crash-$target-" \
      "$build/corpus/$target" "$build/seeds/$target" >"$build/fuzz_$target.log" 2>&1; then
    echo 0 >"$build/fuzz_$target.status"
  else
    echo $? >"$build/fuzz_$target.status"
  fi
}
for target in "${longest_first[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$fuzz_jobs" ]; do wait -n || true; done
  run_target "$target" "${PC98_FUZZ_RUNS:-${default_runs[$target]}}" &
done
wait

status=0
for target in "${targets[@]}"; do
  log=$build/fuzz_$target.log
  runs=${PC98_FUZZ_RUNS:-${default_runs[$target]}}
  echo "== fuzz_$target: $runs inputs, at most ${seconds}s"
  if [ "$(cat "$build/fuzz_$target.status" 2>/dev/null)" = 0 ]; then
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    if [ "${done_runs:-0}" -lt "$runs" ]; then
      echo "WARNING: fuzz_$target stopped at the ${seconds}s cap after ${done_runs:-0} of $runs inputs"
    fi
  else
    status=1
    tail -n 60 "$log"
    echo "fuzz_$target FAILED (log: $log)"
  fi
done
exit $status

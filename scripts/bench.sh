#!/usr/bin/env bash
# Builds a Release tree (build-release/) and runs every benchmark program,
# printing their figures. Each program measures its baselines in the same run,
# so the ratios it prints hold on this machine only.
#
#   bash scripts/bench.sh                  every benchmark
#   BENCH_REPEATS=9 bash scripts/bench.sh  command bar figures as the best of 9 runs (default 5)
#   BENCH_JOBS=4 bash scripts/bench.sh     build with 4 jobs (default: one per core)
#   BENCH_TIMEOUT=600                      seconds each program may run (default 600)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="$root/build-release"
jobs=${BENCH_JOBS:-$(nproc 2>/dev/null || echo 2)}
programs=(serial_device_bench serial_bench net_receive_bench uictl_bench host_start_bench registry_size_bench)

mkdir -p "$build"
log="$build/bench-build.log"
echo "building ${programs[*]} in $build (log: $log)"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release && \
       cmake --build "$build" -j"$jobs" --target "${programs[@]}"; } >"$log" 2>&1; then
  tail -n 40 "$log"
  echo "build failed; see $log"
  exit 1
fi

# The benchmarks register the controls in a registry file of their own.
mkdir -p "$build/registry"
export CEPLATFORM_REGISTRY="$build/registry/bench"

echo
echo "machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "date:    $(date -u '+%Y-%m-%d %H:%M UTC'), commit $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)"

status=0
for program in "${programs[@]}"; do
  echo
  echo "== $program"
  args=()
  [[ $program == uictl_bench ]] && args=("${BENCH_REPEATS:-5}")
  # A program that hangs must not hold the whole run.
  timeout "${BENCH_TIMEOUT:-600}" "$build/bin/$program" "${args[@]}" || { echo "$program failed with status $?"; status=1; }
done
exit $status

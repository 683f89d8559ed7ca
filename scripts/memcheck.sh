#!/usr/bin/env bash
# Runs ctlhost's script tests (tests/scripts/*.lua, the scripts that must
# fail in tests/scripts/bad/, the command bar soak of tests/soak and the
# demo) under valgrind memcheck. A
# definite or indirect leak, any memory error, a leak report of ctlhost's own
# exit check, an unexpected exit status or a script running past its time
# limit fails the run.
#
#   bash scripts/memcheck.sh [BUILD_DIR]     default: build/ (a build without sanitizers)
#
# MEMCHECK_JOBS (default: the number of cores) scripts run at once; each may
# take MEMCHECK_TIMEOUT seconds (default 600) under valgrind.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
jobs=${MEMCHECK_JOBS:-$(nproc 2>/dev/null || echo 2)}
limit=${MEMCHECK_TIMEOUT:-600}

command -v valgrind >/dev/null || { echo "memcheck: valgrind is not installed" >&2; exit 2; }
[[ -x "$build/bin/ctlhost" ]] || { echo "memcheck: no $build/bin/ctlhost; build first" >&2; exit 2; }
if nm -D "$build/bin/ctlhost" 2>/dev/null | grep -q "__asan_init\|__tsan_init"; then
  echo "memcheck: $build is a sanitizer build; valgrind needs a plain one" >&2
  exit 2
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export root build limit work
export CTLHOST_EXTRA_SERVERS="$build/lib/libctltest.so"
# The UUCP lock files of the ptys the scripts open go here, as ctest puts
# them into the build, never into the machine's own lock folder.
mkdir -p "$work/lock"
export CEPLATFORM_LOCKDIR="$work/lock"

# One script: NAME EXPECTED_STATUS ARGS...
run_one() {
  local name=$1 expected=$2
  shift 2
  local log="$work/$name.log" start status=0
  start=$(date +%s)
  CEPLATFORM_REGISTRY="$work/$name.reg" timeout "$limit" \
    valgrind -q --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --error-exitcode=99 --num-callers=40 "$build/bin/ctlhost" "$@" >"$log" 2>&1 || status=$?
  local took=$(( $(date +%s) - start )) verdict=ok
  if [[ $status -eq 124 ]]; then
    verdict="FAILED (over ${limit} s)"
  elif [[ $status -eq 99 ]]; then
    verdict="FAILED (memcheck errors or leaks)"
  elif [[ $status -ne $expected ]]; then
    verdict="FAILED (exit $status, expected $expected)"
  elif grep -q "ctlhost: leak check" "$log"; then
    verdict="FAILED (ctlhost leak check)"
  fi
  printf '%-32s %4d s  %s\n' "$name" "$took" "$verdict"
  if [[ $verdict != ok ]]; then
    sed 's/^/    /' "$log" | tail -60
    return 1
  fi
}
export -f run_one

# First, that memcheck sees a leak in a ctlhost run at all: the probe
# library of tests/soak loses one block on request.
probe=${MEMCHECK_PROBE:-$build/lib/libsoak_leakprobe.so}
if [[ -f "$probe" ]]; then
  status=0
  CEPLATFORM_REGISTRY="$work/probe.reg" timeout "$limit" \
    valgrind -q --leak-check=full --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
      --error-exitcode=99 "$build/bin/ctlhost" "$root/tests/soak/leak_probe.lua" "$probe" >"$work/probe.log" 2>&1 \
    || status=$?
  if [[ $status -ne 99 ]] || ! grep -q "definitely lost" "$work/probe.log" || ! grep -q "soak_leak" "$work/probe.log"; then
    echo "memcheck: the probe's leak went unreported (exit $status); the run proves nothing" >&2
    sed 's/^/    /' "$work/probe.log" | tail -40 >&2
    exit 1
  fi
  echo "memcheck: the probe's deliberate leak was reported, as it must be"
else
  echo "memcheck: no leak probe at $probe (build the soak_leakprobe target); running without the self-check"
fi

list="$work/list"
: >"$list"
for script in "$root"/tests/scripts/*.lua; do
  echo "$(basename "$script" .lua) 0 $script" >>"$list"
done
# The bar soak at 3,000 steps: valgrind makes its full 10,000 the longest run by far.
echo "soak.bar_random 0 $root/tests/soak/bar_random.lua 20261220 3000" >>"$list"
for script in "$root"/tests/scripts/bad/*.lua; do
  echo "bad.$(basename "$script" .lua) 1 $script" >>"$list"
done
echo "demo 0 --demo" >>"$list"

start=$(date +%s)
failed=0
xargs -P "$jobs" -L 1 bash -c 'run_one "$@"' _ <"$list" || failed=1
echo "memcheck: $(wc -l <"$list") scripts in $(( $(date +%s) - start )) s with $jobs at once"
if [[ $failed -ne 0 ]]; then
  echo "memcheck: FAILED" >&2
  exit 1
fi
echo "memcheck: no leaks or memory errors"

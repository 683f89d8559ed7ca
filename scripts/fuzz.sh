#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in the address + undefined-behaviour
# sanitizer build (build-fuzz/) and runs each one for a bounded time.
#
#   scripts/fuzz.sh                  every target, FUZZ_SECONDS (default 60) each,
#                                    one after another (the targets of
#                                    tests/fuzz/CMakeLists.txt, fuzz_telnet among
#                                    them, listed in build-fuzz/fuzz-targets.txt)
#   scripts/fuzz.sh fuzz_registrar   only the targets named
#   FUZZ_SECONDS=300 scripts/fuzz.sh
#
# Each target starts from its seed corpus in tests/fuzz/corpus/<name> (the
# target's name without "fuzz_"), copied into build-fuzz/corpus/ so the
# repository's seeds stay as they are, and from the inputs that once failed
# in tests/fuzz/regressions/<name>. Any crash, leak, sanitizer report,
# failed check, slow input or memory blow-up fails the run; the input that
# caused it is kept in build-fuzz/artifacts/ and the log in build-fuzz/logs/.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
source_dir=${FUZZ_SOURCE_DIR:-$root}
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-60}
jobs=$(nproc 2>/dev/null || echo 2)
(( jobs > 4 )) && jobs=4

for tool in clang clang++; do
  command -v "$tool" >/dev/null || { echo "fuzz.sh: $tool is missing (Debian packages clang, libclang-rt-14-dev)" >&2; exit 2; }
done

CC=clang CXX=clang++ cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DCE_SANITIZE=address -DCE_FUZZ=ON >/dev/null
if ! cmake --build "$build" -j"$jobs" --target fuzz_all; then
  echo "fuzz.sh: the fuzz targets did not build (is tests/fuzz part of the build with CE_FUZZ=ON?)" >&2
  exit 1
fi

if [[ $# -gt 0 ]]; then
  targets=("$@")
else
  mapfile -t targets < <(grep -v '^$' "$build/fuzz-targets.txt")
fi

mkdir -p "$build/corpus" "$build/artifacts" "$build/logs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=report_objects=1

failed=()
printf '%-28s %10s %8s %10s %8s\n' target runs seconds "runs/s" corpus
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  corpus="$build/corpus/$name"
  mkdir -p "$corpus"
  if [[ -d "$root/tests/fuzz/corpus/$name" ]]; then
    cp -n "$root/tests/fuzz/corpus/$name"/* "$corpus"/ 2>/dev/null || true
  fi
  # Inputs that once failed are run first, on every run, from their own folder.
  inputs=("$corpus")
  [[ -d "$root/tests/fuzz/regressions/$name" ]] && inputs+=("$root/tests/fuzz/regressions/$name")
  log="$build/logs/$target.log"
  start=$(date +%s.%N)
  status=0
  "$build/bin/$target" "${inputs[@]}" \
    -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -malloc_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target-" >"$log" 2>&1 || status=$?
  end=$(date +%s.%N)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  runs=${runs:-0}
  elapsed=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.1f", b - a }')
  rate=$(awk -v r="$runs" -v t="$elapsed" 'BEGIN { printf "%.0f", (t > 0 ? r / t : 0) }')
  files=$(find "$corpus" -type f | wc -l)
  printf '%-28s %10s %8s %10s %8s\n' "$target" "$runs" "$elapsed" "$rate" "$files"
  # A report can appear in the log of a run that still exits 0 (a sanitizer
  # report from a thread the fuzzer does not watch), so the log decides too.
  if [[ $status -ne 0 ]] || grep -qE '==ERROR:|runtime error:|==fuzz check failed==|WARNING: ThreadSanitizer|LeakSanitizer' "$log"; then
    failed+=("$target")
    echo "---- $target failed (exit $status); the end of $log:" >&2
    tail -n 60 "$log" >&2
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz.sh: ${#targets[@]} targets, ${seconds} s each, no crash, leak or sanitizer report"

#!/usr/bin/env bash
# The project's one entry point for set-up, building, tests and the demo.
#
#   scripts/dev.sh demo            install what is missing, build, run ctlhost --demo
#   scripts/dev.sh test            install what is missing, build, run every test with ctest
#   scripts/dev.sh test --asan     the same in an address + undefined-behaviour sanitizer build (build-asan/)
#   scripts/dev.sh test --tsan     the thread-sanitizer build (build-tsan/), threaded tests only
#   scripts/dev.sh build           install what is missing and build (build/)
#
# JOBS=N sets the parallel jobs of the build and of ctest (default: the
# number of cores). The build's output goes to BUILD_DIR/build.log; one line
# says how it went and where the log is (any compiler warnings are shown
# too), and the whole log is shown when the build fails.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

install_missing() {
  local missing=()
  while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$pkg")
    fi
  done < scripts/packages.txt
  # npm comes with NodeSource's nodejs; beside Debian's own it is a package.
  command -v npm >/dev/null 2>&1 || missing+=(npm)
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing missing Debian packages: ${missing[*]}"
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  # Two set-ups at once (two checkouts, or a test run beside the demo) take
  # turns on a lock of ours instead of one failing on apt's lists lock;
  # against any other apt, the install waits up to ten minutes for dpkg.
  (
    flock 9
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
      -o DPkg::Lock::Timeout=600 "${missing[@]}"
  ) 9>>/run/lock/ceplatform-setup.lock
}

jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
  echo "JOBS must be a whole number of jobs, not '$jobs'" >&2
  exit 2
fi

configure_and_build() {
  local dir=$1; shift
  mkdir -p "$root/$dir"
  local log="$root/$dir/build.log" start=$SECONDS status=0
  {
    cmake -S "$root" -B "$root/$dir" "$@" && cmake --build "$root/$dir" -j"$jobs"
  } >"$log" 2>&1 || status=$?
  local warnings
  warnings=$(grep -c -E "warning:" "$log" || true)
  if [[ $status -ne 0 ]]; then
    cat "$log"
    echo "build: $dir/ FAILED after $(( SECONDS - start )) s with $jobs jobs; the log above is $dir/build.log" >&2
    exit "$status"
  fi
  if [[ $warnings -ne 0 ]]; then
    grep -E "warning:" "$log" >&2
  fi
  echo "build: $dir/ built in $(( SECONDS - start )) s with $jobs jobs, $warnings warnings; log: $dir/build.log"
}

cmd=${1:-test}
shift || true
case "$cmd" in
  build)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=Debug
    ;;
  demo)
    install_missing
    configure_and_build build -DCMAKE_BUILD_TYPE=Debug
    exec "$root/build/bin/ctlhost" --demo "$@"
    ;;
  test)
    install_missing
    variant=${1:-}
    case "$variant" in
      "")
        configure_and_build build -DCMAKE_BUILD_TYPE=Debug
        ctest --test-dir "$root/build" --output-on-failure -j"$jobs"
        ;;
      --asan)
        configure_and_build build-asan -DCMAKE_BUILD_TYPE=Debug -DCE_SANITIZE=address
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
          ctest --test-dir "$root/build-asan" --output-on-failure -j"$jobs"
        ;;
      --tsan)
        configure_and_build build-tsan -DCMAKE_BUILD_TYPE=Debug -DCE_SANITIZE=thread
        # The threaded C++ tests, then the serial control's script tests (its
        # reader thread runs beside the container's thread).
        export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
        ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -L threaded
        ctest --test-dir "$root/build-tsan" --output-on-failure -j"$jobs" -R '^scripts\.serial_'
        
        ;;
      *) echo "unknown test variant: $variant" >&2; exit 2 ;;
    esac
    ;;
  *)
    echo "usage: scripts/dev.sh demo | test [--asan|--tsan] | build" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The project's one entry point for set-up, building, tests and the demo.
#
#   scripts/dev.sh demo            install what is missing, build, run ctlhost --demo
#   scripts/dev.sh test            install what is missing, build, run every test with ctest
#   scripts/dev.sh test --asan     the same in an address + undefined-behaviour sanitizer build (build-asan/)
#   scripts/dev.sh test --tsan     the thread-sanitizer build (build-tsan/), threaded tests only
#   scripts/dev.sh build           install what is missing and build (build/)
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
  [[ ${#missing[@]} -eq 0 ]] && return 0
  echo "Installing missing Debian packages: ${missing[*]}"
  local sudo=""
  [[ $(id -u) -ne 0 ]] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

configure_and_build() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" "$@" >/dev/null
  cmake --build "$root/$dir" -j"$jobs"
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

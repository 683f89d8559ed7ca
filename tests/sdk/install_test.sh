#!/usr/bin/env bash
# The SDK as a program outside this tree sees it: installs the build into a
# temporary prefix, checks that nothing installed names the source or build
# tree, then builds examples/embed-cxx and examples/embed-c from the
# installed copy against that prefix only (with find_package and with
# pkg-config), registers the serial server with the installed ctlreg and
# runs every build until it prints the loopback echo; runs the installed
# ctlhost with the registry of its own installation. Then the same after
# the installed tree has moved to another folder.
#
#     install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$2" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ceplatform-sdk.XXXXXX")
trap 'rm -rf "$work"' EXIT
umask 022

fail() { echo "FAIL: $*" >&2; exit 1; }

# Nothing in the prefix refers to the source or build tree: no text file
# names them, and every library and program finds the others through $ORIGIN.
check_tree() {
  local prefix=$1
  local named
  named=$(grep -rIl -e "$source" -e "$build" "$prefix" || true)
  [ -z "$named" ] || fail "installed files name the source or build tree: $named"
  local elf
  for elf in "$prefix"/lib/*.so* "$prefix"/bin/*; do
    local runpath
    runpath=$(readelf -d "$elf" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]/\1/p')
    case "$runpath" in
      '$ORIGIN' | '$ORIGIN/../lib') ;;
      *) fail "$elf has the RUNPATH '$runpath'" ;;
    esac
  done
  readelf -d "$prefix/lib/libceplatform.so.1" | grep -q 'SONAME.*\[libceplatform.so.1\]' \
    || fail "libceplatform.so.1 lacks its SONAME"
  [ "$(readlink "$prefix/lib/libceplatform.so")" = libceplatform.so.1 ] || fail "libceplatform.so is no link to .so.1"
}

# Runs a built example with a registry of its own and wants the echo.
run_example() {
  local program=$1 registry=$2
  local out
  out=$(env -u LD_LIBRARY_PATH CEPLATFORM_COMMAP_STRICT=1 CEPLATFORM_REGISTRY="$registry" timeout 120 "$program") \
    || fail "$program failed: $out"
  [ "$out" = "echo: hello" ] || fail "$program printed '$out'"
  echo "$program: $out"
}

# ctlhost from the prefix: it registers this installation's servers in the
# registry of its own installation (prefix/registry/ctlhost.reg) and runs a
# script of the installed examples.
run_ctlhost() {
  local prefix=$1
  local out
  out=$(cd "$work" && env -u CEPLATFORM_REGISTRY -u LD_LIBRARY_PATH CEPLATFORM_COMMAP_STRICT=1 HOME="$work" \
    timeout 120 "$prefix/bin/ctlhost" "$prefix/share/ceplatform/examples/reference/serialctl.SerialControl.lua" 2>&1) \
    || fail "ctlhost failed: $out"
  printf '%s\n' "$out" | grep -q "^received:	hello" || fail "ctlhost printed: $out"
  grep -q "$prefix/lib/libserialctl.so" "$prefix/registry/ctlhost.reg" \
    || fail "ctlhost did not register its own servers in $prefix/registry/ctlhost.reg"
  echo "$prefix/bin/ctlhost: received hello"
}

build_and_run() {
  local prefix=$1 round=$2
  local examples=$prefix/share/ceplatform/examples
  local registry=$work/registry-$round/registry
  mkdir -m 700 "$work/registry-$round"
  "$prefix/bin/ctlreg" register --registry "$registry" "$prefix/lib/libserialctl.so" >/dev/null \
    || fail "ctlreg register"
  "$prefix/bin/ctlreg" list --registry "$registry" | grep -q "^serialctl.SerialControl.1	" \
    || fail "ctlreg list does not show the serial control"

  local example
  for example in embed-cxx embed-c; do
    local dir=$work/$round-$example
    # Only the prefix: no package registry, no other prefix.
    cmake -S "$examples/$example" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF \
      -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >"$dir.log" 2>&1 || { cat "$dir.log"; fail "configure $example"; }
    cmake --build "$dir" >>"$dir.log" 2>&1 || { cat "$dir.log"; fail "build $example"; }
    ! grep -q -e "$source" -e "$build" "$dir/compile_commands.json" "$dir/CMakeCache.txt" \
      || fail "$example was built with a path into the source or build tree"
    run_example "$dir/$example" "$registry"
  done

  # The same with pkg-config, the compiler called by hand.
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  local flags libdir
  flags=$(pkg-config --cflags --libs ceplatform)
  libdir=$(pkg-config --variable=libdir ceplatform)
  # shellcheck disable=SC2086
  cc -std=c11 -Wall -Wextra -pedantic -Werror "$examples/embed-c/main.c" $flags -Wl,-rpath,"$libdir" \
    -o "$work/$round-embed-c-pc" || fail "cc with pkg-config"
  # shellcheck disable=SC2086
  c++ -std=c++17 -Wall -Wextra -Werror "$examples/embed-cxx/main.cpp" $flags -Wl,-rpath,"$libdir" \
    -o "$work/$round-embed-cxx-pc" || fail "c++ with pkg-config"
  run_example "$work/$round-embed-c-pc" "$registry"
  run_example "$work/$round-embed-cxx-pc" "$registry"
}

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
check_tree "$work/prefix"
build_and_run "$work/prefix" first
run_ctlhost "$work/prefix"

mkdir "$work/elsewhere"
mv "$work/prefix" "$work/elsewhere/moved"
check_tree "$work/elsewhere/moved"
build_and_run "$work/elsewhere/moved" moved
run_ctlhost "$work/elsewhere/moved"
echo "the installed SDK builds and runs both examples, before and after the move"

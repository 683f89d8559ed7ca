#!/usr/bin/env bash
# ctlreg: registers, lists and unregisters servers in the registry it is
# given (--registry, else CEPLATFORM_REGISTRY), refuses a library or a
# registry that others could have written, and says so by its exit status.
#
#     ctlreg_test.sh CTLREG LIBSERIALCTL LIBUICTL LIBCEPLATFORM
set -euo pipefail
ctlreg=$1 serial=$2 ui=$3 platform=$4
work=$(mktemp -d "${TMPDIR:-/tmp}/ctlreg-test.XXXXXX")
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
umask 022
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# expect STATUS PATTERN COMMAND...: the exit status and a line of the output.
expect() {
  local want=$1 pattern=$2
  shift 2
  local out status=0
  out=$("$@" 2>&1) || status=$?
  [ "$status" = "$want" ] || fail "$* exited $status, not $want: $out"
  [ -z "$pattern" ] || printf '%s\n' "$out" | grep -q -e "$pattern" || fail "$* printed no '$pattern': $out"
}

mkdir -m 700 "$work/reg"
reg=$work/reg/registry

# Register both, list them, list one, unregister one.
expect 0 "registered .*libserialctl.so in $reg" "$ctlreg" register --registry "$reg" "$serial" "$ui"
expect 0 "^serialctl.SerialControl.1	{1A41BB20-FF9B-407C-B6FD-6A9BBC46FD7E}	.*libserialctl.so$" \
  "$ctlreg" list --registry "$reg"
expect 0 "^uictl.CommandBarControl.1	" "$ctlreg" list --registry "$reg" "$ui"
[ "$("$ctlreg" list --registry "$reg" "$ui" | wc -l)" = 1 ] || fail "list of one server shows others"
expect 0 "unregistered .*libuictl.so" "$ctlreg" unregister --registry "$reg" "$ui"
"$ctlreg" list --registry "$reg" | grep -q uictl && fail "uictl is still listed after unregister"

# Without --registry: the one CEPLATFORM_REGISTRY names.
expect 0 "in $work/reg/env" env CEPLATFORM_REGISTRY="$work/reg/env" "$ctlreg" register "$ui"
expect 0 "^uictl.CommandBarControl.1	" env CEPLATFORM_REGISTRY="$work/reg/env" "$ctlreg" list
"$ctlreg" list --registry "$reg" | grep -q uictl && fail "the CEPLATFORM_REGISTRY run wrote into another registry"

# A library in a folder that others may write is refused, and not registered.
mkdir -m 777 "$work/open"
cp "$ui" "$work/open/libuictl.so"
expect 1 "refusing .*writable by" "$ctlreg" register --registry "$reg" "$work/open/libuictl.so"
"$ctlreg" list --registry "$reg" | grep -q "$work/open" && fail "the refused library was registered"
# So is a library that others may write.
mkdir -m 755 "$work/lib"
cp "$ui" "$work/lib/libuictl.so"
chmod 666 "$work/lib/libuictl.so"
expect 1 "refusing .*writable by" "$ctlreg" register --registry "$reg" "$work/lib/libuictl.so"

# A registry that others may write is not used.
mkdir -m 777 "$work/openreg"
expect 1 "" "$ctlreg" register --registry "$work/openreg/registry" "$serial"
[ ! -s "$work/openreg/registry" ] || fail "a registry in a folder others may write was written"

# Missing servers, libraries that are no servers, wrong command lines.
expect 1 "No such file" "$ctlreg" register --registry "$reg" "$work/missing.so"
expect 1 "DllRegisterServer of .* failed" "$ctlreg" register --registry "$reg" "$platform"
expect 2 "usage" "$ctlreg"
expect 2 "usage" "$ctlreg" frobnicate "$serial"
expect 2 "usage" "$ctlreg" register --registry "$reg"
expect 2 "usage" "$ctlreg" list --registry
expect 2 "usage" "$ctlreg" list --colour

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "ctlreg: every case held"

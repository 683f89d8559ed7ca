#!/usr/bin/env bash
# One installation, one registry: ctlhost keeps its registrations in a file
# beside its own lib/ folder unless CEPLATFORM_REGISTRY names another; given
# a registry shared with another installation it says so at start, and
# host.create refuses a class that the registry sends to the other
# installation's copy of a library. Also: the pty master ctlhost opens is not
# inherited by the programs a script starts.
#
#   installation_registry.sh BUILD_BIN_CTLHOST
set -u
ctlhost=$1
build=$(cd "$(dirname "$ctlhost")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A second installation: a copy of the program and of both deliverables.
other=$work/other
mkdir -p "$other/bin" "$other/lib"
cp "$ctlhost" "$other/bin/ctlhost"
cp "$build/lib/libserialctl.so" "$build/lib/libuictl.so" "$other/lib/"

# Unset, each installation uses the file beside its lib/ and nothing else.
home=$work/home
mkdir -p "$home"
env -u CEPLATFORM_REGISTRY -u XDG_DATA_HOME HOME="$home" "$other/bin/ctlhost" --list >"$work/list" 2>&1 \
  || fail "ctlhost --list of the copy failed: $(cat "$work/list")"
[[ -f $other/registry/ctlhost.reg ]] || fail "no registry beside the copy's lib/"
grep -q "$other/lib/libserialctl.so" "$other/registry/ctlhost.reg" || fail "the copy's registry does not name its library"
grep -q "$build/lib" "$other/registry/ctlhost.reg" && fail "the copy's registry names the build's libraries"
[[ -e $home/.local/share/ceplatform ]] && fail "the per-user registry was used"

# Shared on purpose: the second one to start says it replaces the first one's.
shared=$work/shared.reg
CEPLATFORM_REGISTRY=$shared "$other/bin/ctlhost" --list >/dev/null 2>&1 || fail "the copy could not register"
CEPLATFORM_REGISTRY=$shared "$ctlhost" --list >"$work/list" 2>"$work/err" || fail "ctlhost --list failed"
grep -q "another installation's library" "$work/err" || fail "no report of the other installation: $(cat "$work/err")"
grep -q "$build/lib/libserialctl.so" "$work/list" || fail "this installation's library is not registered: $(cat "$work/list")"

# The other one registers again while a script of this one runs: the script's
# host.create refuses to load the other installation's library.
cat >"$work/mixed.lua" <<LUA
assert(os.execute("CEPLATFORM_REGISTRY=$shared '$other/bin/ctlhost' --list >/dev/null 2>&1"))
local ok, err = pcall(host.create, "serialctl.SerialControl")
assert(not ok, "a class of another installation was created")
assert(tostring(err.description or err):find("another installation", 1, true), tostring(err.description or err))
LUA
CEPLATFORM_REGISTRY=$shared "$ctlhost" "$work/mixed.lua" >"$work/out" 2>&1 || fail "mixed: $(cat "$work/out")"

# The pty master stays with ctlhost.
cat >"$work/pty.lua" <<'LUA'
local pty = host.serial.pty()
local p = assert(io.popen("for f in /proc/self/fd/*; do readlink \"$f\"; done"))
local list = p:read("a")
p:close()
assert(not list:find("/dev/ptmx", 1, true), "a child inherited the pty master:\n" .. list)
LUA
CEPLATFORM_REGISTRY=$work/pty.reg "$ctlhost" "$work/pty.lua" >"$work/out" 2>&1 || fail "pty: $(cat "$work/out")"
echo "ok"

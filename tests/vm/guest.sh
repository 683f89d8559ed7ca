#!/bin/sh
# Runs in the test guest (tests/vm/init starts it in this machine's root, as
# the guest sees it): each guest test through this checkout's ctlhost, with
# COM1: mapped to the guest's 16550A and COM2: to its FTDI adapter — in the
# guest only. Prints each test's lines and a summary; the exit status is 0
# when nothing failed.
: "${VMTEST_ROOT:?}" "${VMTEST_BUILD:?}" "${VMTEST_SHARE:?}" "${VMTEST_TESTS:?}"
export CEPLATFORM_COMMAP="COM1:=/dev/ttyS1;COM2:=/dev/ttyUSB0"
export CEPLATFORM_COMMAP_STRICT=1
mkdir -p -m 700 /tmp/vmtest
export CEPLATFORM_REGISTRY=/tmp/vmtest/registry
export LUA_PATH="$VMTEST_ROOT/tests/vm/?.lua;;"

# The adapter is enumerated after the modules load; wait for its node.
i=0
while [ ! -c /dev/ttyUSB0 ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i + 1)); done
echo "guest: $(uname -r), $(nproc) CPUs; ttyS1: $(cat /sys/class/tty/ttyS1/type 2>/dev/null | sed 's/^4$/16550A/'), ttyUSB0: $(basename "$(readlink /sys/class/tty/ttyUSB0/device/driver 2>/dev/null)")"

if [ -n "${VMTEST_SHELL:-}" ]; then
  echo "guest: a shell; COM1: is /dev/ttyS1, COM2: /dev/ttyUSB0; sh $VMTEST_ROOT/tests/vm/ask.sh asks the peer; exit ends the guest"
  cd "$VMTEST_ROOT"
  setsid -w -c sh -i </dev/ttyS0 >/dev/ttyS0 2>&1
  exit 0
fi

log=/tmp/vmtest.log
: > "$log"
status=0
for t in $VMTEST_TESTS; do
  echo "-- $t"
  { "$VMTEST_BUILD/bin/ctlhost" "$VMTEST_ROOT/tests/vm/$t.lua"; echo $? > /tmp/vmtest.rc; } 2>&1 | tee -a "$log"
  rc=$(cat /tmp/vmtest.rc)
  if [ "$rc" != 0 ]; then
    echo "FAIL  $t: ctlhost ended with status $rc" | tee -a "$log"
  fi
done
passed=$(grep -c '^ok ' "$log")
skipped=$(grep -c '^skip ' "$log")
failed=$(grep -c '^FAIL ' "$log")
echo "guest tests: $passed passed, $skipped skipped, $failed failed"
[ "$failed" = 0 ]

#!/bin/sh
# Asks the peer on the machine from a shell in the test guest
# (scripts/vmtest.sh --shell), as the guest tests do through vm.lua:
#
#   sh tests/vm/ask.sh send uart 48656c6c6f     bytes to ttyS1's far end
#   sh tests/vm/ask.sh recv usb 5 10000         5 bytes that reached ttyUSB0's far end
#   sh tests/vm/ask.sh unplug                   (tests/vm/peer.py lists the commands)
#
# Prints the answer; the status is 0 when it starts with "ok".
: "${VMTEST_SHARE:?run in the test guest}"
seq=/tmp/vmtest.peer-seq
n=$(cat "$seq" 2>/dev/null || echo 0)
echo $((n + 1)) > "$seq"
echo "$*" > "$VMTEST_SHARE/$n.req.part"
mv "$VMTEST_SHARE/$n.req.part" "$VMTEST_SHARE/$n.req"
while [ ! -f "$VMTEST_SHARE/$n.ans" ]; do sleep 0.01; done
answer=$(cat "$VMTEST_SHARE/$n.ans")
rm -f "$VMTEST_SHARE/$n.ans"
echo "$answer"
case "$answer" in ok*) exit 0 ;; *) exit 1 ;; esac

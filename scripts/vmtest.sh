#!/usr/bin/env bash
# The serial control on the kernel's own drivers: boots a QEMU guest with a
# 16550A UART (guest ttyS1) and an FTDI USB adapter (guest ttyUSB0), and runs
# the guest tests (tests/vm/*.lua) in it with this checkout's build, against
# a peer program on this machine (tests/vm/peer.py) at the far end of each.
#
#   scripts/vmtest.sh [--build DIR] [TEST...]     TEST: a name of tests/vm/*.lua (default: all)
#   scripts/vmtest.sh [--build DIR] --shell        a shell in the guest on this terminal, the peer running
#
# The guest runs Debian's own kernel (the linux-image-6.1.*-amd64 package,
# fetched with apt-get download and unpacked, never installed here) from a
# small initramfs (busybox, the 9p, virtio, xhci and USB serial modules of
# that package). It sees this machine's root read-only over virtio-9p, with
# the guest's own /proc, /sys, /dev, /tmp and /run over it, and a writable
# scratch folder of the run. Its console is its ttyS0, written to this
# script's output; the test ports' far ends are QEMU chardev sockets that
# the peer holds, and the peer drives QEMU's monitor (QMP) to unplug and
# re-plug the adapter and to switch the UART's chardev.
#
# The kernel and the initramfs are kept in DIR/vm/ (DIR: build/ unless
# --build says otherwise) and made again only when missing. KVM is used when
# it starts a guest here, else software emulation (TCG); the output says
# which (VMTEST_ACCEL=tcg or kvm forces one). Exit status: 0 when every test
# passed or was skipped with its reason, 1 when one failed, 2 for bad use.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build
tests=()
shell=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --shell) shell=1; shift ;;
    -h|--help) sed -n '2,25p' "${BASH_SOURCE[0]}"; exit 0 ;;
    -*) echo "vmtest: unknown option $1" >&2; exit 2 ;;
    *) tests+=("$1"); shift ;;
  esac
done
if [[ ${#tests[@]} -eq 0 ]]; then
  for t in "$root"/tests/vm/[0-9]*.lua; do tests+=("$(basename "$t" .lua)"); done
fi
for t in "${tests[@]}"; do
  [[ -f "$root/tests/vm/$t.lua" ]] || { echo "vmtest: no test tests/vm/$t.lua" >&2; exit 2; }
done
[[ -x "$build/bin/ctlhost" ]] || { echo "vmtest: no $build/bin/ctlhost; build first (scripts/dev.sh build)" >&2; exit 2; }
for tool in qemu-system-x86_64 busybox cpio depmod modprobe dpkg-deb apt-get gcc; do
  command -v "$tool" >/dev/null || { echo "vmtest: $tool is missing (scripts/packages.txt lists its package)" >&2; exit 2; }
done
python=/usr/bin/python3
start=$SECONDS

# --- The kernel and the initramfs, made once ---------------------------------
cache=$build/vm
mkdir -p "$cache"
modules=(virtio_pci 9pnet_virtio 9p xhci_pci ftdi_sio)
# The kernel package, fetched once and kept.
deb=$(ls "$cache"/linux-image-6.1.*-amd64_*.deb 2>/dev/null | head -n1 || true)
if [[ -z "$deb" ]]; then
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null | sed -n 's/.*Depends: \(linux-image-6\.1\.[^ ]*-amd64\)$/\1/p' | head -n1)
  [[ -n "$pkg" ]] || { echo "vmtest: apt knows no linux-image-6.1.*-amd64 (apt-get update?)" >&2; exit 2; }
  echo "vmtest: fetching $pkg (once; kept in $cache)"
  # Lists older than the archive name a package it no longer has: once more
  # after an update.
  (cd "$cache" && { apt-get download -q "$pkg" >/dev/null 2>&1 ||
                    { flock /run/lock/ceplatform-setup.lock apt-get update -qq && apt-get download -q "$pkg" >/dev/null 2>&1; }; }) ||
    { echo "vmtest: apt-get download $pkg failed" >&2; exit 2; }
  deb=$(ls "$cache"/linux-image-6.1.*-amd64_*.deb | head -n1)
fi
# The kernel and the initramfs, made again when the package, the guest's
# init or the module list changed.
key=$( { basename "$deb"; cat "$root/tests/vm/init"; echo "${modules[*]}"; } | sha256sum | cut -d' ' -f1)
if [[ ! -f "$cache/vmlinuz" || ! -f "$cache/initramfs.gz" || "$(cat "$cache/image.key" 2>/dev/null)" != "$key" ]]; then
  work=$(mktemp -d "$cache/make.XXXXXX")
  trap 'rm -rf "$work"' EXIT
  dpkg-deb -x "$deb" "$work/pkg"
  version=$(basename "$(ls -d "$work"/pkg/lib/modules/*/ | head -n1)")
  depmod -b "$work/pkg" "$version"
  mkdir -p "$work/initramfs/bin" "$work/initramfs/modules"
  cp /bin/busybox "$work/initramfs/bin/busybox"
  cp "$root/tests/vm/init" "$work/initramfs/init"
  # Each module once, in the order modprobe would load them.
  for ko in $(for m in "${modules[@]}"; do
                modprobe -d "$work/pkg" -S "$version" --show-depends "$m" | awk '$1 == "insmod" { print $2 }'
              done | awk '!seen[$0]++'); do
    cp "$ko" "$work/initramfs/modules/"
    basename "$ko" >> "$work/initramfs/modules/order"
  done
  (cd "$work/initramfs" && find . | cpio -o -H newc --quiet | gzip -1) > "$cache/initramfs.gz"
  cp "$work/pkg/boot/vmlinuz-$version" "$cache/vmlinuz"
  basename "$deb" .deb > "$cache/kernel"
  echo "$key" > "$cache/image.key"
  rm -rf "$work"
  trap - EXIT
fi

# The guest's look at a tty beside the control.
if [[ ! -x "$cache/ttyinfo" || "$root/tests/vm/ttyinfo.c" -nt "$cache/ttyinfo" ]]; then
  gcc -O2 -Wall -o "$cache/ttyinfo" "$root/tests/vm/ttyinfo.c"
fi

# KVM when it boots a guest here: a machine without nested virtualisation may
# have /dev/kvm and still never run the guest's first instruction. The
# verdict is kept per kernel of this machine, so that only the first run
# pays for the probe's wait.
probe_kvm() {
  [[ -r /dev/kvm && -w /dev/kvm ]] || return 1
  timeout 15 qemu-system-x86_64 -accel kvm -cpu host -M pc -m 256 -nodefaults -no-user-config \
    -display none -no-reboot -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.gz" \
    -append "console=ttyS0 quiet panic=-1 vmtest.probe" -serial stdio </dev/null 2>/dev/null |
    grep -q "vmtest guest: booted"
}
accel=${VMTEST_ACCEL:-}
if [[ -z "$accel" ]]; then
  verdict="$(uname -r) $(cat "$cache/kernel")"
  if [[ -f "$cache/accel" && "$(sed -n 2p "$cache/accel")" == "$verdict" ]]; then
    accel=$(sed -n 1p "$cache/accel")
  else
    if probe_kvm; then accel=kvm; else accel=tcg; fi
    printf '%s\n%s\n' "$accel" "$verdict" > "$cache/accel"
  fi
fi
case "$accel" in
  kvm) cpu=host ;;
  tcg) cpu=max ;;
  *) echo "vmtest: VMTEST_ACCEL is kvm or tcg, not '$accel'" >&2; exit 2 ;;
esac

# --- One run ------------------------------------------------------------------
run=
qemu_pid=
peer_pid=
cleanup() {
  set +e
  [[ -n "$peer_pid" ]] && kill "$peer_pid" 2>/dev/null; [[ -n "$peer_pid" ]] && wait "$peer_pid" 2>/dev/null
  [[ -n "$qemu_pid" ]] && kill "$qemu_pid" 2>/dev/null; [[ -n "$qemu_pid" ]] && wait "$qemu_pid" 2>/dev/null
  [[ -n "$run" ]] && rm -rf "$run"
  peer_pid= qemu_pid= run=
  set -e
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "vmtest: $(cat "$cache/kernel"), $accel ($( [[ $accel == kvm ]] && echo "hardware virtualisation" || echo "software emulation")), $( [[ -n "$shell" ]] && echo "a shell" || echo "tests: ${tests[*]}")"

# Boots the guest once; sets status (the guest's, 1 without one) and
# crashed (QEMU's signal when it died of one, else empty).
boot() {
  run=$(mktemp -d "$cache/run.XXXXXX")
  share=$run/share
  mkdir -p "$share"
  # What the guest runs in this machine's root: every test through ctlhost,
  # each port mapped in the guest only.
  cat > "$share/guest.sh" <<EOF
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
export HOME=/tmp
export VMTEST_ROOT='$root' VMTEST_BUILD='$build' VMTEST_SHARE='$share' VMTEST_TTYINFO='$cache/ttyinfo'
export VMTEST_TESTS='${tests[*]}' VMTEST_SHELL='$shell'
exec /bin/sh '$root/tests/vm/guest.sh'
EOF
  qemu=(qemu-system-x86_64 -accel "$accel" -cpu "$cpu" -M pc -m 768 -smp 2
    -nodefaults -no-user-config -display none -no-reboot
    -kernel "$cache/vmlinuz" -initrd "$cache/initramfs.gz"
    -append "console=ttyS0 quiet loglevel=3 panic=-1 vmtest.run=$share"
    -qmp "unix:$run/qmp.sock,server=on,wait=off"
    -chardev "stdio,id=console,signal=off" -serial chardev:console
    -chardev "socket,id=uart,path=$run/uart.sock,server=on,wait=off,telnet=on" -serial chardev:uart
    -device qemu-xhci,id=xhci
    -chardev "socket,id=usb,path=$run/usb.sock,server=on,wait=off,telnet=on"
    -device usb-serial,id=adapter,bus=xhci.0,chardev=usb
    -fsdev "local,id=root,path=/,security_model=none,readonly=on,multidevs=remap"
    -device virtio-9p-pci,fsdev=root,mount_tag=root
    -fsdev "local,id=scratch,path=$share,security_model=none"
    -device virtio-9p-pci,fsdev=scratch,mount_tag=scratch)

  if [[ -n "$shell" ]]; then
    # A command put in the background reads /dev/null unless told otherwise.
    exec 3<&0
    "${qemu[@]}" <&3 &
    exec 3<&-
  else
    "${qemu[@]}" </dev/null &
  fi
  qemu_pid=$!
  "$python" "$root/tests/vm/peer.py" "$run" &
  peer_pid=$!

  # The guest powers itself off when its tests are done; a guest that hangs
  # is stopped after a generous time (software emulation on two busy cores).
  local limit=${VMTEST_TIMEOUT:-900} waited=0
  [[ -n "$shell" ]] && limit=$((7 * 24 * 3600))
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if (( waited >= limit * 10 )); then
      echo "vmtest: the guest did not finish within $limit s; stopped" >&2
      break
    fi
    if ! kill -0 "$peer_pid" 2>/dev/null; then
      echo "vmtest: the peer program ended (its error is above); the guest is stopped" >&2
      break
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  crashed=
  status=1
  if [[ -f "$share/status" ]]; then
    status=$(cat "$share/status")
  else
    if ! kill -0 "$qemu_pid" 2>/dev/null; then
      local qemu_status=0
      wait "$qemu_pid" || qemu_status=$?
      qemu_pid=
      if (( qemu_status > 128 )); then crashed=$((qemu_status - 128)); fi
    fi
    echo "vmtest: the guest ended without a result" >&2
  fi
  cleanup
}

boot
# QEMU itself dying of a signal (seen twice here: a segmentation fault of
# QEMU 7.2 while the adapter was being unplugged) says nothing of the
# control: the run is made once more, and the output says so.
if [[ -n "$crashed" && -z "$shell" ]]; then
  echo "vmtest: QEMU died of signal $crashed; the whole run once more"
  boot
fi
echo "vmtest: $accel, $(( SECONDS - start )) s, $( [[ $status == 0 ]] && echo passed || echo FAILED)"
[[ $status == 0 ]]

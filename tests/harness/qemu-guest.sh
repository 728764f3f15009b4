#!/usr/bin/env bash
# Runs the tool's tests on Linux's own serial drivers: boots a QEMU guest (TCG) with Debian's
# kernel, unpacked by scripts/guest-kernel.sh, and the host's root shared read-only under an
# overlay, so that this build runs there unchanged. The guest has two ports, each looped back
# here by an echo that counts what it takes and sends (testkit/guestecho.cpp):
#   /dev/ttyS1    a 16550 (8250 driver)
#   /dev/ttyUSB0  an FTDI USB adapter (ftdi_sio)
# tests/drivers/guest-run.sh runs the tests in the guest. It asks for what only the host can do
# by writing a word to the shared folder's file "request": "break" (a break on ttyS1), "pace"
# (the adapter's far end turns slow, or back), "drop" (both far ends drop the echo they still
# hold), "unplug" and "plug" (the adapter, through QEMU's monitor); the answer is the same word
# in "reply".
#
# Usage: qemu-guest.sh REALPORTS_TEST SERIAL_TESTS GUESTECHO RESULTS_DIR
# Where QEMU cannot run, says so in one line and skips (exit 77), but fails under CI.
set -euo pipefail
if [ $# -ne 4 ]; then
    echo "usage: $0 REALPORTS_TEST SERIAL_TESTS GUESTECHO RESULTS_DIR" >&2
    exit 2
fi
realports=$(realpath "$1")
serial_tests=$(realpath "$2")
guestecho=$(realpath "$3")
results=$4
source_dir=$(realpath "$(dirname "$0")/../..")
kernel=${BREM_GUEST_KERNEL:-$source_dir/build/guest-kernel}
# The whole run, boot to power-off, must fit well inside the stage's few minutes.
limit=${BREM_GUEST_LIMIT:-330}

cannot_run() {
    echo "drivers stage: QEMU cannot run here: $1 (scripts/install-deps.sh test installs it)"
    if [ -n "${CI:-}" ]; then
        exit 1
    fi
    exit 77
}
command -v qemu-system-x86_64 >/dev/null || cannot_run "no qemu-system-x86_64"
[ -x /bin/busybox ] || cannot_run "no /bin/busybox (busybox-static)"
[ -x /lib/systemd/systemd-udevd ] || cannot_run "no udevd (udev)"
[ -f "$kernel/vmlinuz" ] || cannot_run "no guest kernel in $kernel"
version=$(basename "$(dirname "$(compgen -G "$kernel/lib/modules/*/modules.dep" | head -n 1)")")

work=$(mktemp -d)
out=$work/out
mkdir -p "$out" "$results"
qemu=
echoes=()
cleanup() {
    # QEMU that waits on a chardev ignores SIGTERM: SIGKILL always ends it.
    if [ -n "$qemu" ]; then
        kill -KILL "$qemu" 2>/dev/null || true
        wait "$qemu" 2>/dev/null || true
    fi
    for pid in "${echoes[@]}"; do
        kill -TERM "$pid" 2>/dev/null || true
    done
    for pid in "${echoes[@]}"; do
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT

# The initramfs: busybox, /init, and the modules the guest loads with their dependencies.
initrd=$work/initrd
mkdir -p "$initrd/bin" "$initrd/lib/modules/$version"
cp /bin/busybox "$initrd/bin/"
ln -s busybox "$initrd/bin/sh"
cp "$source_dir/tests/drivers/guest-init.sh" "$initrd/init"
chmod +x "$initrd/init"
modules=$kernel/lib/modules/$version
cp "$modules/modules.dep" "$modules/modules.alias" "$modules/modules.builtin" \
    "$initrd/lib/modules/$version/" 2>/dev/null || true
for module in virtio_pci 9pnet_virtio 9p overlay xhci_pci ftdi_sio; do
    # Module names have underscores where their files may have dashes.
    line=$(grep -E "/${module//_/[_-]}\.ko(\.xz|\.zst|\.gz)?:" "$modules/modules.dep" || true)
    [ -n "$line" ] || continue
    for file in ${line/:/}; do
        mkdir -p "$initrd/lib/modules/$version/$(dirname "$file")"
        cp "$modules/$file" "$initrd/lib/modules/$version/$file"
    done
done
(cd "$initrd" && find . | busybox cpio -o -H newc 2>/dev/null) | gzip -1 >"$work/initrd.gz"

cat >"$out/guest.env" <<EOF
BREM_REALPORTS=$realports
BREM_SERIAL_TESTS=$serial_tests
EOF

# A serial number of its own, as an FTDI adapter has in its EEPROM: QEMU would otherwise make one
# of the USB port, and the adapter plugged back into the next port would be another.
adapter_serial=BREM0001
began=$SECONDS
qemu-system-x86_64 -accel tcg -m 1536 -smp 2 -nic none -display none -no-reboot \
    -kernel "$kernel/vmlinuz" -initrd "$work/initrd.gz" \
    -append "console=ttyS0 panic=-1 edd=off quiet bremrun=$source_dir/tests/drivers/guest-run.sh" \
    -serial "file:$work/console.log" \
    -monitor "unix:$work/monitor.sock,server=on,wait=off" \
    -chardev "socket,id=u1,path=$work/u1.sock,server=on,wait=off,telnet=on" \
    -device isa-serial,chardev=u1 \
    -device qemu-xhci \
    -chardev "socket,id=ft,path=$work/ft.sock,server=on,wait=off,telnet=on" \
    -device "usb-serial,id=ft0,chardev=ft,serial=$adapter_serial" \
    -virtfs local,path=/,mount_tag=host,security_model=none,readonly=on,multidevs=remap \
    -virtfs "local,path=$out,mount_tag=out,security_model=none" \
    </dev/null >"$work/qemu.log" 2>&1 &
qemu=$!
"$guestecho" "$work/u1.sock" "$out/echo-ttyS1" 2>"$work/echo-ttyS1.log" &
echoes+=($!)
"$guestecho" "$work/ft.sock" "$out/echo-ttyUSB" 2>"$work/echo-ttyUSB.log" &
echoes+=($!)

monitor() {
    echo "$1" | timeout 10 socat - "UNIX-CONNECT:$work/monitor.sock" >>"$work/monitor.log" 2>&1
}

# Serves the guest's requests until QEMU powers off, or the limit has passed.
while kill -0 "$qemu" 2>/dev/null; do
    if [ $((SECONDS - began)) -gt "$limit" ]; then
        echo "drivers stage: the guest did not power off within $limit s" >&2
        break
    fi
    if [ -f "$out/request" ]; then
        request=$(cat "$out/request")
        rm -f "$out/request"
        case "$request" in
            break) kill -USR1 "${echoes[0]}" ;;
            pace) kill -USR2 "${echoes[1]}" ;;
            drop) kill -HUP "${echoes[@]}" ;;
            unplug) monitor "device_del ft0" ;;
            plug) monitor "device_add usb-serial,id=ft1,chardev=ft,serial=$adapter_serial" ;;
            *) echo "drivers stage: the guest asked for '$request'" >&2 ;;
        esac
        echo "$request" >"$out/reply.new"
        mv "$out/reply.new" "$out/reply"
    fi
    sleep 0.1
done
echo "== the guest ran for $((SECONDS - began)) s"
kill -KILL "$qemu" 2>/dev/null || true
qemu_status=0
wait "$qemu" 2>/dev/null || qemu_status=$?
qemu=

status=$(cat "$out/status" 2>/dev/null || echo none)
# A QEMU that fails before the guest's kernel says a word cannot run here.
if [ "$qemu_status" -ne 0 ] && [ ! -s "$work/console.log" ]; then
    cannot_run "$(tail -n 1 "$work/qemu.log" 2>/dev/null)"
fi
for log in "$out"/*.log; do
    [ -f "$log" ] && { echo "== $(basename "$log")"; cat "$log"; }
done
cp "$out"/*.png "$out"/*.log "$results/" 2>/dev/null || true
if [ "$status" != 0 ]; then
    echo "== the guest's console"
    tail -n 60 "$work/console.log"
    cat "$work/qemu.log" "$work"/echo-*.log
    echo "drivers stage: the guest's tests failed (status $status)"
    exit 1
fi
cat "$work"/echo-*.log

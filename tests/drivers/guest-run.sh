#!/usr/bin/env bash
# Runs in the drivers stage's guest, as root in the host's root under an overlay: sets up what a
# desktop has (udevd, an X server, a user who is not root), then runs the window's scenarios on
# the real ports and the serial module's suite on each, writing their logs and the status to
# the shared folder OUT. tests/harness/qemu-guest.sh boots it.
# It is the guest's init (pid 1), and powers the guest off at its end.
# Usage: guest-run.sh OUT
set -uo pipefail
out=$1
# shellcheck source=/dev/null
. "$out/guest.env"

mount -t proc proc /proc
mount -t sysfs sys /sys
mkdir -p /dev/pts /dev/shm
mount -t devpts -o newinstance,ptmxmode=0666 devpts /dev/pts
ln -sf pts/ptmx /dev/ptmx
mount -t tmpfs shm /dev/shm
# A /tmp of the guest's own (no X server's lock of the host's), but the build and the tests stay
# where they are when the tree lives under /tmp, as a fresh clone may.
mkdir -p /mnt/host-tmp
mount --bind /tmp /mnt/host-tmp
mount -t tmpfs tmp /tmp
for program in "$BREM_REALPORTS" "$BREM_SERIAL_TESTS" "$0"; do
    case $program in
        /tmp/*)
            top=/tmp/$(echo "${program#/tmp/}" | cut -d/ -f1)
            mkdir -p "$top"
            mountpoint -q "$top" || mount --bind "/mnt/host-tmp${top#/tmp}" "$top"
            ;;
    esac
done
mount -t tmpfs run /run
export HOME=/tmp/home PATH=/usr/sbin:/usr/bin:/sbin:/bin
mkdir -p "$HOME"

log=$out/guest.log
say() { echo "guest: $*" | tee -a "$log"; }

# Every wait has a limit: a tenth of a second at a time, for up to $1 seconds.
await() {
    local limit=$1
    shift
    for _ in $(seq $((limit * 10))); do
        "$@" && return 0
        sleep 0.1
    done
    return 1
}

# The port list's descriptions come from udev's database, as on a desktop.
/lib/systemd/systemd-udevd --daemon 2>>"$log"
udevadm trigger --action=add
udevadm settle --timeout=30
await 20 test -e /dev/ttyUSB0 || say "no /dev/ttyUSB0"
say "ports: $(echo /dev/ttyS1 /dev/ttyUSB*)"
say "udev on ttyUSB0: $(udevadm info -q property -n /dev/ttyUSB0 2>&1 |
    grep -E '^ID_(MODEL|VENDOR|SERIAL_SHORT)=' | tr '\n' ' ')"

# A user who is not root, in the dialout group, for what TIOCEXCL keeps out: root gets past it.
useradd -M -d /tmp -G dialout brem 2>>"$log" || say "useradd failed"

Xvfb :1 -screen 0 800x600x24 -nolisten tcp 2>"$out/xvfb.log" &
await 30 test -S /tmp/.X11-unix/X1 || say "Xvfb did not start"

# Asks the host for $1 (tests/harness/qemu-guest.sh), waiting up to 30 s until it is done.
ask_host() {
    rm -f "$out/reply"
    echo "$1" >"$out/request.new"
    mv "$out/request.new" "$out/request"
    await 30 grep -qx "$1" "$out/reply" 2>/dev/null
}

# The far end drops the echo it holds, and the port takes in what was still on its way, until
# it has been quiet for a second: the suite's cases want a port with nothing stale on it.
drain() {
    ask_host drop || say "the host did not drop the echo"
    stty -F "$1" raw -echo min 0 time 10 && timeout 30 cat "$1" >/dev/null
}

status=0
run() {
    local name=$1
    shift
    local began=$SECONDS
    timeout -k 5 "$@" >"$out/$name.log" 2>&1
    local result=$?
    say "$name: status $result after $((SECONDS - began)) s"
    [ $result -eq 0 ] || status=1
}

# The serial module's cases that want only a port that echoes, on each real port. The FTDI
# first: the window's scenarios want the 16550 as it booted.
suite='EchoPlug.*:PortNames.*:DeviceFiles.RegularFile*:*NotAPort*'
suite+='-EchoPlug.CloseDiscardsQueuedOutput:EchoPlug.APseudoTerminalKeepsNoLineErrorCounts'
suite+=':EchoPlug.EchoGoesOnEachTimeThePortIsOpenedAgain'
# A thousand opens, each with its look for other holders, take minutes under emulation; the
# default stage counts the descriptors over them on the plug.
suite+=':EchoPlug.NoDescriptorLeaksOverManyOpens'
BREM_ECHO_PORT=/dev/ttyUSB0 run serial-ttyUSB0 60 "$BREM_SERIAL_TESTS" --gtest_filter="$suite"

BREM_GUEST_OUT=$out DISPLAY=:1 QT_QPA_PLATFORM=xcb run realports 200 "$BREM_REALPORTS"

drain /dev/ttyS1
BREM_ECHO_PORT=/dev/ttyS1 run serial-ttyS1 60 "$BREM_SERIAL_TESTS" --gtest_filter="$suite"

echo "$status" >"$out/status"
sync
# This script is the guest's init: its end is the guest's. Bash would read on in this file while
# the shared folder goes away: sleep takes its place until the power is off.
echo o >/proc/sysrq-trigger
exec sleep 30

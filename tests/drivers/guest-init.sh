#!/bin/sh
# The guest's /init, run by busybox from the initramfs: loads the modules, puts the host's root
# (shared read-only) under an overlay that keeps changes in memory, and makes that the root for
# the script that the kernel's line names in bremrun=, which powers the guest off.
# shellcheck shell=sh disable=SC2154
/bin/busybox --install -s /bin
mkdir -p /proc /sys /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

for module in virtio_pci 9pnet_virtio 9p overlay xhci_pci ftdi_sio; do
    modprobe "$module" || echo "guest: no module $module"
done

mkdir -p /host /rw /root /out
mount -t 9p -o trans=virtio,version=9p2000.L,ro host /host
mount -t tmpfs -o size=512m rw /rw
mkdir -p /rw/upper /rw/work
mount -t overlay overlay -o lowerdir=/host,upperdir=/rw/upper,workdir=/rw/work /root
mkdir -p /root/brem-out
mount -t 9p -o trans=virtio,version=9p2000.L out /root/brem-out
mount --move /dev /root/dev
# Proc and sys are mounted again inside: mounted here onto the overlay they come out empty.
umount /proc /sys

# Unknown words of the kernel's line reach init as variables: bremrun is the guest's script.
# A new root rather than a chroot: udevadm does nothing in a chroot.
exec switch_root /root /bin/bash "$bremrun" /brem-out

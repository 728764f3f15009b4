#!/usr/bin/env bash
# Unpacks Debian's current kernel into a folder for the guest that the drivers stage boots,
# without installing it: nothing of the host's /boot or /lib/modules is touched. Does nothing
# when the folder already holds a kernel with its modules' index.
# Usage: guest-kernel.sh DIR     (DIR/vmlinuz, DIR/lib/modules/VERSION)
set -euo pipefail
dir=${1:?usage: $0 DIR}

if [ -f "$dir/vmlinuz" ] && compgen -G "$dir/lib/modules/*/modules.dep" >/dev/null; then
    exit 0
fi

# The package that Debian's kernel meta-package points at now, such as linux-image-6.1.0-58-amd64.
current() {
    apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: \(linux-image-[0-9][^ ]*-amd64\)$/\1/p' | head -n 1
}
package=$(current)
if [ -z "$package" ]; then
    apt-get update -qq
    package=$(current)
fi
if [ -z "$package" ]; then
    echo "$0: apt knows no linux-image-amd64 to unpack for the guest" >&2
    exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# apt fetches as its own user, who must be able to write here.
chmod 755 "$work"
(cd "$work" && apt-get download -qq "$package")
dpkg-deb -x "$work"/"$package"_*.deb "$work/root"
version=${package#linux-image-}
rm -rf "$dir"
mkdir -p "$dir/lib/modules"
cp "$work/root/boot/vmlinuz-$version" "$dir/vmlinuz"
mv "$work/root/lib/modules/$version" "$dir/lib/modules/"
# The unpacked tree has no index of the modules' dependencies, and the host may have no kmod.
busybox depmod -b "$dir" "$version"
echo "Unpacked $package for the guest into $dir"

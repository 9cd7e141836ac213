#!/usr/bin/env bash
# powerpc's tests under a kernel of its own. Debian has no powerpc kernel
# (powerpc is a port, not a release architecture), so this builds one from
# Debian's kernel sources (the linux-source metapackage, followed at each
# run), for the Power Macintosh that qemu-system-ppc's mac99 machine is:
# pmac32_defconfig, with its console on the first serial port (ttyPZ0), no
# kernel debugger (which would stop a failing guest for a person to come),
# no modules and none of what a guest with no disk, network, sound or USB
# needs. Then linux-powerpc runs all its tests, those under qemu-user and
# the unit tests under that kernel (tests/shell/real_kernel.sh), as its
# preset's row says (tools/linux_hosts.sh). The build takes minutes, so CI
# leaves it out: tests/run_all.sh runs this when asked (POWERPC_KERNEL=1).
# The sources and the kernel are kept in build-powerpc-kernel, and the
# kernel is built again only when the sources move.
# Usage: [JOBS=N] tests/shell/powerpc_kernel.sh    (needs flex, bison and
# qemu-system-ppc: bash .ci/install-packages installs them)
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=${JOBS:-$(nproc)}
source tools/linux_hosts.sh
meta=${host_kernel[powerpc]}
[ "$meta" = linux-source ] || { echo "powerpc's row names $meta, not linux-source" >&2; exit 1; }
work=$PWD/build-powerpc-kernel
mkdir -p "$work"

package=$(apt-cache depends "$meta" 2>&1 | sed -n 's/^  Depends: \(linux-source-[0-9.]*\)$/\1/p' | head -1 || true)
[ -n "$package" ] || { echo "no package of sources that $meta depends on (apt-get update?)" >&2; exit 1; }
version=$(apt-cache show --no-all-versions "$package" | sed -n 's/^Version: //p' | head -1 || true)
[ -n "$version" ] || { echo "no version of $package (apt-get update?)" >&2; exit 1; }
tree=$work/${package}_$version
kernel=$tree/vmlinux
if [ ! -f "$kernel" ]; then
  echo "building powerpc's kernel from $package $version"
  rm -rf "$work"/linux-source-*
  download=$work/download
  rm -rf "$download"
  mkdir -p "$download"
  # apt says that it downloads as root, not as its own user: that is so.
  (cd "$download" && apt-get download -q "$package") >"$download/apt.log" 2>&1 ||
    { cat "$download/apt.log"; echo "cannot fetch $package"; exit 1; }
  dpkg-deb -x "$download"/*.deb "$download/unpacked"
  mkdir -p "$tree.part"
  tar -C "$tree.part" --strip-components=1 -xJf "$download/unpacked/usr/src/$package.tar.xz"
  rm -rf "$download"
  make_kernel() { make -C "$tree.part" -s ARCH=powerpc CROSS_COMPILE=powerpc-linux-gnu- "$@"; }
  make_kernel pmac32_defconfig
  "$tree.part/scripts/config" --file "$tree.part/.config" \
    --enable SERIAL_PMACZILOG --enable SERIAL_PMACZILOG_CONSOLE --disable SERIAL_PMACZILOG_TTYS \
    --enable DEVTMPFS --enable BLK_DEV_INITRD --enable TMPFS \
    --disable XMON --disable KGDB --disable MODULES \
    --disable DEBUG_INFO --enable DEBUG_INFO_NONE \
    --disable NET --disable SOUND --disable USB_SUPPORT --disable DRM --disable FB \
    --disable ATA --disable SCSI --disable MD --disable INPUT_KEYBOARD --disable INPUT_MOUSE
  make_kernel olddefconfig
  start=$SECONDS
  make_kernel -j "$jobs" vmlinux
  echo "powerpc's kernel built in $((SECONDS - start)) s on $jobs jobs"
  mv "$tree.part" "$tree"
fi

cmake --preset linux-powerpc -DKELVARIN_WERROR=ON -DKELVARIN_GUEST_KERNEL="$kernel"
cmake --build --preset linux-powerpc -j "$jobs"
ctest --preset linux-powerpc -j "$jobs"

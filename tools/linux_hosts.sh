# The Linux hosts besides amd64 that are built, tested and released, by
# Debian's name of each. Each has a toolchain file in cmake/toolchains/, the
# presets linux-ARCH and dist-linux-ARCH, and an archive in the release.
# Sourced by the scripts that go over them all.
# shellcheck disable=SC2034
linux_hosts=(i386 armhf armel arm64 s390x ppc64el riscv64 mips64el mipsel powerpc)

# The Linux hosts that Kelvarin is built, tested and released for, one row
# each, amd64 (the machine that builds them all) first. Adding a host is
# adding its row, then
#
#   bash tools/linux_hosts.sh write
#
# which makes the hosts' presets (cmake/linux-hosts-presets.json) and the
# tables of hosts in README.md and doc/linux-hosts.md from the rows; the
# unit test LinuxHosts.MadeFromTheRows (`bash tools/linux_hosts.sh check`)
# fails while any of them says otherwise.
# .ci/install-packages, tools/release.sh and the scripts of tests/shell
# source this file and go over the same rows.
#
# The columns, after Debian's name of the host (its architecture), "-" for
# none:
#   triplet  Debian's name of its cross compilers (g++-TRIPLET); amd64's own
#            compilers build amd64
#   uname    what `uname -m` says there (each thing it may say)
#   qemu     qemu's user-mode emulator that runs its programs here, and the
#   cpu      processor that it emulates, if not the emulator's default; none
#            where this machine runs them itself
#   reads    the files it can read, those that fit its address space: "any
#            size", or "under N GiB" (the end-to-end tests hold the tool to
#            it, through the build's facts: print_host_facts)
#   machine  the machine, in a few words
#   file     what `file` says of its programs, enough to tell them apart
#   arm      the ARM architecture its build attributes name (`readelf -A`),
#            which tells the two ARM ports apart where `file` cannot
#   kernel   for a host whose qemu user mode hands a lost page's fault to
#            the program at a wrong address (so that the guard against a
#            file cut while it is read cannot be seen there, and the tests
#            that need it skip under qemu), a kernel of the host's own that
#            qemu-system boots to run the unit tests there
#            (tests/shell/real_kernel.sh): Debian's
#            metapackage of a kernel image, for the architecture it names
#            (armel boots armhf's, which runs ARMv5 programs too), followed
#            at each run; or linux-source, for a kernel built from Debian's
#            sources, which is too dear for every run and so runs when
#            asked (tests/shell/powerpc_kernel.sh)
#   system   the qemu-system emulator that boots it,
#   -M       the machine that it emulates,
#   -cpu     the machine's processor, if not its default,
#   console  and the kernel's console there
# shellcheck disable=SC2034
linux_host_table='
# arch   | triplet                 | uname           | qemu          | cpu    | reads       | machine                                 | file                    | arm  | kernel                       | system             | -M              | -cpu       | console
amd64    | -                       | x86_64          | -             | -      | any size    | 64-bit x86                              | x86-64                  | -    | -                            | -                  | -               | -          | -
i386     | i686-linux-gnu          | i686            | -             | -      | under 4 GiB | 32-bit x86                              | Intel 80386             | -    | -                            | -                  | -               | -          | -
armhf    | arm-linux-gnueabihf     | armv7l          | qemu-arm      | -      | under 4 GiB | 32-bit ARMv7, hardware floating point   | ARM, EABI5              | v7   | linux-image-armmp:armhf      | qemu-system-arm    | virt            | cortex-a15 | ttyAMA0
armel    | arm-linux-gnueabi       | armv5tel armv7l | qemu-arm      | arm926 | under 4 GiB | 32-bit ARMv5TE, software floating point | ARM, EABI5              | v5TE | linux-image-armmp:armhf      | qemu-system-arm    | virt            | cortex-a15 | ttyAMA0
arm64    | aarch64-linux-gnu       | aarch64         | qemu-aarch64  | -      | any size    | 64-bit ARM                              | ARM aarch64             | -    | -                            | -                  | -               | -          | -
s390x    | s390x-linux-gnu         | s390x           | qemu-s390x    | -      | any size    | IBM Z, big-endian                       | IBM S/390               | -    | linux-image-s390x:s390x      | qemu-system-s390x  | s390-ccw-virtio | -          | ttysclp0
ppc64el  | powerpc64le-linux-gnu   | ppc64le         | qemu-ppc64le  | -      | any size    | 64-bit POWER, little-endian             | 64-bit PowerPC          | -    | -                            | -                  | -               | -          | -
riscv64  | riscv64-linux-gnu       | riscv64         | qemu-riscv64  | -      | any size    | 64-bit RISC-V                           | RISC-V                  | -    | -                            | -                  | -               | -          | -
mips64el | mips64el-linux-gnuabi64 | mips64          | qemu-mips64el | -      | any size    | 64-bit MIPS, little-endian              | MIPS, MIPS64            | -    | -                            | -                  | -               | -          | -
mipsel   | mipsel-linux-gnu        | mips            | qemu-mipsel   | -      | under 2 GiB | 32-bit MIPS, little-endian              | MIPS, MIPS32            | -    | linux-image-4kc-malta:mipsel | qemu-system-mipsel | malta           | 24Kf       | ttyS0
powerpc  | powerpc-linux-gnu       | ppc             | qemu-ppc      | -      | under 4 GiB | 32-bit POWER, big-endian, a Debian port | MSB executable, PowerPC | -    | linux-source                 | qemu-system-ppc    | mac99           | -          | ttyPZ0
'

linux_hosts_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# The rows, read into one array per column, by host. all_linux_hosts lists
# every host, linux_hosts those that amd64 cross-builds (all but itself),
# both in the table's order.
all_linux_hosts=()
linux_hosts=()
declare -gA host_triplet host_uname host_qemu host_qemu_cpu host_reads host_machine host_file \
  host_arm host_kernel host_system host_system_machine host_system_cpu host_console
while IFS='|' read -ra row; do
  for i in "${!row[@]}"; do
    cell=${row[i]}
    cell=${cell#"${cell%%[! ]*}"}
    cell=${cell%"${cell##*[! ]}"}
    [ "$cell" != - ] || cell=
    row[i]=$cell
  done
  arch=${row[0]:-}
  [ -n "$arch" ] && [[ $arch != '#'* ]] || continue
  if [ "${#row[@]}" != 14 ]; then
    echo "tools/linux_hosts.sh: the row of $arch has ${#row[@]} cells, not 14" >&2
    return 1
  fi
  all_linux_hosts+=("$arch")
  host_triplet[$arch]=${row[1]}
  host_uname[$arch]=${row[2]}
  host_qemu[$arch]=${row[3]}
  host_qemu_cpu[$arch]=${row[4]}
  host_reads[$arch]=${row[5]}
  host_machine[$arch]=${row[6]}
  host_file[$arch]=${row[7]}
  host_arm[$arch]=${row[8]}
  host_kernel[$arch]=${row[9]}
  host_system[$arch]=${row[10]}
  host_system_machine[$arch]=${row[11]}
  host_system_cpu[$arch]=${row[12]}
  host_console[$arch]=${row[13]}
  [ -z "${host_triplet[$arch]}" ] || linux_hosts+=("$arch")
done <<<"$linux_host_table"
unset row i cell arch

# What a host's tests run under, in words.
host_runs_under() {
  local arch=$1
  if [ -z "${host_qemu[$arch]}" ]; then
    echo "the amd64 kernel itself"
  else
    echo "${host_qemu[$arch]}${host_qemu_cpu[$arch]:+ -cpu ${host_qemu_cpu[$arch]}}"
  fi
}

# Whether qemu's user mode loses a lost page's fault address for a host:
# where its row names a kernel of its own to run the tests that need one.
host_qemu_loses_fault_address() {
  [ -n "${host_qemu[$1]}" ] && [ -n "${host_kernel[$1]}" ]
}

# What the tests need to know of the host that the compilers TRIPLET build
# for (none: amd64's own), from its row, as lines of the build's facts
# (tests/CMakeLists.txt): the files it reads, and whether qemu's user mode
# loses a lost page's fault address there (tests/support/emulator.cpp).
print_host_facts() {
  local arch
  for arch in "${all_linux_hosts[@]}"; do
    [ "${host_triplet[$arch]}" = "$1" ] || continue
    if ! [[ ${host_reads[$arch]} =~ ^(any size|under [1-9][0-9]* GiB)$ ]]; then
      echo "tools/linux_hosts.sh: $arch reads \"${host_reads[$arch]}\", not \"any size\" nor \"under N GiB\"" >&2
      return 1
    fi
    echo "reads ${host_reads[$arch]}"
    if host_qemu_loses_fault_address "$arch"; then
      echo "qemu-loses-fault-address yes"
    else
      echo "qemu-loses-fault-address no"
    fi
    return
  done
  echo "tools/linux_hosts.sh: no row of a host built with the compilers \"$1\"" >&2
  return 1
}

# Where the guard against a file cut while it is read is tested for a host:
# under a real kernel (this machine's own, or the host's own kernel under
# qemu-system), or under qemu's user mode alone, which shows it for the
# hosts whose qemu keeps the fault address.
host_guard_tested() {
  local arch=$1
  if [ -z "${host_triplet[$arch]}" ]; then
    echo "a real kernel"
  elif [ -z "${host_qemu[$arch]}" ]; then
    echo "a real kernel (amd64's)"
  elif [ "${host_kernel[$arch]}" = linux-source ]; then
    echo "a real kernel built from Debian's sources, only when asked"
  elif [ -n "${host_kernel[$arch]}" ]; then
    echo "a real kernel: Debian's, under qemu-system"
  else
    echo "qemu-user"
  fi
}

# The table of README.md's Install section: which archive to install where,
# what it reads, and where its guard is tested.
print_readme_table() {
  local arch version uname
  version=$(bash "$linux_hosts_root/tools/version.sh")
  echo '| `dpkg --print-architecture` | `uname -m` | Archive | Files it can read | Guard tested under |'
  echo '|---|---|---|---|---|'
  for arch in "${all_linux_hosts[@]}"; do
    uname=$(printf '`%s`, ' ${host_uname[$arch]})
    printf '| `%s` | %s | `kelvarin-%s-linux-%s.tar.gz` | %s | %s |\n' "$arch" "${uname%, }" \
      "$version" "$arch" "${host_reads[$arch]}" "$(host_guard_tested "$arch")"
  done
}

# The first table of doc/linux-hosts.md: how each host that amd64
# cross-builds is built and tested.
print_doc_table() {
  local arch runs
  echo '| Debian architecture | Machine | Cross compiler (`g++-…`) | Tests run under | Guard tested under |'
  echo '|---|---|---|---|---|'
  for arch in "${linux_hosts[@]}"; do
    runs=$(host_runs_under "$arch")
    [ -z "${host_qemu[$arch]}" ] || runs="\`$runs\`"
    printf '| `%s` | %s | `%s` | %s | %s |\n' "$arch" "${host_machine[$arch]}" \
      "${host_triplet[$arch]}" "$runs" "$(host_guard_tested "$arch")"
  done
}

# The second: the kernels of their own that the unit tests of some hosts
# run under too.
print_kernel_table() {
  local arch kernel
  echo '| Host | Its own kernel | Booted by | Console |'
  echo '|---|---|---|---|'
  for arch in "${linux_hosts[@]}"; do
    case ${host_kernel[$arch]} in
      '') continue ;;
      linux-source) kernel="built from Debian's \`linux-source\`, when asked" ;;
      *) kernel="Debian's \`${host_kernel[$arch]}\`" ;;
    esac
    printf '| `%s` | %s | `%s -M %s%s` | `%s` |\n' "$arch" "$kernel" "${host_system[$arch]}" \
      "${host_system_machine[$arch]}" "${host_system_cpu[$arch]:+ -cpu ${host_system_cpu[$arch]}}" \
      "${host_console[$arch]}"
  done
}

# The third: what each host's build and tests need installed, as
# .ci/install-packages installs it for all of them, and what the run of its
# unit tests under its own kernel needs besides: the package lists of the
# kernel's architecture (which may be another host's: armel boots armhf's),
# the qemu-system emulator that boots it and cpio for its initramfs, and
# flex and bison for a kernel built from the sources.
print_recipe_table() {
  local arch packages kernel
  echo '| Preset | Its build and tests need | Its run under its own kernel needs besides |'
  echo '|---|---|---|'
  for arch in "${linux_hosts[@]}"; do
    packages="${host_qemu[$arch]:+qemu-user }googletest g++-${host_triplet[$arch]}"
    case ${host_kernel[$arch]} in
      '') kernel='no kernel of its own' ;;
      linux-source)
        kernel="\`apt-get install -y --no-install-recommends ${host_system[$arch]} cpio flex bison\`"
        kernel+=" (when asked: \`tests/shell/powerpc_kernel.sh\`)"
        ;;
      *)
        kernel="\`dpkg --add-architecture ${host_kernel[$arch]##*:} && apt-get update\`,"
        kernel+=" \`apt-get install -y --no-install-recommends ${host_system[$arch]} cpio\`"
        ;;
    esac
    printf '| `linux-%s` | `apt-get install -y %s` | %s |\n' "$arch" "$packages" "$kernel"
  done
}

# What is made from the rows: each file, and what of it, a whole file (the
# presets) or tables of a Markdown file, each found by its first column's
# name.
declare -gA linux_hosts_made=([cmake/linux-hosts-presets.json]=presets
  [README.md]=readme_table [doc/linux-hosts.md]="doc_table recipe_table kernel_table")

# Its standard input with the table that TABLE's first line heads put in
# the place of the one whose first column has the same name.
put_table() {
  local table=$1 first
  first=${table#|}
  first="|${first%%|*}|"
  awk -v table="$table" -v first="$first" '
    index($0, first) == 1 && !found { print table; replacing = 1; found = 1; next }
    replacing && /^\|/ { next }
    { replacing = 0; print }
    END { if (!found) exit 1 }
  ' || { echo "tools/linux_hosts.sh: no table that starts $first" >&2; return 1; }
}

# FILE as the rows make it.
linux_hosts_expected() {
  local file=$1 what text
  if [ "${linux_hosts_made[$file]}" = presets ]; then
    print_presets
    return
  fi
  text=$(cat "$linux_hosts_root/$file")
  for what in ${linux_hosts_made[$file]}; do
    text=$(put_table "$(print_$what)" <<<"$text") || { echo "in $file" >&2; return 1; }
  done
  printf '%s\n' "$text"
}

# A JSON string of its argument.
json_string() {
  local s=${1//\\/\\\\}
  printf '"%s"' "${s//\"/\\\"}"
}

# Its arguments, each a JSON value, as the items of an array.
json_items() {
  local item first=1
  for item; do
    [ -n "$first" ] || printf ',\n'
    first=
    printf '%s' "$item"
  done
  printf '\n'
}

# The configure, build and test presets of every host that amd64
# cross-builds, as cmake/linux-hosts-presets.json holds them.
print_presets() {
  local arch kernel name configure=() build=() test=()
  configure+=('    {
      "name": "linux-host",
      "hidden": true,
      "description": "Made by tools/linux_hosts.sh from its rows, one per host: edit a row, then run bash tools/linux_hosts.sh write. A Linux host cross-built with Debian'"'"'s compilers, in a folder named after its preset, a release build (as base in CMakePresets.json)",
      "binaryDir": "${sourceDir}/build-${presetName}",
      "toolchainFile": "${sourceDir}/cmake/toolchains/linux-gnu.cmake",
      "cacheVariables": {
        "CMAKE_BUILD_TYPE": "Release"
      }
    }')
  test+=('    {
      "name": "linux-host",
      "hidden": true,
      "description": "As test-base in CMakePresets.json: failures show their output; a preset that finds no tests fails",
      "output": {
        "outputOnFailure": true
      },
      "execution": {
        "noTestsAction": "error"
      }
    }')
  for arch in "${linux_hosts[@]}"; do
    # A kernel built from the sources is given when asked for, not here.
    kernel=${host_kernel[$arch]}
    name="Linux on $arch (${host_machine[$arch]}), static, with Debian's cross compiler; tests under $(host_runs_under "$arch")"
    case $kernel in
      '') ;;
      linux-source)
        kernel=
        name+=", and when asked under a kernel built from Debian's sources"
        ;;
      *) name+=", and under Debian's kernel ($kernel) on ${host_system[$arch]}" ;;
    esac
    configure+=("    {
      \"name\": \"linux-$arch\",
      \"inherits\": \"linux-host\",
      \"displayName\": $(json_string "$name"),
      \"cacheVariables\": {
        \"KELVARIN_LINUX_TRIPLET\": $(json_string "${host_triplet[$arch]}"),
        \"KELVARIN_QEMU\": $(json_string "${host_qemu[$arch]}"),
        \"KELVARIN_QEMU_CPU\": $(json_string "${host_qemu_cpu[$arch]}"),
        \"KELVARIN_GUEST_KERNEL\": $(json_string "$kernel"),
        \"KELVARIN_GUEST_QEMU\": $(json_string "${host_system[$arch]}"),
        \"KELVARIN_GUEST_MACHINE\": $(json_string "${host_system_machine[$arch]}"),
        \"KELVARIN_GUEST_CPU\": $(json_string "${host_system_cpu[$arch]}"),
        \"KELVARIN_GUEST_CONSOLE\": $(json_string "${host_console[$arch]}")
      }
    }")
    build+=("    {
      \"name\": \"linux-$arch\",
      \"configurePreset\": \"linux-$arch\"
    }")
    test+=("    {
      \"name\": \"linux-$arch\",
      \"inherits\": \"linux-host\",
      \"configurePreset\": \"linux-$arch\"
    }")
  done
  printf '{\n  "version": 6,\n  "configurePresets": [\n'
  json_items "${configure[@]}"
  printf '  ],\n  "buildPresets": [\n'
  json_items "${build[@]}"
  printf '  ],\n  "testPresets": [\n'
  json_items "${test[@]}"
  printf '  ]\n}\n'
}

# Run as a program: `write` makes the presets and the tables from the rows;
# `check` says whether they are as the rows make them, and fails if not;
# `facts TRIPLET` prints the facts of the host that TRIPLET builds for.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
  set -euo pipefail
  case ${1:-} in
    write)
      for file in "${!linux_hosts_made[@]}"; do
        expected=$(linux_hosts_expected "$file")
        printf '%s\n' "$expected" >"$linux_hosts_root/$file"
        echo "wrote $file"
      done
      ;;
    check)
      stale=()
      for file in "${!linux_hosts_made[@]}"; do
        expected=$(linux_hosts_expected "$file")
        diff -u --label "$file" --label "$file as the rows of tools/linux_hosts.sh make it" \
          "$linux_hosts_root/$file" <(printf '%s\n' "$expected") || stale+=("$file")
      done
      if [ "${#stale[@]}" -gt 0 ]; then
        echo "${stale[*]}: not as the rows of tools/linux_hosts.sh make them;" \
          "run bash tools/linux_hosts.sh write"
        exit 1
      fi
      echo "the presets and the tables of hosts are as the rows of tools/linux_hosts.sh make them"
      ;;
    facts) print_host_facts "${2:-}" ;;
    *)
      echo "usage: bash tools/linux_hosts.sh write|check|facts TRIPLET" >&2
      exit 2
      ;;
  esac
fi

#!/usr/bin/env bash
# A descriptor table of a million entries in a large sparse file: the walk's
# cost must grow linearly with the table's length and its memory not at all.
# Instructions are counted by callgrind (repeatable on a busy machine) and
# peak heap and stack by massif, for a quarter of the table and for all of it.
#
#   bench/long_table.sh BUILD_DIR     (a native build with its tests built)
set -euo pipefail
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$build/kelvarin" "$1" \
    >/dev/null 2>"$work/cg.log"
  sed -n 's/^summary: *//p' "$work/cg.out"
}

# Peak of heap and stack bytes; massif needs the dynamically linked build to
# see malloc.
peak_memory() {
  valgrind --tool=massif --stacks=yes --massif-out-file="$work/ms.out" \
    "$build/tests/kelvarin_memcheck" "$1" >/dev/null 2>"$work/ms.log"
  awk -F= '/^mem_heap_B|^mem_heap_extra_B|^mem_stacks_B/ { s += $2 }
           /^snapshot/ { if (s > m) m = s; s = 0 }
           END { if (s > m) m = s; print m }' "$work/ms.out"
}

declare -A ir mem
for n in 250000 1000000; do
  "$build/tests/kelvarin_make_image" long-table "$n" "$work/table-$n.exe"
  lines=$("$build/kelvarin" "$work/table-$n.exe" | wc -l)
  [ "$lines" -eq "$n" ] || { echo "expected $n lines, got $lines"; exit 1; }
  ir[$n]=$(instructions "$work/table-$n.exe")
  mem[$n]=$(peak_memory "$work/table-$n.exe")
  printf '%8d descriptors: %12d instructions (%5.1f a descriptor), peak heap+stack %7d bytes\n' \
    "$n" "${ir[$n]}" "$(echo "${ir[$n]} / $n" | bc -l)" "${mem[$n]}"
done

ratio=$(echo "${ir[1000000]} / ${ir[250000]}" | bc -l)
printf 'instructions, 4x the table: %.2fx\n' "$ratio"
if (( $(echo "$ratio < 3.6 || $ratio > 4.4" | bc -l) )); then
  echo "FAIL: the cost is not linear in the table's length"
  exit 1
fi
if (( mem[1000000] > mem[250000] + 4096 )); then
  echo "FAIL: memory grows with the table's length"
  exit 1
fi
echo "long table: linear time, constant memory"

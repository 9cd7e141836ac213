#!/usr/bin/env bash
# kelvarin beside the floor (an empty static C program: process start-up and
# nothing else) and beside objdump -p and llvm-readobj --coff-imports, on a
# small image, a large real image and a 1 GiB sparse image, in one run:
#   instructions  valgrind --tool=callgrind (repeatable on a busy machine)
#   wall time     hyperfine
#   peak memory   /usr/bin/time -v (maximum resident set size)
# and checks the targets. Usage: bench/compare.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKELVARIN_STATIC=ON -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kelvarin >/dev/null
kelvarin=$build/kelvarin

printf 'int main(void) { return 0; }\n' >"$work/floor.c"
cc -O2 -static -o "$work/floor" "$work/floor.c"

# Small: a console program from the test fixtures. Large: the largest PE
# image that the machine's packages provide, or one made for the purpose.
x86_64-w64-mingw32-gcc -O2 -s -o "$work/small.exe" tests/fixtures/app.c \
  -luser32 -ladvapi32 -lshell32
large=$(find /usr/lib -iname '*.dll' -size +25M -printf '%s %p\n' 2>/dev/null | sort -rn | head -1 |
  cut -d' ' -f2-)
if [ -z "$large" ]; then
  # 26 MiB of read-only data in an ordinary program.
  printf '\t.section .rdata,"dr"\n\t.fill 27262976, 1, 0x90\n' >"$work/bulk.s"
  x86_64-w64-mingw32-gcc -O2 -s -o "$work/large.exe" tests/fixtures/app.c "$work/bulk.s" \
    -luser32 -ladvapi32 -lshell32
  large=$work/large.exe
fi
cp "$large" "$work/large.exe"
cp "$large" "$work/huge.exe"
truncate -s 1G "$work/huge.exe"  # grown sparse: only its first pages hold data
images=(small large huge)

instructions() {
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "$@" >/dev/null 2>"$work/cg.log"
  sed -n 's/^summary: *//p' "$work/cg.out"
}
peak_kib() {
  /usr/bin/time -v -o "$work/time.log" "$@" >/dev/null 2>&1 || true
  sed -n 's/.*Maximum resident set size (kbytes): *//p' "$work/time.log"
}
mean_us() {
  hyperfine -N --warmup 5 --runs 100 --export-csv "$work/h.csv" "$*" >/dev/null 2>&1
  awk -F, 'NR == 2 { printf "%.0f", $2 * 1e6 }' "$work/h.csv"
}

declare -A ir rss wall
measure() {
  local key=$1
  shift
  ir[$key]=$(instructions "$@")
  rss[$key]=$(peak_kib "$@")
  wall[$key]=$(mean_us "$@")
}

measure floor "$work/floor"
for image in "${images[@]}"; do
  measure "kelvarin $image" "$kelvarin" "$work/$image.exe"
  measure "objdump $image" objdump -p "$work/$image.exe"
  measure "llvm-readobj $image" llvm-readobj --coff-imports "$work/$image.exe"
done

printf '\nsmall: %s bytes; large: %s (%s bytes); huge: the large one grown to 1 GiB\n\n' \
  "$(stat -c %s "$work/small.exe")" "$(basename "$large")" "$(stat -c %s "$work/large.exe")"
printf '| %-20s | %14s | %9s | %9s | %12s | %9s |\n' command instructions "x floor" "wall µs" \
  "peak RSS KiB" "RSS-floor"
printf '|%s|%s:|%s:|%s:|%s:|%s:|\n' ---------------------- ---------------- ----------- \
  ----------- -------------- -----------
for key in floor "kelvarin small" "kelvarin large" "kelvarin huge" "objdump small" "objdump large" \
  "objdump huge" "llvm-readobj small" "llvm-readobj large" "llvm-readobj huge"; do
  printf '| %-20s | %14d | %9.2f | %9d | %12d | %9d |\n' "$key" "${ir[$key]}" \
    "$(echo "${ir[$key]} / ${ir[floor]}" | bc -l)" "${wall[$key]}" "${rss[$key]}" \
    "$((rss[$key] - rss[floor]))"
done

echo
missed=0
check() {
  if (( $(echo "$2" | bc -l) )); then echo "met:    $1"; else echo "MISSED: $1"; missed=1; fi
}
check "large image within 1.3x the floor's instructions" "${ir[kelvarin large]} <= 1.3 * ${ir[floor]}"
check "1 GiB image costs what the large one does (within 1%)" \
  "${ir[kelvarin huge]} <= 1.01 * ${ir[kelvarin large]} && ${ir[kelvarin huge]} >= 0.99 * ${ir[kelvarin large]}"
check "1 GiB image within 256 KiB of the floor's peak memory" "${rss[kelvarin huge]} <= ${rss[floor]} + 256"
check "100x fewer instructions than llvm-readobj (large image)" \
  "100 * ${ir[kelvarin large]} <= ${ir[llvm-readobj large]}"
exit $missed

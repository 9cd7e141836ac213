#!/usr/bin/env bash
# kelvarin beside the floor (an empty static C program: process start-up and
# nothing else) and beside objdump -p and llvm-readobj --coff-imports, on a
# small image, a large real image and a 1 GiB sparse image, in one run:
#   instructions  valgrind --tool=callgrind (repeatable on a busy machine)
#   wall time     hyperfine
#   peak memory   /usr/bin/time -v (maximum resident set size)
# The packaged binary (glibc shared, the C++ runtime inside) is measured
# beside its own floor, an empty dynamically linked C program. Then the
# throughput of each tool over a corpus of many images (wine's DLLs when wine
# is installed, else the test suite's images), each run under the same
# xargs -P"$JOBS" (all cores by default). Checks the targets.
# Usage: [JOBS=N] bench/compare.sh [BUILD_DIR [TEST_BUILD_DIR]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-bench}
test_build=${2:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The release preset's configuration, in a folder of the bench's own.
cmake --preset release -B "$build" -DBUILD_TESTING=OFF >/dev/null
cmake --build "$build" --target kelvarin >/dev/null
kelvarin=$build/kelvarin
cmake --preset package >/dev/null
cmake --build --preset package --target kelvarin >/dev/null
packaged=build-package/kelvarin

printf 'int main(void) { return 0; }\n' >"$work/floor.c"
cc -O2 -static -o "$work/floor" "$work/floor.c"
cc -O2 -o "$work/floor-dynamic" "$work/floor.c"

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
measure "floor dynamic" "$work/floor-dynamic"
measure "packaged large" "$packaged" "$work/large.exe"
for image in "${images[@]}"; do
  measure "kelvarin $image" "$kelvarin" "$work/$image.exe"
  measure "objdump $image" objdump -p "$work/$image.exe"
  measure "llvm-readobj $image" llvm-readobj --coff-imports "$work/$image.exe"
done

printf '\nsmall: %s bytes; large: %s (%s bytes); huge: the large one grown to 1 GiB\n\n' \
  "$(stat -c %s "$work/small.exe")" "$(basename "$large")" "$(stat -c %s "$work/large.exe")"
printf '| %-20s | %14s | %9s | %9s | %12s | %9s |\n' command instructions "x floor" "wall µs" \
  "peak RSS KiB" "RSS-floor"
printf '|%s|%s:|%s:|%s:|%s:|%s:|\n' ---------------------- --------------- ---------- \
  ---------- ------------- ----------
for key in floor "floor dynamic" "packaged large" "kelvarin small" "kelvarin large" "kelvarin huge" "objdump small" "objdump large" \
  "objdump huge" "llvm-readobj small" "llvm-readobj large" "llvm-readobj huge"; do
  base=floor
  [ "$key" = "packaged large" ] && base="floor dynamic"
  printf '| %-20s | %14d | %9.2f | %9d | %12d | %9d |\n' "$key" "${ir[$key]}" \
    "$(echo "${ir[$key]} / ${ir[$base]}" | bc -l)" "${wall[$key]}" "${rss[$key]}" \
    "$((rss[$key] - rss[$base]))"
done
echo "(the packaged binary's ratios are to the dynamic floor)"

# Throughput: the whole corpus, one process per file, spread over every core.
corpus=$work/corpus
source bench/corpus.sh
wine_or_seed_corpus "$corpus" "$test_build"
files=$(find "$corpus" -type f | wc -l)
jobs=${JOBS:-$(nproc)}
declare -A seconds
for tool in "$kelvarin" "objdump -p" "llvm-readobj --coff-imports"; do
  hyperfine --warmup 1 --runs 5 -i --export-csv "$work/t.csv" \
    "find '$corpus' -type f -print0 | xargs -0 -P$jobs -n1 $tool >/dev/null 2>&1" >/dev/null 2>&1
  seconds[$tool]=$(awk -F, 'NR == 2 { printf "%.3f", $2 }' "$work/t.csv")
done
printf '\nthroughput over %s files (%s), xargs -P%s -n1:\n\n' "$files" "$corpus_name" "$jobs"
printf '| %-28s | %8s | %8s |\n' command seconds files/s
printf '|%s|%s:|%s:|\n' ------------------------------ --------- ---------
for tool in "$kelvarin" "objdump -p" "llvm-readobj --coff-imports"; do
  name=$tool
  [ "$tool" = "$kelvarin" ] && name=kelvarin
  printf '| %-28s | %8s | %8.0f |\n' "$name" "${seconds[$tool]}" \
    "$(echo "$files / ${seconds[$tool]}" | bc -l)"
done

echo
missed=0
check() {
  if (( $(echo "$2" | bc -l) )); then echo "met:    $1"; else echo "MISSED: $1"; missed=1; fi
}
check "large image within 1.3x the floor's instructions" "${ir[kelvarin large]} <= 1.3 * ${ir[floor]}"
check "packaged binary within 1.3x the dynamic floor's instructions (large image)" \
  "${ir[packaged large]} <= 1.3 * ${ir[floor dynamic]}"
check "1 GiB image costs what the large one does (within 1%)" \
  "${ir[kelvarin huge]} <= 1.01 * ${ir[kelvarin large]} && ${ir[kelvarin huge]} >= 0.99 * ${ir[kelvarin large]}"
check "1 GiB image within 256 KiB of the floor's peak memory" "${rss[kelvarin huge]} <= ${rss[floor]} + 256"
check "100x fewer instructions than llvm-readobj (large image)" \
  "100 * ${ir[kelvarin large]} <= ${ir[llvm-readobj large]}"
exit $missed

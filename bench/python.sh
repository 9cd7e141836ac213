#!/usr/bin/env bash
# What the Python package costs, beside one native process per file, over
# a corpus (wine's DLLs and programs when wine is installed, else the test
# suite's images), each file's listing in full:
#   - on one core (taskset): the command once per file (xargs -n1), the
#     module by name, and from memory (the bytes read first, then listed);
#   - memory over 100,000 calls of each function: the resident set after
#     1,000 calls and after 100,000;
#   - instructions (callgrind) of the module's call, its Python objects
#     included, against the command's listing (ListImports and its sink's
#     writes), for the sample program;
#   - the README's Dask example on a LocalCluster of JOBS worker processes
#     (4 by default) against the in-process loop and against JOBS native
#     processes at once.
# Usage: [JOBS=N] bench/python.sh WHEEL [BUILD_DIR]   (BUILD_DIR: a native
# build with its sample, build by default)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
wheel=$(realpath "$1")
build=$(realpath "${2:-build}")
jobs=${JOBS:-4}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index -q "$wheel"
python=$work/venv/bin/python

corpus=$work/corpus
mkdir "$corpus"
wine_dlls=$(find /usr/lib/x86_64-linux-gnu/wine /usr/lib/i386-linux-gnu/wine -path '*-windows/*' \
  -type f \( -iname '*.dll' -o -iname '*.exe' \) 2>/dev/null || true)
if [ -n "$wine_dlls" ]; then
  corpus_name="wine's DLLs and programs"
  xargs -d '\n' cp -t "$corpus" --backup=numbered <<<"$wine_dlls"
else
  corpus_name="the test suite's images"
  "$build/tests/kelvarin_make_image" seeds "$corpus"
fi
files=$(find "$corpus" -type f | wc -l)
echo "corpus: $files files ($corpus_name)"

# One core: a process per file, then the module.
hyperfine -N --warmup 1 --runs 3 --export-csv "$work/native.csv" \
  "taskset -c 0 sh -c \"find '$corpus' -type f -print0 | xargs -0 -n1 '$build/kelvarin' >/dev/null 2>&1; true\"" \
  >/dev/null 2>&1
native_us=$(awk -F, -v n="$files" 'NR == 2 { printf "%.1f", $2 * 1e6 / n }' "$work/native.csv")
echo "one core, one native process per file: $native_us us a file"
taskset -c 0 "$python" - "$corpus" <<'PYTHON'
import os, sys, time
import kelvarin
paths = [entry.path for entry in os.scandir(sys.argv[1])]
def best(run, rounds=5):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return min(times) * 1e6 / len(paths)
by_name = best(lambda: [kelvarin.list_imports(p) for p in paths])
def read_and_list():
    for p in paths:
        with open(p, "rb") as f:
            kelvarin.list_imports_from_memory(f.read())
read_then_list = best(read_and_list)
images = [open(p, "rb").read() for p in paths]
start = time.perf_counter()
listings = [kelvarin.list_imports_from_memory(i) for i in images]
from_memory = (time.perf_counter() - start) * 1e6 / len(paths)
assert all(kelvarin.list_imports(p) == l for p, l in zip(paths, listings))
print(f"one core, in process: by name {by_name:.1f} us a file; read, then from memory "
      f"{read_then_list:.1f} us; from memory alone {from_memory:.1f} us")
PYTHON

# Memory over 100,000 calls.
"$python" - "$build/sample/hello.exe" <<'PYTHON'
import sys
import kelvarin
path = sys.argv[1]
image = open(path, "rb").read()
def resident_kib():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
for name, call in [("list_imports", lambda: kelvarin.list_imports(path)),
                   ("list_imports_from_memory", lambda: kelvarin.list_imports_from_memory(image))]:
    for _ in range(1000):
        call()
    before = resident_kib()
    for _ in range(99_000):
        call()
    print(f"{name}: resident {before} KiB after 1,000 calls, {resident_kib()} KiB after 100,000")
PYTHON

# Instructions: the module's call (built again unstripped, for its symbols)
# against the command's listing.
stage=$work/unstripped
KELVARIN_UNSTRIPPED=1 bash "$root/packaging/python/build_wheel.sh" "$stage/dist" >/dev/null
unzip -q -o "$stage/dist/"*.whl -d "$stage/site"
sample=$build/sample/hello.exe
valgrind --tool=callgrind --callgrind-out-file="$work/cmd.out" --toggle-collect='ListImports*' \
  "$build/kelvarin" "$sample" >/dev/null 2>"$work/cg.log"
command_ir=$(sed -n 's/^summary: *//p' "$work/cmd.out")
# The module's calls, each alone, 100 times.
module_ir() {
  PYTHONPATH=$stage/site valgrind --tool=callgrind --callgrind-out-file="$work/py.out" \
    --toggle-collect="*$1*" "$python" -c "
import sys, kelvarin
image = open(sys.argv[1], 'rb').read()
for _ in range(100):
    kelvarin.list_imports(sys.argv[1])
    kelvarin.list_imports_from_memory(image)
" "$sample" 2>"$work/cg.log"
  echo $(($(sed -n 's/^summary: *//p' "$work/py.out") / 100))
}
echo "instructions for $(basename "$sample"): the command's listing $command_ir;" \
  "the module's call by name $(module_ir ListFile), from memory $(module_ir ListMemory)"

# Dask on a LocalCluster against the in-process loop.
# (A file, not standard input: the workers start by spawn, which runs the
# main module's file again.)
cat >"$work/dask_bench.py" <<'PYTHON'
import os, re, subprocess, sys, time
from distributed import LocalCluster


def main():
    readme, corpus, jobs, script_file = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
    section = open(readme).read().split("\n## Python\n", 1)[1].split("\n## ", 1)[0]
    script = next(b for b in re.findall(r"^```python\n(.*?)^```$", section, re.S | re.M)
                  if b.startswith("# list_corpus.py"))
    with open(script_file, "w") as f:
        f.write(script)
    # The corpus, and ten links to each of its files: the difference between
    # the two runs is what the files cost, without the script's start and
    # its connection to the scheduler.
    larger = corpus + "-times-ten"
    os.mkdir(larger)
    for copy in range(10):
        os.mkdir(os.path.join(larger, str(copy)))
        for name in os.listdir(corpus):
            os.link(os.path.join(corpus, name), os.path.join(larger, str(copy), name))
    files = len(os.listdir(corpus))
    seconds = {}
    with LocalCluster(n_workers=jobs, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address=None) as cluster:
        for folder in (corpus, larger):
            start = time.perf_counter()
            subprocess.run([sys.executable, script_file, cluster.scheduler_address, folder],
                           check=True, stdout=subprocess.DEVNULL)
            seconds[folder] = time.perf_counter() - start
    per_file = (seconds[larger] - seconds[corpus]) / (9 * files)
    start = time.perf_counter()
    import kelvarin
    for entry in os.scandir(corpus):
        with open(entry.path, "rb") as f:
            kelvarin.list_imports_from_memory(f.read())
    loop = (time.perf_counter() - start) / files
    print(f"Dask, {jobs} workers: {seconds[corpus]:.2f} s for {files} files, "
          f"{seconds[larger]:.2f} s for {10 * files}: {per_file * 1e6:.0f} us a file "
          f"({1 / per_file:.0f} files/s); the in-process loop (read, then from memory) "
          f"{loop * 1e6:.0f} us a file ({1 / loop:.0f} files/s)")


if __name__ == "__main__":
    main()
PYTHON
"$python" "$work/dask_bench.py" "$root/README.md" "$corpus" "$jobs" "$work/list_corpus.py"
hyperfine -N --warmup 1 --runs 3 --export-csv "$work/parallel.csv" \
  "sh -c \"find '$corpus' -type f -print0 | xargs -0 -P$jobs -n1 '$build/kelvarin' >/dev/null 2>&1; true\"" \
  >/dev/null 2>&1
awk -F, -v n="$files" -v j="$jobs" \
  'NR == 2 { printf "native, %d processes at once: %.2f s (%.0f files/s)\n", j, $2, n / $2 }' \
  "$work/parallel.csv"

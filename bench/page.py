"""The page in headless Chromium with many names and many files: how long a
listing takes to be shown, and the longest task the page ran meanwhile (a
task of 50 ms or more is a "long task" to the browser, which reports each
to a PerformanceObserver; a page that runs one of 100 ms or more is felt to
freeze). Each case runs RUNS times, in a fresh load of the page opened from
disk, and the median of each figure is printed, with the worst.

Cases: one image of 200,000 names; one of 30,000 names, each read held
back 30 ms as from a slow disk, cleared once 13,000 names are shown, then a
small image given (the time from the Clear to the small image's listing
shown); ten small images at once; a folder of many files, by the folder
picker, to its table's end, against the native tool run on each of its
files in turn, in the same run; "Copy the list" of 2,000,000 names, from the
click to "Copied." (the longest task counted from the click).

Usage: /usr/bin/python3 bench/page.py WEB_DIR MAKE_IMAGE SAMPLE_DIR NATIVE_TOOL [RUNS [FOLDER]]
(MAKE_IMAGE: a native build's tests/kelvarin_make_image; NATIVE_TOOL: its
kelvarin; FOLDER: a folder of programs, such as wine's DLLs, else one of
696 images made from MAKE_IMAGE's seeds; run it under taskset, away from
the cores of other measurements.)
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
from browser import start_browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

WEB_DIR, MAKE_IMAGE, SAMPLE_DIR, NATIVE_TOOL = (os.path.abspath(a) for a in sys.argv[1:5])
RUNS = int(sys.argv[5]) if len(sys.argv) > 5 else 5
FOLDER = os.path.abspath(sys.argv[6]) if len(sys.argv) > 6 else None

# Set in the page before each case: the time of the pick, of the end of
# each listing and of the frame that shows it, and every long task.
WATCH = """
window.bench = { long: [], longAt: [], ended: [] };
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) {
    bench.long.push(entry.duration);
    bench.longAt.push([entry.startTime, entry.duration]);
  }
}).observe({ type: "longtask" });
document.addEventListener("change", () => { bench.start = performance.now(); }, true);
new MutationObserver((changes) => {
  for (const change of changes) {
    if (change.target.matches(".result") && change.target.getAttribute("aria-busy") === "false") {
      const at = performance.now();
      const shown = () => bench.ended.push([at, performance.now()]);
      requestAnimationFrame(() => requestAnimationFrame(shown));
    }
  }
}).observe(document.getElementById("results"),
           { subtree: true, attributes: true, attributeFilter: ["aria-busy"] });
"""


def make(work, name, *args):
    path = os.path.join(work, name)
    subprocess.run([MAKE_IMAGE, *args[:1], *args[1:], path] if args[0] == "long-table"
                   else [MAKE_IMAGE, args[0], path, *args[1:]], check=True)
    return path


def wait_for(driver, script, timeout=600):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.02)
    raise TimeoutError(script)


def open_page(driver):
    driver.get("file://" + os.path.join(WEB_DIR, "index.html"))
    wait_for(driver, "return typeof createKelvarin === 'function'")
    driver.execute_script(WATCH)


def pick(driver, paths):
    driver.find_element(By.ID, "picker").send_keys("\n".join(paths))


def many_names(driver, table):
    open_page(driver)
    pick(driver, [table])
    wait_for(driver, "return bench.ended.length >= 1")
    start, (ended, shown) = driver.execute_script("return [bench.start, bench.ended[0]]")
    status = driver.execute_script(
        "return document.querySelector('#results .result .status').textContent")
    assert "200,000 modules" in status, status
    return shown - start, driver.execute_script("return bench.long")


def cleared(driver, table, small):
    open_page(driver)
    # Each read held back a little, so that the listing can be caught
    # under way, as on a slow disk.
    driver.execute_script("""
        const read = Blob.prototype.arrayBuffer;
        Blob.prototype.arrayBuffer = async function () {
          await new Promise((resolve) => setTimeout(resolve, 30));
          return read.call(this);
        };""")
    pick(driver, [table])
    wait_for(driver, """const r = document.querySelector('#results .result .range');
                        const m = r && /of ([0-9,]+) so far/.exec(r.textContent);
                        return m !== null && Number(m[1].replace(/,/g, '')) >= 13000""")
    cleared_at = driver.execute_script(
        "document.getElementById('clear').click(); return performance.now()")
    pick(driver, [small])
    wait_for(driver, "return bench.ended.length >= 1")
    shown = driver.execute_script("return bench.ended[bench.ended.length - 1][1]")
    time.sleep(1)  # long enough for the cleared listing to have ended, had it gone on
    sections = driver.execute_script("return document.querySelectorAll('#results .result').length")
    assert sections == 1, "%d results after the Clear" % sections
    return shown - cleared_at, driver.execute_script("return bench.long")


def ten_files(driver, paths):
    open_page(driver)
    pick(driver, paths)
    wait_for(driver, "return bench.ended.length >= %d" % len(paths))
    start, last = driver.execute_script("return [bench.start, bench.ended.at(-1)[1]]")
    return last - start, driver.execute_script("return bench.long")


def folder_of_images(work):
    """A folder of 696 images in 58 subfolders, each the seeds that
    MAKE_IMAGE makes."""
    folder = os.path.join(work, "images")
    seeds = os.path.join(work, "seeds")
    subprocess.run([MAKE_IMAGE, "seeds", seeds], check=True)
    for i in range(58):
        shutil.copytree(seeds, os.path.join(folder, "%02d" % i))
    return folder


def a_folder(driver, folder):
    open_page(driver)
    driver.execute_script("bench.long = [];")
    driver.find_element(By.ID, "folder-picker").send_keys(folder)
    wait_for(driver, "const b = document.querySelector('.batch');"
                     "return b !== null && b.getAttribute('aria-busy') === 'false'")
    # Counted from the page's change event: the browser's own task that
    # makes the folder's list of files comes before it.
    return driver.execute_script("return [performance.now() - bench.start,"
                                 " bench.longAt.filter(([at]) => at >= bench.start)"
                                 ".map(([, d]) => d)]")


def native_on_each(folder):
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(folder) for f in fs)
    start = time.monotonic()
    for path in files:
        subprocess.run([NATIVE_TOOL, path], stdout=subprocess.DEVNULL, check=False)
    return (time.monotonic() - start) * 1000, []


def copied(driver, table):
    open_page(driver)
    pick(driver, [table])
    wait_for(driver, "return bench.ended.length >= 1", timeout=1200)
    driver.execute_script("""
        bench.long = [];
        bench.clicked = performance.now();
        document.querySelector('#results .result button.copy').click();""")
    wait_for(driver, "return document.querySelector('#results .copied').textContent"
                     ".includes('Copied')")
    return driver.execute_script(
        "return [performance.now() - bench.clicked,"
        " bench.longAt.filter(([at]) => at >= bench.clicked).map(([, d]) => d)]")


def main():
    work = tempfile.mkdtemp()
    profile = tempfile.mkdtemp()
    driver = start_browser(profile, (1024, 900))
    try:
        table = make(work, "200000.exe", "long-table", "200000")
        shorter = make(work, "30000.exe", "long-table", "30000")
        small = os.path.join(SAMPLE_DIR, "hello.exe")
        ten = [os.path.join(SAMPLE_DIR, "hello.exe" if i % 2 else "library.dll")
               for i in range(10)]
        folder = FOLDER or folder_of_images(work)
        count = sum(len(fs) for _, _, fs in os.walk(folder))
        huge = make(work, "2000000.exe", "long-table", "2000000")
        cases = [("a folder of %d files, to its table's end" % count,
                  lambda: a_folder(driver, folder)),
                 ("  the native tool on each of its files in turn",
                  lambda: native_on_each(folder)),
                 ("200,000 names, to the list shown", lambda: many_names(driver, table)),
                 ("30,000 names cleared at 13,000+, to the next file shown",
                  lambda: cleared(driver, shorter, small)),
                 ("10 small files, to the last shown", lambda: ten_files(driver, ten)),
                 ("2,000,000 names copied, from the click", lambda: copied(driver, huge))]
        print("%-56s %10s %10s %14s" % ("case (%d runs)" % RUNS, "median ms", "worst ms",
                                         "longest task"))
        for title, case in cases:
            times, longest = [], []
            for _ in range(RUNS):
                elapsed, tasks = case()
                times.append(elapsed)
                longest.append(max(tasks, default=0))
            print("%-56s %10.0f %10.0f %11.0f ms" % (title, statistics.median(times), max(times),
                                                     max(longest)))
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
        shutil.rmtree(work)


if __name__ == "__main__":
    main()

"""The page in headless Chromium with many names and many files: how long a
listing takes to be shown, and the longest task the page ran meanwhile (a
task of 50 ms or more is a "long task" to the browser, which reports each
to a PerformanceObserver; a page that runs one of 100 ms or more is felt to
freeze). Each case runs RUNS times, in a fresh load of the page opened from
disk, and the median of each figure is printed, with the worst.

Cases: one image of 200,000 names; one of 30,000 names, each read held
back 30 ms as from a slow disk, cleared once 13,000 names are shown, then a
small image given (the time from the Clear to the small image's listing
shown); ten small images at once.

Usage: /usr/bin/python3 bench/page.py WEB_DIR MAKE_IMAGE SAMPLE_DIR [RUNS]
(MAKE_IMAGE: a native build's tests/kelvarin_make_image; run it under
taskset, away from the cores of other measurements.)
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

WEB_DIR, MAKE_IMAGE, SAMPLE_DIR = (os.path.abspath(a) for a in sys.argv[1:4])
RUNS = int(sys.argv[4]) if len(sys.argv) > 4 else 5

# Set in the page before each case: the time of the pick, of the end of
# each listing and of the frame that shows it, and every long task.
WATCH = """
window.bench = { long: [], ended: [] };
new PerformanceObserver((list) => {
  for (const entry of list.getEntries()) bench.long.push(entry.duration);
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
        cases = [("200,000 names, to the list shown", lambda: many_names(driver, table)),
                 ("30,000 names cleared at 13,000+, to the next file shown",
                  lambda: cleared(driver, shorter, small)),
                 ("10 small files, to the last shown", lambda: ten_files(driver, ten))]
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

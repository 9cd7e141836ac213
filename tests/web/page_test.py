"""The web page in a real browser: Debian's Chromium, headless, driven by
Selenium, with the page opened from disk and served from a local server.

For each origin: two files at once (a real image and a truncated one),
given through the file picker and through a drop, each shown with its name,
its module names in order as the native tool lists them, and in words
whether the listing ran to its end; every request the page made, from the
DevTools log, one of its own files. Then, opened from disk: names shown
exactly and safely, one entry each whatever bytes they hold, with one row
per kind of character that is escaped, and the copy button copying what is
shown; a file's name shown by the same rule, one that is not valid Unicode
too; large sparse images listed up to the limit the page states, and those
past it refused as too large; a file of the exact largest size the module
reserves still read, by a module that refused others, and a walk that left
no room for its next read ended as too large; the page saying
which file it is reading, and marking the results busy, while it reads; a
new result brought into view and given the focus; an empty file told
apart, a damaged one described as what it is, and the copy button offered
only for a list; a drop anywhere on the page; the picker's label, which
reads right after a pick too; the picker, the copy and download buttons and
the button that clears the results reached and used from the keyboard, with
a visible focus; Stop and Clear ending a listing under way and all that was
given before them; a long list gone through a page at a time, copied and
downloaded whole, and filtered whole; many files summed up while read,
then in a table whose rows open their lists in place and close them
(aria-expanded), and copied and downloaded as file<TAB>module lines; a
folder by its picker and by a drop, its subfolders' files each named by its
path inside it, each row saying why its listing did not run to its end,
downloaded as lines and as a summary named after it; the table sorted by
each column and shown for the files that did not run to their end; a large
folder's lists made when opened or printed; the bar with the batch's status
and Stop in view at the foot of a long page, and a second pick told to
wait; print without the controls and with every list; axe-core finding no
violation of serious or critical impact, in both schemes and at 390 px; the
light and the dark scheme's contrast; no sideways scroll at 390 px, and the
first result near the top there. A screenshot of each is saved beside the
test's output.

Usage: /usr/bin/python3 tests/web/page_test.py WEB_DIR NATIVE_TOOL MAKE_IMAGE SAMPLE_DIR OUT_DIR
(MAKE_IMAGE: the native build's tests/kelvarin_make_image.)
"""

import base64
import functools
import http.server
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import start_browser  # noqa: E402

WEB_DIR, NATIVE_TOOL, MAKE_IMAGE, SAMPLE_DIR, OUT_DIR = (
    os.path.abspath(a) for a in sys.argv[1:6])
PAGE_FILES = {"index.html", "style.css", "page.js", "kelvarin-web.js"}
TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "tools")
AXE = None  # axe-core's source, as tests/web/tools/package-lock.json pins it
GIB = 1 << 30


def image_importing(names):
    """A PE image of a few fields that imports these modules, in order, as
    the C++ tests build it (kelvarin_make_image): each name's bytes as
    given."""
    with tempfile.TemporaryDirectory() as work:
        path = os.path.join(work, "image.exe")
        subprocess.run([MAKE_IMAGE, "importing", path, *names], check=True)
        with open(path, "rb") as image:
            return image.read()


def native_listing(path):
    run = subprocess.run([NATIVE_TOOL, path], capture_output=True, check=False)
    return run.stdout, run.returncode


def shown(output):
    """The native tool's lines as the page shows them: here ASCII, or the
    long name's one byte that is not UTF-8."""
    lines = output.split(b"\n")[:-1]
    return [line.decode("utf-8", "backslashreplace").replace("\\xff", "\\xFF") for line in lines]


def bytes_of_shown(text):
    """The bytes that a name as shown stands for: every \\xHH its byte, \\\\
    a backslash, and everything else its own UTF-8."""
    out = bytearray()
    for escape, character in re.findall(r"(\\x[0-9A-F]{2}|\\\\)|(.)", text, re.S):
        if escape == "\\\\":
            out += b"\\"
        elif escape:
            out.append(int(escape[2:], 16))
        else:
            out += character.encode("utf-8")
    return bytes(out)


# What the page must show for each name: one row for each kind of character
# that is escaped (General Category C* and Z* but the plain space, and the
# default ignorable code points), for bytes that are not UTF-8, and for
# what is shown as it is.
NAMES_SHOWN = [
    ("a line feed (Cc)", b"FIRST\nSECOND.dll", "FIRST\\x0ASECOND.dll"),
    ("C0 and DEL (Cc)", b"\x01A\x7f.dll", "\\x01A\\x7F.dll"),
    ("a C1 control, U+0085 (Cc)", b"NEXT\xc2\x85LINE.dll", "NEXT\\xC2\\x85LINE.dll"),
    ("a right-to-left override, U+202E (Cf)", b"\xe2\x80\xaelld.23LENREK",
     "\\xE2\\x80\\xAElld.23LENREK"),
    ("a zero-width space, U+200B (Cf)", b"KERNEL\xe2\x80\x8b32.dll", "KERNEL\\xE2\\x80\\x8B32.dll"),
    ("a byte order mark, U+FEFF, leading (Cf)", b"\xef\xbb\xbfKERNEL32.dll",
     "\\xEF\\xBB\\xBFKERNEL32.dll"),
    ("a private use character, U+E000 (Co)", b"A\xee\x80\x80.dll", "A\\xEE\\x80\\x80.dll"),
    ("a noncharacter, U+FFFF (Cn)", b"A\xef\xbf\xbf.dll", "A\\xEF\\xBF\\xBF.dll"),
    ("a no-break space, U+00A0 (Zs)", b"A\xc2\xa0B.dll", "A\\xC2\\xA0B.dll"),
    ("an ideographic space, U+3000 (Zs)", b"A\xe3\x80\x80B.dll", "A\\xE3\\x80\\x80B.dll"),
    ("the line separator, U+2028 (Zl)", b"A\xe2\x80\xa8B.dll", "A\\xE2\\x80\\xA8B.dll"),
    ("the paragraph separator, U+2029 (Zp)", b"A\xe2\x80\xa9B.dll", "A\\xE2\\x80\\xA9B.dll"),
    ("the combining grapheme joiner, U+034F (Mn, ignorable)", b"A\xcd\x8fB.dll",
     "A\\xCD\\x8FB.dll"),
    ("a variation selector, U+FE0F (Mn, ignorable)", b"A\xef\xb8\x8f.dll", "A\\xEF\\xB8\\x8F.dll"),
    ("the Hangul filler, U+3164 (Lo, ignorable)", b"A\xe3\x85\xa4.dll", "A\\xE3\\x85\\xA4.dll"),
    ("a plain space, shown", b"MY LIB.dll", "MY LIB.dll"),
    ("a backslash", b"a\\x41.dll", "a\\\\x41.dll"),
    ("a byte that is not UTF-8", b"\xffA.dll", "\\xFFA.dll"),
    ("an overlong form", b"\xc0\x80.dll", "\\xC0\\x80.dll"),
    ("an overlong form of a letter", b"\xe0\x81\x81.dll", "\\xE0\\x81\\x81.dll"),
    ("a value past U+10FFFF", b"\xf4\x90\x80\x80.dll", "\\xF4\\x90\\x80\\x80.dll"),
    ("a surrogate's bytes", b"\xed\xa0\x80.dll", "\\xED\\xA0\\x80.dll"),
    ("a sequence cut short", b"A\xe2\x80", "A\\xE2\\x80"),
    ("letters and a symbol, shown", b"caf\xc3\xa9 \xd7\x90 \xf0\x9f\x98\x80.dll",
     "caf\u00e9 \u05d0 \U0001F600.dll"),
]


# The contrast of every piece of text on the page that is seen, by WCAG's
# formula: the text's colour against the colours behind it, composed from
# the root down; and the luminance of the page's own background. The focus
# outline and the table's marks, which are not text, count as their colour
# against the page's (3:1 is enough there, and they are drawn in the
# accent, which is held to the text's 4.5).
CONTRAST = """
const rgba = (c) => {
  const v = c.match(/[\\d.]+/g).map(Number);
  return [v[0], v[1], v[2], v.length > 3 ? v[3] : 1];
};
const luminance = ([r, g, b]) => [r, g, b].map((v) => { v /= 255;
  return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; })
  .reduce((sum, v, i) => sum + v * [0.2126, 0.7152, 0.0722][i], 0);
const behind = (element) => {
  const chain = [];
  for (let e = element; e !== null; e = e.parentElement) chain.unshift(e);
  let color = [255, 255, 255];
  for (const e of chain) {
    const [r, g, b, a] = rgba(getComputedStyle(e).backgroundColor);
    color = color.map((c, i) => [r, g, b][i] * a + c * (1 - a));
  }
  return color;
};
const ratio = (a, b) => { const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05); };
const seen = [];
for (const element of document.querySelectorAll("body *")) {
  const own = Array.from(element.childNodes).some((n) => n.nodeType === 3 && n.data.trim());
  if (!own || element.closest(".visually-hidden") || element.disabled ||
      element.getClientRects().length === 0) continue;
  seen.push([element.tagName + "." + element.className + " " + element.textContent.slice(0, 30),
             ratio(rgba(getComputedStyle(element).color), behind(element))]);
}
const page = behind(document.body);
const accent = rgba(getComputedStyle(document.querySelector(".pick")).borderTopColor);
seen.push(["the focus outline's colour", ratio(accent, page) >= 3 ? 4.5 : ratio(accent, page)]);
return [luminance(page), seen];
"""


class Server:
    """The page's folder served on loopback, on a port of its own."""

    class Handler(http.server.SimpleHTTPRequestHandler):
        def log_message(self, *args):
            pass

    def __enter__(self):
        handler = functools.partial(self.Handler, directory=WEB_DIR)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return "http://127.0.0.1:%d/index.html" % self.httpd.server_address[1]

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


def install_axe(work):
    """axe-core, from the npm registry, checked against the integrity that
    the lock file records; nothing of it is run at the install."""
    tools = os.path.join(work, "tools")
    os.makedirs(tools)
    for name in ("package.json", "package-lock.json"):
        shutil.copy(os.path.join(TOOLS, name), tools)
    subprocess.run(["npm", "ci", "--ignore-scripts", "--no-audit", "--no-fund",
                    "--loglevel=error"], cwd=tools, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(tools, "node_modules", "axe-core", "axe.min.js"),
              encoding="utf-8") as source:
        return source.read()


class PageTest(unittest.TestCase):
    axe_runs = []

    @classmethod
    def setUpClass(cls):
        global AXE
        cls.work = tempfile.mkdtemp()
        AXE = install_axe(cls.work)
        cls.real = os.path.join(SAMPLE_DIR, "hello.exe")
        cls.library = os.path.join(SAMPLE_DIR, "library.dll")
        with open(cls.real, "rb") as real:
            image = real.read()
        cls.truncated = cls.write("half.exe", image[:1024])
        cls.long_name = cls.write("long name.dll", image_importing([b"L" * 300 + b"\xff.dll"]))
        cls.odd_names = cls.write("odd names.dll", image_importing([n for _, n, _ in NAMES_SHOWN]))
        cls.no_imports = cls.write("no imports.dll", image_importing([]))
        cls.empty = cls.write("empty.exe", b"")
        cls.odd_file_name = cls.write("evil\u202eexe.dll", image_importing([b"A.dll"]))
        # Sparse: the real image, then nothing but a hole to 1.5 GiB, or to
        # 2 GiB, which the page cannot hold.
        cls.large = cls.write("large.exe", image)
        os.truncate(cls.large, 3 * GIB // 2)
        cls.too_large = cls.write("too large.exe", image)
        os.truncate(cls.too_large, 2 * GIB)
        # The largest the page can hold beside its own memory, and one just
        # past it.
        cls.largest = cls.write("largest.exe", image)
        os.truncate(cls.largest, 2042 << 20)
        cls.just_too_large = cls.write("just too large.exe", image)
        os.truncate(cls.just_too_large, 2043 << 20)
        # 30,000 descriptors: a listing long enough to be caught under way.
        cls.table = os.path.join(cls.work, "table.exe")
        subprocess.run([MAKE_IMAGE, "long-table", "30000", cls.table], check=True)
        cls.expected = {path: native_listing(path)
                        for path in (cls.real, cls.library, cls.truncated, cls.long_name,
                                     cls.large, cls.largest, cls.no_imports)}
        os.makedirs(OUT_DIR, exist_ok=True)

    @classmethod
    def write(cls, name, content):
        path = os.path.join(cls.work, name)
        with open(path, "wb") as out:
            out.write(content)
        return path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)
        if cls.axe_runs:
            every = [v for run in cls.axe_runs for v in run]
            print("axe-core: %d runs, %d violations of serious or critical impact, %d of less: %s"
                  % (len(cls.axe_runs), sum(v[1] in ("serious", "critical") for v in every),
                     sum(v[1] not in ("serious", "critical") for v in every),
                     sorted({v[0] for v in every})), file=sys.stderr)

    def setUp(self):
        self.profile = tempfile.mkdtemp()
        self.driver = start_browser(self.profile, (1024, 900))

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url=None):
        self.driver.get_log("performance")  # what the browser did before is not the page's
        self.driver.get(url or "file://" + os.path.join(WEB_DIR, "index.html"))
        WebDriverWait(self.driver, 30).until(
            lambda d: d.execute_script("return typeof createKelvarin === 'function'"))

    def screenshot(self, name):
        self.driver.save_screenshot(os.path.join(OUT_DIR, "page-%s.png" % name))

    def press(self, key):
        """A key pressed on the keyboard, for whatever has the focus."""
        ActionChains(self.driver).send_keys(key).perform()

    def tab_to(self, matches, backwards=False, limit=30):
        """Presses Tab (or Shift+Tab) until the focused element is one that
        `matches`."""
        for _ in range(limit):
            keys = ActionChains(self.driver)
            if backwards:
                keys.key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(Keys.SHIFT).perform()
            else:
                keys.send_keys(Keys.TAB).perform()
            focused = self.driver.switch_to.active_element
            if matches(focused):
                return focused
        self.fail("Tab never reached the element")

    def results(self, count):
        """The results once `count` of them have ended their listing."""
        WebDriverWait(self.driver, 60).until(lambda d: len(d.find_elements(
            By.CSS_SELECTOR, "#results .result[aria-busy=false]")) >= count)
        return self.driver.find_elements(By.CSS_SELECTOR, "#results .result")

    def assert_same(self, got, expected, what):
        """Two long lists (or texts) alike: on a difference, where it is;
        unittest's own diff of thousands of similar lines takes minutes."""
        if got == expected:
            return
        at = next((i for i, (g, e) in enumerate(zip(got, expected)) if g != e),
                  min(len(got), len(expected)))
        self.fail("%s: %d items, not %d; the first to differ, at %d: %r, not %r" % (
            what, len(got), len(expected), at, got[at:at + 1], expected[at:at + 1]))

    def names_in(self, section):
        # In one call: a list shows up to a thousand names.
        return self.driver.execute_script(
            "return Array.from(arguments[0].querySelectorAll('ol.names li'), (e) => e.textContent)",
            section)

    @staticmethod
    def status_of(section):
        # As it reads, whether shown or folded into a batch's table.
        return section.find_element(By.CSS_SELECTOR, "p.status").get_attribute("textContent")

    @staticmethod
    def heading_of(section):
        return section.find_element(By.CSS_SELECTOR, "h2, h3").get_attribute("textContent")

    def row_of(self, section):
        """The row of `section` in the table of its batch, the one whose
        link leads to it, as (file, module count, ran to its end, marked);
        None for a file given alone."""
        return self.driver.execute_script("""
            const body = arguments[0].closest('.batch table.files tbody');
            if (body === null) return null;
            const row = body.rows[0];
            return [row.cells[0].textContent, row.cells[1].textContent, row.cells[2].textContent,
                    row.classList.contains('incomplete')];""", section)

    def check_shown(self, sections, paths, names=None):
        """Each section against its file: its name, its module names (as
        shown(), or as `names` gives them for a path), what it says of its
        end, its copy button, its row in the table of its batch."""
        self.assertEqual(len(sections), len(paths))
        for section, path in zip(sections, paths):
            with self.subTest(file=os.path.basename(path)):
                output, status = self.expected[path]
                self.assertEqual(self.heading_of(section), os.path.basename(path))
                expected = (names or {}).get(path) or shown(output)
                self.assertEqual(self.names_in(section), expected)
                if status == 0:
                    self.assertIn("ran to its end", self.status_of(section))
                else:
                    self.assertIn("did not run to its end", self.status_of(section))
                copies = section.find_elements(By.CSS_SELECTOR, "button.copy")
                self.assertEqual(len(copies), 1 if output else 0,
                                 "a copy button only where there is a list")
                row = self.row_of(section)
                if row is not None:
                    name, count, ended, marked = row
                    self.assertEqual((name, count), (os.path.basename(path),
                                                     "%d" % len(expected)))
                    self.assertEqual((ended == "Yes", marked), (status == 0, status != 0),
                                     "the table says otherwise whether the listing ended")

    def click(self, control):
        """A click on `control` wherever it is, under the bar that stays at
        the top of the window or not (Selenium's own click would refuse)."""
        self.driver.execute_script("arguments[0].click()", control)

    def open_row(self, batch, name):
        """Opens the list of the row of `batch` named `name`."""
        control = batch.find_element(By.XPATH, ".//table//button[@class='open' and text()=%s]" %
                                     json.dumps(name))
        if control.get_attribute("aria-expanded") != "true":
            self.driver.execute_script("arguments[0].click()", control)

    def give_by_picker(self, paths):
        self.driver.find_element(By.ID, "picker").send_keys("\n".join(paths))

    def give_by_drop(self, paths, target="document.getElementById('drop')"):
        # A drop of files from disk, as the page receives one: the files are
        # taken into an input of the test's own, then dropped on the target.
        self.driver.execute_script("""
            const input = document.createElement('input');
            input.type = 'file'; input.multiple = true; input.id = 'test-drop-source';
            input.style.display = 'none';
            document.body.append(input);""")
        source = self.driver.find_element(By.ID, "test-drop-source")
        source.send_keys("\n".join(paths))
        self.driver.execute_script("""
            const input = document.getElementById('test-drop-source');
            const data = new DataTransfer();
            for (const file of input.files) data.items.add(file);
            input.remove();
            const target = %s;
            for (const type of ['dragenter', 'dragover', 'drop']) {
              target.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,
                                                        cancelable: true}));
            }""" % target)

    def clipboard(self):
        return self.driver.execute_async_script(
            "navigator.clipboard.readText().then(arguments[0], e => arguments[0]('' + e))")

    def requests_made(self, page_url):
        """Every request made for the page, by it or by the browser on its
        behalf (a favicon, say): those whose document is the page."""
        urls = []
        for entry in self.driver.get_log("performance"):
            message = json.loads(entry["message"])["message"]
            if message["method"] != "Network.requestWillBeSent":
                continue
            params = message["params"]
            if params.get("documentURL", "").split("?")[0] == page_url:
                urls.append(params["request"]["url"])
        return urls

    def check_only_own_files_requested(self, page_url):
        base = page_url.rsplit("/", 1)[0] + "/"
        urls = self.requests_made(page_url)
        self.assertIn(page_url, urls, "the DevTools log saw none of the page's requests")
        for url in urls:
            with self.subTest(request=url[:80]):
                if url.startswith("data:"):
                    continue
                self.assertTrue(url.startswith(base), url)
                self.assertIn(urllib.parse.urlparse(url).path.rsplit("/", 1)[-1], PAGE_FILES)
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [], "the console shows errors (a blocked request, say)")

    def each_origin(self):
        yield "file", "file://" + os.path.join(WEB_DIR, "index.html")
        with Server() as url:
            yield "served", url

    def test_two_files_by_the_picker_and_by_a_drop(self):
        for origin, url in self.each_origin():
            for how, give in (("picker", self.give_by_picker), ("drop", self.give_by_drop)):
                with self.subTest(origin=origin, given_by=how):
                    self.open(url)
                    give([self.real, self.truncated])
                    self.check_shown(self.results(2), [self.real, self.truncated])
                    results = self.driver.find_element(By.ID, "results")
                    self.assertEqual(results.get_attribute("aria-live"), "polite")
                    self.screenshot("%s-%s" % (origin, how))
            self.check_only_own_files_requested(url)

    def test_names_are_shown_exactly_and_safely(self):
        output, status = native_listing(self.odd_names)
        self.assertEqual((output, status),
                         (b"".join(name + b"\n" for _, name, _ in NAMES_SHOWN), 0),
                         "the native tool lists the test's image otherwise")
        self.open()
        self.give_by_picker([self.odd_names])
        section = self.results(1)[0]
        names = self.names_in(section)
        self.assertEqual(len(names), len(NAMES_SHOWN), "a name was split or lost")
        for (row, name, expected), got in zip(NAMES_SHOWN, names):
            with self.subTest(row=row):
                self.assertEqual(got, expected)
                self.assertEqual(bytes_of_shown(got), name, "a byte was dropped or changed")
        self.assertIn("ran to its end", self.status_of(section))
        self.screenshot("names")
        section.find_element(By.CSS_SELECTOR, "button.copy").click()
        WebDriverWait(self.driver, 10).until(
            lambda d: "Copied" in section.find_element(By.CSS_SELECTOR, ".copied").text)
        self.assertEqual(self.clipboard(), "".join(e + "\n" for _, _, e in NAMES_SHOWN),
                         "the copy is not what is shown, a line feed after each name")

    def test_a_file_name_is_shown_by_the_same_rule(self):
        self.open()
        self.give_by_picker([self.odd_file_name])
        section = self.results(1)[0]
        self.assertEqual(section.find_element(By.TAG_NAME, "h2").text,
                         "evil\\xE2\\x80\\xAEexe.dll")
        self.assertEqual(self.names_in(section), ["A.dll"])

    def test_a_file_name_that_is_not_valid_unicode(self):
        # Names a browser can give (a Windows file name is any sequence of
        # UTF-16 units), each shown, and tagged in the download, by the
        # bytes of its code points; a lone surrogate as its own three.
        rows = [
            ("a lone high surrogate", "a\ud800b.dll", "a\\xED\\xA0\\x80b.dll",
             b"a\xed\xa0\x80b.dll"),
            ("a lone low surrogate", "\udc00.dll", "\\xED\\xB0\\x80.dll", b"\xed\xb0\x80.dll"),
            ("a high surrogate last", "a\udbff", "a\\xED\\xAF\\xBF", b"a\xed\xaf\xbf"),
            ("a pair, shown", "\U0001F600.dll", "\U0001F600.dll", b"\xf0\x9f\x98\x80.dll"),
            ("a backslash and a tab", "a\\b\tc.dll", "a\\\\b\\x09c.dll", b"a\\b\tc.dll"),
        ]
        image = image_importing([b"A.dll"])
        self.open()
        folder = self.downloads_to()
        self.give_made_files([(name, image) for _, name, _, _ in rows])
        sections = self.results(len(rows))
        for (row, _, expected, _), section in zip(rows, sections):
            with self.subTest(row=row):
                self.assertEqual(self.heading_of(section), expected)
                self.assertEqual(self.row_of(section)[0], expected)
                self.assertEqual(self.names_in(section), ["A.dll"])
        self.tab_to(lambda e: e.text == "Download all")
        self.press(Keys.ENTER)
        self.assertEqual(self.downloaded(folder, "5-files.modules.tsv"),
                         b"".join(tag + b"\tA.dll\n" for _, _, _, tag in rows))

    def test_a_large_file_is_listed_and_one_past_the_limit_is_not(self):
        # The limit the page states, from both sides: 2,042 MiB listed, after
        # a large file, and 2,043 MiB and 2 GiB refused, saying so.
        self.open()
        self.give_by_picker([self.large, self.largest, self.just_too_large, self.too_large])
        large, largest, *refused = self.results(4)
        self.check_shown([large, largest], [self.large, self.largest])
        for section in refused:
            with self.subTest(file=self.heading_of(section)):
                self.assertEqual(self.names_in(section), [])
                self.assertIn("did not run to its end: the file (2.0 GiB) is too large for this "
                              "page, which reads files of up to 2,042 MiB",
                              self.status_of(section))
                self.assertEqual(self.row_of(section)[2:], ["No: too large", True])

    def test_a_file_at_the_largest_size_that_reserves_is_still_read(self):
        # The module's own waits for a read need memory of their own: a file
        # of the largest size that reserves (found to the byte, each try in a
        # module just made) must leave it, its reads made and their failure
        # told; one byte more is too large. One module, as the page lists
        # every file with one, still reads that largest after a large file
        # and one refused as too large.
        self.open()
        self.driver.set_script_timeout(120)
        found = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            (async () => {
              let names = 0;
              const made = async () => {
                const instance = await createKelvarin({ print: () => {}, printErr: () => {} });
                instance.kelvarinName = () => { names += 1; return true; };
                return instance;
              };
              const unreadable = new Error("unreadable");
              const list = async (instance, size) => {
                instance.kelvarinFile = {
                  size, slice: () => ({ arrayBuffer: () => Promise.reject(unreadable) }) };
                const code = await instance.ccall("kelvarin_list", "number", ["string"], [""],
                                                  { async: true });
                return instance.UTF8ToString(instance._kelvarin_outcome_name(code));
              };
              let fits = 1, refused = 2 ** 31;
              while (refused - fits > 1) {
                const size = Math.floor((fits + refused) / 2);
                const outcome = await list(await made(), size);
                if (outcome === "too-large") refused = size; else fits = size;
              }
              const at = await list(await made(), fits);
              const past = await list(await made(), fits + 1);
              const page = await made();
              const after = [];
              for (const size of [3 * 2 ** 29, fits + 1, fits]) after.push(await list(page, size));
              done({ fits, at, past, after, names });
            })().catch((error) => done({ error: String(error) }));""")
        self.assertNotIn("error", found)
        self.assertEqual((found["at"], found["past"], found["names"]),
                         ("changed", "too-large", 0), "at %d bytes" % found["fits"])
        self.assertEqual(found["after"], ["changed", "too-large", "changed"])
        self.assertGreaterEqual(found["fits"], 2042 << 20, "the page promises 2,042 MiB")

    def test_a_walk_that_leaves_no_room_for_a_read_ends_too_large(self):
        # Memory taken while the walk runs, at its first name (as a walk's
        # own tables may take it): its next read has no room to wait in.
        with open(self.table, "rb") as table:
            content = base64.b64encode(table.read()).decode()
        self.open()
        self.driver.set_script_timeout(120)
        found = self.driver.execute_async_script("""
            const [content, done] = arguments;
            (async () => {
              const instance = await createKelvarin({ print: () => {}, printErr: () => {} });
              let names = 0;
              instance.kelvarinName = () => {
                names += 1;
                for (let block = 1 << 24; block >= 4096; block /= 2) {
                  while (instance._malloc(block) !== 0);
                }
                return true;
              };
              instance.kelvarinFile = new Blob([Uint8Array.from(atob(content),
                                                                (c) => c.charCodeAt(0))]);
              const code = await instance.ccall("kelvarin_list", "number", ["string"], [""],
                                                { async: true });
              done({ outcome: instance.UTF8ToString(instance._kelvarin_outcome_name(code)),
                     names });
            })().catch((error) => done({ error: String(error) }));""", content)
        self.assertEqual(found.get("outcome"), "too-large", found)
        self.assertGreater(found["names"], 0)
        self.assertLess(found["names"], 30000)

    def test_the_page_says_which_file_it_is_reading(self):
        self.open()
        # Held, so that the page can be seen while it reads.
        self.hold_reads()
        self.give_by_picker([self.real])
        reading = WebDriverWait(self.driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#results .result"))[0]
        self.assertEqual(reading.get_attribute("aria-busy"), "true")
        self.assertEqual(
            self.driver.find_element(By.ID, "results").get_attribute("aria-busy"), "true")
        self.assertIn("Reading hello.exe", self.status_of(reading))
        self.assertTrue(reading.find_element(By.CSS_SELECTOR, "p.status").is_displayed())
        self.screenshot("reading")
        self.release_reads()
        self.check_shown(self.results(1), [self.real])
        self.assertEqual(
            self.driver.find_element(By.ID, "results").get_attribute("aria-busy"), "false")

    def hold_reads(self):
        """Makes every read of a file wait until release_reads."""
        self.driver.execute_script("""
            const read = Blob.prototype.arrayBuffer;
            window.testGate = new Promise((resolve) => { window.testOpenGate = resolve; });
            Blob.prototype.arrayBuffer = async function () {
              await window.testGate;
              return read.call(this);
            };""")

    def release_reads(self):
        self.driver.execute_script("window.testOpenGate();")

    def hold_reads_after(self, passed):
        """Lets the first `passed` reads of a file through and holds every
        later one until release_reads; window.testReads counts them all."""
        self.driver.execute_script("""
            const read = Blob.prototype.arrayBuffer;
            const passed = arguments[0];
            window.testReads = 0;
            window.testGate = new Promise((resolve) => { window.testOpenGate = resolve; });
            Blob.prototype.arrayBuffer = async function () {
              window.testReads += 1;
              if (window.testReads > passed) await window.testGate;
              return read.call(this);
            };""", passed)

    def give_made_files(self, files):
        """A drop of files made in the page, (name, content) each, with
        names that no file system here gives: a Windows file name is any
        sequence of UTF-16 units, a lone surrogate among them, which a
        browser there hands on as it is. (A File made in a page cannot be
        given such a name, which its constructor replaces by U+FFFD: it is
        set on the File as the browser would have set it.)"""
        self.driver.execute_script("""
            const data = new DataTransfer();
            for (const [name, content] of arguments[0]) {
              const bytes = Uint8Array.from(atob(content), (c) => c.charCodeAt(0));
              const file = new File([bytes], "made");
              Object.defineProperty(file, "name", { value: JSON.parse(name) });
              data.items.add(file);
            }
            for (const type of ['dragenter', 'dragover', 'drop']) {
              document.body.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,
                                                               cancelable: true}));
            }""", [[json.dumps(name), base64.b64encode(content).decode()]
                   for name, content in files])

    def downloads_to(self):
        folder = tempfile.mkdtemp(dir=self.profile)
        self.driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                                    {"behavior": "allow", "downloadPath": folder})
        return folder

    def downloaded(self, folder, name):
        """The bytes of the file the page saved as `name`, once saved whole."""
        path = os.path.join(folder, name)
        WebDriverWait(self.driver, 30).until(lambda d: os.path.exists(path) and not any(
            f.endswith(".crdownload") for f in os.listdir(folder)))
        with open(path, "rb") as saved:
            content = saved.read()
        os.remove(path)
        return content

    def test_a_file_changed_after_it_was_given_is_not_listed(self):
        with open(self.real, "rb") as real:
            changed = self.write("changed.exe", real.read())
        self.open()
        self.hold_reads()
        self.give_by_picker([changed])
        WebDriverWait(self.driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#results .result"))
        with open(changed, "r+b") as image:
            image.truncate(4096)
        self.release_reads()
        section = self.results(1)[0]
        self.assertEqual(self.names_in(section), [])
        self.assertIn("did not run to its end: the file changed while it was read",
                      self.status_of(section))

    def test_a_read_that_comes_back_short_ends_the_listing(self):
        # As from a file that shrank under a browser that did not notice:
        # every read gives back its first byte alone.
        self.open()
        self.driver.execute_script("""
            const read = Blob.prototype.arrayBuffer;
            Blob.prototype.arrayBuffer = async function () {
              const whole = await read.call(this);
              return whole.byteLength > 1 ? whole.slice(0, 1) : whole;
            };""")
        self.give_by_picker([self.real])
        section = self.results(1)[0]
        self.assertEqual(self.names_in(section), [])
        self.assertIn("did not run to its end: the file changed while it was read",
                      self.status_of(section))

    def test_a_new_result_is_brought_into_view_with_the_focus(self):
        # A long page of single results, read from its top; then a batch of
        # two (its table is what is new), then one file more.
        self.driver.set_window_size(1024, 657)
        self.open()
        for path in (self.real, self.library, self.long_name, self.real):
            self.give_by_picker([path])
        self.results(4)
        for given, new, count in (([self.library, self.real], ".batch", 6),
                                  ([self.library], ".result", 7)):
            with self.subTest(given=len(given)):
                self.driver.execute_script("window.scrollTo(0, 0)")
                self.give_by_picker(given)
                sections = self.results(count)
                newest = self.driver.find_elements(By.CSS_SELECTOR, "#results > " + new)[-1]
                self.assertTrue(self.driver.execute_script(
                    "return document.activeElement === arguments[0]", newest),
                    "the focus did not move to what was just given")
                top, bottom = self.driver.execute_script(
                    "const box = arguments[0].getBoundingClientRect();"
                    "return [box.top, box.bottom]", newest.find_element(By.CSS_SELECTOR, "h2"))
                height = self.driver.execute_script("return window.innerHeight")
                self.assertTrue(0 <= top and bottom <= height,
                                "the new heading is at %d..%d of %d px" % (top, bottom, height))
                self.check_shown(sections[count - len(given):count], given)
                self.screenshot("newest-in-view-%d" % len(given))

    def test_an_empty_file_and_one_that_imports_nothing(self):
        self.open()
        self.give_by_picker([self.empty, self.no_imports, self.truncated])
        empty, nothing, truncated = self.results(3)
        self.assertIn("The file is empty", self.status_of(empty))
        self.assertIn("imports no module", self.status_of(nothing))
        self.assertNotIn("empty", self.status_of(truncated))
        self.assertIn("did not run to its end: the file is cut short", self.status_of(truncated))
        # A damaged file of 1 KiB: not too large, and nothing was listed.
        self.assertNotIn("GiB", self.status_of(truncated))
        self.assertNotIn("above", self.status_of(truncated))
        self.assertIn("No module was found", self.status_of(truncated))
        for section in (empty, nothing):
            self.assertEqual(section.find_elements(By.CSS_SELECTOR, "button.copy"), [],
                             "a copy button for a file without a list")
        self.screenshot("empty")

    def test_stop_and_clear_end_the_listing_under_way(self):
        # A listing held under way, by reads that wait, with a file after it
        # in its batch and a batch given after that; then Stop or Clear,
        # pressed from the keyboard, and the reads let go. Neither the
        # listing nor anything given before the button goes on, and a file
        # given after it is listed as ever.
        for button in ("stop", "clear"):
            with self.subTest(button=button):
                self.open()
                self.hold_reads_after(4)
                self.give_by_picker([self.table, self.real])
                self.give_by_picker([self.library])
                first = WebDriverWait(self.driver, 30).until(lambda d: d.find_elements(
                    By.CSS_SELECTOR, "#results .result"))[0]
                WebDriverWait(self.driver, 30).until(lambda d: "so far" in self.status_of(first))
                self.assertTrue(self.driver.find_element(By.ID, "stop").is_displayed())
                self.screenshot("under-way")
                count = int(re.search(r"([0-9,]+) modules so far", self.status_of(first))
                            .group(1).replace(",", ""))
                shown_before = self.names_in(first)
                pressed = self.tab_to(lambda e: e.get_attribute("id") == button)
                self.assertNotEqual(pressed.value_of_css_property("outline-style"), "none")
                self.press(Keys.ENTER)
                reads = self.driver.execute_script("return window.testReads")
                self.release_reads()
                self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"),
                                 "picker", "the focus did not go back to the picker")
                self.give_by_picker([self.no_imports])
                sections = self.results(3 if button == "stop" else 1)
                # Long enough for a listing that was not stopped to show more.
                self.driver.execute_script("return new Promise(r => setTimeout(r, 500))")
                sections = self.driver.find_elements(By.CSS_SELECTOR, "#results .result")
                self.assertEqual(self.driver.execute_script("return window.testReads"), reads + 1,
                                 "the stopped listing read on (one read more is the new file's)")
                headings = [self.heading_of(section) for section in sections]
                self.assertNotIn("library.dll", headings, "a batch given before it was read")
                self.assertFalse(self.driver.find_element(By.ID, "stop").is_displayed())
                if button == "clear":
                    self.assertEqual(headings, ["no imports.dll"])
                    self.assertIn("imports no module", self.status_of(sections[0]))
                    continue
                self.assertEqual(headings, ["table.exe", "hello.exe", "no imports.dll"])
                stopped, not_read, after = sections
                self.assertTrue(0 < count < 30000, count)
                self.assertEqual(self.names_in(stopped), shown_before)
                self.assertIn("Stopped", self.status_of(stopped))
                self.assertIn("The %s modules listed were found before that" % format(count, ","),
                              self.status_of(stopped), "names came after the Stop")
                self.assertEqual(self.names_in(not_read), [])
                self.assertIn("Not read", self.status_of(not_read))
                self.assertEqual(self.row_of(stopped)[2:], ["No: stopped", True])
                self.assertEqual(self.row_of(not_read)[2:], ["No: not read, stopped", True])
                self.assertIn("imports no module", self.status_of(after))
                batch = stopped.find_element(By.XPATH, "ancestor::section[@class='batch']")
                self.assertEqual(self.status_of(batch),
                                 "Stopped after 1 of 2 files: 1 did not run to its end and 1 was "
                                 "not read, marked in the table.")
                self.screenshot("stopped")

    def test_a_long_list_is_shown_a_page_at_a_time_and_copied_whole(self):
        names = [b"M%04d.dll" % i for i in range(2500)]
        names[1234] = b"odd\\\n\xff.dll"
        path = self.write("many.dll", image_importing(names))
        self.assertEqual(native_listing(path), (b"".join(n + b"\n" for n in names), 0))
        shown_names = [n.decode("latin-1") for n in names]
        shown_names[1234] = "odd\\\\\\x0A\\xFF.dll"
        self.open()
        folder = self.downloads_to()
        self.give_by_picker([path])
        section = self.results(1)[0]
        self.assertIn("2,500 modules", self.status_of(section))
        pages = {"First": 0, "Previous": None, "Next": None, "Last": 2000}
        at = 0
        for move in ("Next", "Next", "Previous", "Last", "First", "Previous", "Last", "Next"):
            with self.subTest(at=at, move=move):
                self.assert_same(self.names_in(section), shown_names[at:at + 1000], "the page")
                self.assertEqual(section.find_element(By.CSS_SELECTOR, "ol.names")
                                 .get_attribute("start"), str(at + 1))
                self.assertEqual(section.find_element(By.CSS_SELECTOR, ".range").text,
                                 "Modules %s to %s of 2,500." % (
                                     format(at + 1, ","), format(min(at + 1000, 2500), ",")))
                button = section.find_element(By.XPATH, ".//button[text()='%s']" % move)
                if not button.is_enabled():
                    continue  # nowhere to go: the list stays as it is
                self.tab_to(lambda e, b=button: e == b)
                self.press(Keys.ENTER)
                focused = self.driver.switch_to.active_element
                self.assertTrue(focused.tag_name == "button" and focused.is_enabled(),
                                "the focus was lost with the button that went disabled")
                target = pages[move]
                at = target if target is not None else at + (1000 if move == "Next" else -1000)
        self.screenshot("long-list")
        self.tab_to(lambda e: e.text == "Copy the list")
        self.press(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: "Copied" in section.text)
        self.assert_same(self.clipboard(), "".join(n + "\n" for n in shown_names), "the copy")
        self.tab_to(lambda e: e.text == "Download the list")
        self.press(Keys.ENTER)
        self.assert_same(self.downloaded(folder, "many.dll.modules.txt"),
                         b"".join(n + b"\n" for n in names), "the download")

    def test_many_files_a_summary_a_table_and_every_line_tagged(self):
        paths = [self.real, self.truncated, self.odd_names, self.no_imports, self.library]
        names = {path: shown(self.expected[path][0]) for path in paths if path != self.odd_names}
        names[self.odd_names] = [e for _, _, e in NAMES_SHOWN]
        self.expected[self.odd_names] = native_listing(self.odd_names)
        self.assertEqual(self.expected[self.odd_names][1], 0)
        self.open()
        folder = self.downloads_to()
        self.hold_reads()
        self.give_by_picker(paths)
        batch = WebDriverWait(self.driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#results .batch"))[0]
        WebDriverWait(self.driver, 10).until(lambda d: "Reading 1 of 5: hello.exe" in
                                             self.status_of(batch))
        self.assertEqual([r.text for r in batch.find_elements(By.CSS_SELECTOR, "td:nth-child(3)")],
                         ["Reading…"] + ["Waiting"] * 4)
        self.screenshot("batch-reading")
        self.release_reads()
        sections = self.results(5)
        self.check_shown(sections, paths, names)
        self.assertEqual(self.status_of(batch),
                         "Listed 5 files: 1 did not run to its end, marked in the table.")
        self.assertFalse(any(section.is_displayed() for section in sections),
                         "a list is shown before its row is followed")
        self.screenshot("batch")
        # Each row opens its list in place, under it, from the keyboard, and
        # closes it again; the control says which it is.
        for path, section in zip(paths, sections):
            with self.subTest(row=os.path.basename(path)):
                control = self.tab_to(lambda e, p=path: "open" in (e.get_attribute("class") or "")
                                      and e.text == os.path.basename(p), limit=60)
                self.assertEqual(control.get_attribute("aria-expanded"), "false")
                self.press(Keys.ENTER)
                self.assertEqual(control.get_attribute("aria-expanded"), "true")
                self.assertTrue(section.is_displayed())
                self.assertEqual(control.get_attribute("aria-controls"),
                                 section.find_element(By.XPATH, "ancestor::tr").get_attribute("id"))
                row_bottom, top = self.driver.execute_script(
                    "return [arguments[0].closest('tr').getBoundingClientRect().bottom,"
                    " arguments[1].getBoundingClientRect().top]", control, section)
                self.assertTrue(0 <= top - row_bottom < 20,
                                "the list is %d px below its row" % (top - row_bottom))
                self.assertEqual(self.names_in(section), names[path])
                self.assertEqual(self.driver.switch_to.active_element, control)
                self.press(Keys.ENTER)
                self.assertEqual(control.get_attribute("aria-expanded"), "false")
                self.assertFalse(section.is_displayed())
        batch.find_element(By.CSS_SELECTOR, "button.open-all").click()
        self.assertTrue(all(section.is_displayed() for section in sections))
        self.assertEqual([c.get_attribute("aria-expanded") for c in
                          batch.find_elements(By.CSS_SELECTOR, "button.open")], ["true"] * 5)
        self.screenshot("batch-every-list-open")
        batch.find_element(By.CSS_SELECTOR, "button.close-all").click()
        self.assertFalse(any(section.is_displayed() for section in sections))
        self.screenshot("batch-followed")
        lines = [os.path.basename(p) + "\t" + n for p in paths for n in names[p]]
        self.tab_to(lambda e: e.text == "Copy all", backwards=True, limit=80)
        self.press(Keys.ENTER)
        WebDriverWait(self.driver, 10).until(lambda d: "Copied" in batch.text)
        self.assertEqual(self.clipboard(), "".join(line + "\n" for line in lines))
        # The exact bytes, as `parallel --tag` with the tool writes them.
        exact = {p: self.expected[p][0].split(b"\n")[:-1] for p in paths}
        exact[self.odd_names] = [n for _, n, _ in NAMES_SHOWN]
        self.tab_to(lambda e: e.text == "Download all")
        self.press(Keys.ENTER)
        self.assertEqual(self.downloaded(folder, "5-files.modules.tsv"), b"".join(
            os.path.basename(p).encode() + b"\t" + n + b"\n" for p in paths for n in exact[p]))
        # "Copied." beside the one button last pressed, for what it copied.
        self.open_row(batch, "library.dll")
        sections[4].find_element(By.CSS_SELECTOR, "button.copy").click()
        WebDriverWait(self.driver, 10).until(lambda d: "Copied" in sections[4].text)
        notes = [n.text for n in self.driver.find_elements(By.CSS_SELECTOR, ".copied")]
        self.assertEqual([n for n in notes if n], ["Copied."], "a note for an older copy stays")
        self.assertEqual(self.clipboard(), "".join(n + "\n" for n in names[self.library]))

    def test_light_and_dark_schemes_keep_the_text_readable(self):
        for scheme, dark in (("light", False), ("dark", True)):
            with self.subTest(scheme=scheme):
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
                    {"name": "prefers-color-scheme", "value": scheme}]})
                self.open()
                self.give_by_picker([self.real, self.truncated])
                batch_sections = self.results(2)
                self.open_row(self.driver.find_element(By.CSS_SELECTOR, ".batch"), "hello.exe")
                self.give_by_picker([self.truncated])
                self.results(3)
                batch_sections[0].find_element(By.CSS_SELECTOR, "button.copy").click()
                WebDriverWait(self.driver, 10).until(lambda d: "Copied" in batch_sections[0].text)
                background, worst = self.driver.execute_script(CONTRAST)
                self.assertEqual(background < 0.05, dark, "the page is not in its %s scheme" %
                                 scheme)
                self.assertEqual([w for w in worst if w[1] < 4.5], [],
                                 "text below 4.5:1 against its background")
                self.screenshot("scheme-" + scheme)

    def test_a_drop_anywhere_on_the_page(self):
        for target in ("document.documentElement", "document.querySelector('h1')",
                       "document.getElementById('results')"):
            with self.subTest(target=target):
                self.open()
                self.give_by_drop([self.real], target)
                self.check_shown(self.results(1), [self.real])

    def test_the_picker_reads_right_after_a_pick(self):
        self.open()
        label = self.driver.find_element(By.CSS_SELECTOR, "label[for=picker]")
        before = label.text
        self.give_by_picker([self.real])
        self.results(1)
        self.assertEqual(label.text, before)
        self.assertIn("Choose", label.text)
        self.assertTrue(label.is_displayed())
        width, height = self.driver.execute_script(
            "const box = document.getElementById('picker').getBoundingClientRect();"
            "return [box.width, box.height]")
        self.assertLessEqual(max(width, height), 1,
                             "the browser's own picker, which says no file is chosen, is seen")

    def test_keyboard_alone_picks_files_copies_a_list_and_clears(self):
        for origin, url in self.each_origin():
            with self.subTest(origin=origin):
                self.open(url)
                self.press(Keys.TAB)
                focused = self.driver.switch_to.active_element
                self.assertEqual(focused.get_attribute("id"), "picker")
                label = self.driver.find_element(By.CSS_SELECTOR, "label[for=picker]")
                self.assertNotEqual(label.value_of_css_property("outline-style"), "none",
                                    "no visible focus on the picker")
                focused.send_keys(self.real)
                self.results(1)
                copy = self.tab_to(lambda e: e.tag_name == "button" and "copy" in
                                   (e.get_attribute("class") or ""))
                self.assertNotEqual(copy.value_of_css_property("outline-style"), "none",
                                    "no visible focus on the copy button")
                self.press(Keys.ENTER)
                WebDriverWait(self.driver, 10).until(
                    lambda d: "Copied" in d.find_element(By.CSS_SELECTOR, ".copied").text)
                self.assertEqual(self.clipboard(),
                                 "".join(n + "\n" for n in shown(self.expected[self.real][0])))
                # Saved as a file made in the page, whatever the page's origin.
                folder = self.downloads_to()
                self.tab_to(lambda e: e.text == "Download the list")
                self.press(Keys.ENTER)
                self.assertEqual(self.downloaded(folder, "hello.exe.modules.txt"),
                                 self.expected[self.real][0])
                self.screenshot("keyboard-%s" % origin)
                clear = self.tab_to(lambda e: e.get_attribute("id") == "clear", backwards=True)
                self.assertNotEqual(clear.value_of_css_property("outline-style"), "none",
                                    "no visible focus on the clear button")
                self.press(Keys.ENTER)
                WebDriverWait(self.driver, 10).until(
                    lambda d: d.find_elements(By.CSS_SELECTOR, "#results .result") == [])
                self.assertFalse(clear.is_displayed(), "the clear button stays for no results")
                self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"),
                                 "picker", "the focus did not go back to the picker")
            self.check_only_own_files_requested(url)

    def test_a_phone_width_needs_no_sideways_scroll(self):
        self.open()
        self.driver.set_window_size(390, 844)
        self.give_by_picker([self.long_name, self.real])
        self.check_shown(self.results(2), [self.long_name, self.real])
        # The table, and both lists shown beside it, the long name's too.
        for row in self.driver.find_elements(By.CSS_SELECTOR, "table.files button.open"):
            self.driver.execute_script("arguments[0].click()", row)
        self.assertTrue(all(s.is_displayed() for s in self.results(2)))
        overflow = self.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0, "the page scrolls sideways at 390 px")
        self.screenshot("390px")

    def test_a_phone_width_shows_the_first_result_near_the_top(self):
        self.driver.set_window_size(390, 844)
        self.open()
        self.give_by_picker([self.real])
        section = self.results(1)[0]
        self.driver.execute_script("window.scrollTo(0, 0)")
        top = self.driver.execute_script(
            "return arguments[0].getBoundingClientRect().top + window.scrollY", section)
        self.assertLess(top, 900, "the first result starts %d px down the page" % top)
        self.screenshot("390px-top")


    def make_folder(self):
        """A folder of files in subfolders, and the path of each inside it
        with its native listing, in the order of their paths."""
        root = os.path.join(tempfile.mkdtemp(dir=self.work), "programs")
        with open(self.real, "rb") as real:
            image = real.read()
        files = {"hello.exe": image, "notes.txt": b"not a program\n",
                 "sub/library.dll": open(self.library, "rb").read(),
                 "sub/deeper/half.exe": image[:1024], "sub/deeper/empty.dll": b""}
        for inside, content in files.items():
            path = os.path.join(root, inside)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as out:
                out.write(content)
        return root, {inside: native_listing(os.path.join(root, inside))
                      for inside in sorted(files)}

    # The reason the page gives for each file of make_folder's, in its row.
    FOLDER_REASONS = {"hello.exe": "Yes", "notes.txt": "No: not a PE image",
                      "sub/deeper/empty.dll": "No: empty", "sub/deeper/half.exe": "No: cut short",
                      "sub/library.dll": "Yes"}

    def check_folder(self, listings):
        batch = WebDriverWait(self.driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#results .batch"))[0]
        sections = self.results(len(listings))
        self.assertEqual(self.heading_of(batch), "programs: 5 files")
        self.assertEqual([self.heading_of(s) for s in sections], list(listings))
        for section, (inside, (output, status)) in zip(sections, listings.items()):
            with self.subTest(file=inside):
                name, count, ended, marked = self.row_of(section)
                self.assertEqual((name, count), (inside, str(len(shown(output)))))
                self.assertEqual(ended, self.FOLDER_REASONS[inside])
                self.assertEqual((ended == "Yes", marked), (status == 0, status != 0))
                self.assertEqual(self.names_in(section), shown(output))
                reason = self.FOLDER_REASONS[inside].replace("No: ", "")
                if status != 0:
                    self.assertIn(reason.replace("empty", "The file is empty"),
                                  self.status_of(section), "its list does not say why")
        return batch, sections

    def test_a_folder_by_the_picker_and_by_a_drop(self):
        root, listings = self.make_folder()
        for how in ("picker", "drop"):
            with self.subTest(given_by=how):
                self.open()
                folder = self.downloads_to()
                if how == "picker":
                    self.driver.find_element(By.ID, "folder-picker").send_keys(root)
                else:
                    self.give_folder_by_drop(root)
                batch, sections = self.check_folder(listings)
                self.screenshot("folder-" + how)
                self.tab_to(lambda e: e.text == "Download all", limit=60)
                self.press(Keys.ENTER)
                self.assertEqual(self.downloaded(folder, "programs.modules.tsv"), b"".join(
                    inside.encode() + b"\t" + line + b"\n" for inside, (output, _) in
                    listings.items() for line in output.split(b"\n")[:-1]))
                self.tab_to(lambda e: e.text == "Download the summary")
                self.press(Keys.ENTER)
                reason = {"notes.txt": "not-a-pe-image", "sub/deeper/empty.dll": "empty",
                          "sub/deeper/half.exe": "cut-short"}
                self.assertEqual(self.downloaded(folder, "programs.summary.tsv").decode(), "".join(
                    ["file\tmodules\tran to its end\treason\n"] + [
                        "%s\t%d\t%s\t%s\n" % (inside, len(shown(output)), "yes" if status == 0
                                              else "no", reason.get(inside, ""))
                        for inside, (output, status) in listings.items()]))

    def give_folder_by_drop(self, root):
        """A drop of the folder `root`, as the browser hands one to the page:
        an item whose entry is a folder, read by batches of entries (here
        two a batch, as a browser may give them), its files taken from an
        input of the test's own."""
        inside = sorted(os.path.relpath(os.path.join(d, f), root)
                        for d, _, fs in os.walk(root) for f in fs)
        self.driver.execute_script("""
            const input = document.createElement('input');
            input.type = 'file'; input.multiple = true; input.id = 'test-drop-source';
            input.style.display = 'none';
            document.body.append(input);""")
        self.driver.find_element(By.ID, "test-drop-source").send_keys(
            "\n".join(os.path.join(root, p) for p in inside))
        self.driver.execute_script("""
            const input = document.getElementById('test-drop-source');
            const files = Array.from(input.files);
            input.remove();
            const paths = arguments[0];
            const folder = (name) => ({ name, isFile: false, isDirectory: true, children: [],
              createReader() {
                // In reverse, and by two: the page puts them in order.
                const left = this.children.slice().reverse();
                return { readEntries: (ok) => setTimeout(() => ok(left.splice(0, 2)), 0) };
              } });
            const top = folder(arguments[1]);
            paths.forEach((path, i) => {
              let at = top;
              const parts = path.split('/');
              for (const part of parts.slice(0, -1)) {
                let next = at.children.find((c) => c.name === part);
                if (!next) { next = folder(part); at.children.push(next); }
                at = next;
              }
              at.children.push({ name: parts.at(-1), isFile: true, isDirectory: false,
                                 file: (ok) => setTimeout(() => ok(files[i]), 0) });
            });
            const item = { kind: 'file', webkitGetAsEntry: () => top, getAsFile: () => null };
            const data = { types: ['Files'], items: [item], files: [], dropEffect: 'none' };
            for (const type of ['dragenter', 'dragover', 'drop']) {
              const event = new DragEvent(type, { bubbles: true, cancelable: true });
              Object.defineProperty(event, 'dataTransfer', { value: data });
              document.body.dispatchEvent(event);
            }""", inside, os.path.basename(root))

    def test_the_table_sorts_and_shows_the_files_that_did_not_end(self):
        root, listings = self.make_folder()
        self.open()
        self.driver.find_element(By.ID, "folder-picker").send_keys(root)
        batch, _ = self.check_folder(listings)
        names = lambda: [r.text for r in batch.find_elements(  # noqa: E731
            By.CSS_SELECTOR, "tbody:not([hidden]) tr.file td:first-child")]
        counts = {inside: len(shown(output)) for inside, (output, _) in listings.items()}
        order = list(listings)
        by_count = sorted(order, key=lambda i: (counts[i], order.index(i)))
        by_count_down = sorted(order, key=lambda i: (-counts[i], order.index(i)))
        failed = [inside for inside in order if self.FOLDER_REASONS[inside] != "Yes"]
        by_reason = sorted(failed, key=lambda i: self.FOLDER_REASONS[i]) + [
            inside for inside in order if inside not in failed]
        header = lambda title: batch.find_element(  # noqa: E731
            By.XPATH, ".//th/button[text()='%s']" % title)
        # Each click on a column's heading sorts by it, the second the other way.
        for title, expected, sort in (("Modules", by_count, "ascending"),
                                      ("Modules", by_count_down, "descending"),
                                      ("Ran to its end", by_reason, "ascending"),
                                      ("File", order, "ascending"),
                                      ("File", list(reversed(order)), "descending")):
            with self.subTest(column=title, sort=sort):
                header(title).click()
                self.assertEqual(names(), expected)
                self.assertEqual(header(title).find_element(By.XPATH, "..")
                                 .get_attribute("aria-sort"), sort)
                self.assertEqual(len(batch.find_elements(By.CSS_SELECTOR, "th[aria-sort]")), 1)
        header("File").click()
        only = batch.find_element(By.CSS_SELECTOR, ".only input")
        only.click()
        self.assertEqual(names(), failed)
        self.assertIn("Showing 3 of 5 files", batch.text)
        self.screenshot("filter-failed")
        only.click()
        self.assertEqual(names(), order)

    def test_the_batch_status_and_stop_stay_in_view_and_a_second_pick_waits(self):
        for width in (1024, 390):
            with self.subTest(width=width):
                self.driver.set_window_size(width, 600)
                self.open()
                self.hold_reads()
                self.give_by_picker([self.real, self.library, self.long_name, self.odd_names,
                                     self.no_imports, self.truncated] * 3)
                WebDriverWait(self.driver, 30).until(
                    lambda d: "Reading 1 of 18" in d.find_element(By.ID, "progress").text)
                self.give_by_picker([self.library])
                WebDriverWait(self.driver, 10).until(lambda d: "Then 1 file more, waiting" in
                                                     d.find_element(By.ID, "progress").text)
                self.assertIn("Waiting: 1 file will be read once the files given before it are",
                              self.driver.find_element(By.ID, "announce").get_attribute(
                                  "textContent"))
                self.click(self.driver.find_element(By.CSS_SELECTOR, ".batch button.open-all"))
                self.driver.execute_script("window.scrollTo(0, document.body.scrollHeight)")
                self.assertGreater(self.driver.execute_script("return window.scrollY"), 600)
                for shown in ("stop", "progress"):
                    top, bottom, height = self.driver.execute_script(
                        "const box = document.getElementById(arguments[0]).getBoundingClientRect();"
                        "return [box.top, box.bottom, window.innerHeight]", shown)
                    self.assertTrue(0 <= top and bottom <= height,
                                    "%s is at %d..%d of %d px" % (shown, top, bottom, height))
                self.screenshot("sticky-%d" % width)
                self.release_reads()
                self.results(19)
                self.assertFalse(self.driver.find_element(By.ID, "stop").is_displayed())

    def test_a_long_list_is_filtered_whole(self):
        names = [b"M%04d.dll" % i for i in range(2500)] + [b"user32.dll", b"USER32.DLL"]
        path = self.write("filtered.dll", image_importing(names))
        self.open()
        self.give_by_picker([path])
        section = self.results(1)[0]
        search = section.find_element(By.CSS_SELECTOR, ".filter input")
        for typed, expected in (("m12", [n for n in names if b"M12" in n]),
                                ("user32", names[-2:]), ("9.dll", [n for n in names if
                                                                   n.endswith(b"9.dll")]),
                                ("nothing like it", []), ("", names[:1000])):
            with self.subTest(typed=typed):
                search.clear()
                if typed:
                    search.send_keys(typed)
                else:
                    search.send_keys("x", Keys.BACKSPACE)
                WebDriverWait(self.driver, 10).until(
                    lambda d: self.names_in(section) == [n.decode() for n in expected[:1000]])
                if typed:
                    numbers = self.driver.execute_script(
                        "return Array.from(arguments[0].querySelectorAll('ol.names li'),"
                        " (e) => e.value)", section)
                    self.assertEqual(numbers, [names.index(n) + 1 for n in expected[:1000]],
                                     "a match is not numbered by its place in the whole list")
                if typed:
                    self.assertIn("%s of 2,502 modules match" % format(len(expected), ","),
                                  section.text)
        search.send_keys("M2")
        WebDriverWait(self.driver, 10).until(lambda d: "500 of 2,502" in section.text)
        self.screenshot("long-list-filtered")

    def axe_violations(self):
        """axe-core's violations of serious or critical impact on the page as
        it is, each as (rule, impact, count of elements)."""
        self.driver.execute_script(AXE + "\nreturn true;")
        found = self.driver.execute_async_script("""
            const done = arguments[0];
            axe.run(document, { resultTypes: ['violations'] }).then(
              (r) => done(r.violations.map((v) => [v.id, v.impact, v.nodes.length,
                                                   v.nodes[0].target.join(' ')])),
              (e) => done([['axe failed', 'critical', 0, String(e)]]));""")
        self.__class__.axe_runs.append(found)
        return [v for v in found if v[1] in ("serious", "critical")]

    def test_no_serious_or_critical_accessibility_violation(self):
        for scheme, width in (("light", 1024), ("dark", 1024), ("light", 390), ("dark", 390)):
            with self.subTest(scheme=scheme, width=width):
                self.driver.set_window_size(width, 900)
                self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"features": [
                    {"name": "prefers-color-scheme", "value": scheme}]})
                self.open()
                self.assertEqual(self.axe_violations(), [], "on the page as it opens")
                self.give_by_picker([self.real, self.truncated, self.empty, self.odd_names])
                self.results(4)
                self.give_by_picker([self.real])
                self.results(5)
                batch = self.driver.find_element(By.CSS_SELECTOR, ".batch")
                self.click(batch.find_element(By.CSS_SELECTOR, "button.open-all"))
                self.click(batch.find_element(By.XPATH, ".//th/button[text()='Modules']"))
                self.assertEqual(self.axe_violations(), [], "with every list of a batch open")
                self.click(batch.find_element(By.CSS_SELECTOR, ".only input"))
                self.assertEqual(self.axe_violations(), [], "with the table filtered")
                self.screenshot("axe-%s-%d" % (scheme, width))

    def test_print_gives_the_table_and_every_list_without_the_controls(self):
        self.open()
        self.give_by_picker([self.real, self.library, self.truncated])
        sections = self.results(3)
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": "print"})
        try:
            for section, path in zip(sections, (self.real, self.library, self.truncated)):
                self.assertTrue(section.is_displayed(), "a list is not printed")
                self.assertEqual(self.names_in(section), shown(self.expected[path][0]))
            shown_controls = [e.get_attribute("outerHTML")[:60] for e in self.driver.find_elements(
                By.CSS_SELECTOR, "button, input, label.pick") if e.is_displayed()
                and "open" not in (e.get_attribute("class") or "")
                and "sort" not in (e.get_attribute("class") or "")]
            self.assertEqual(shown_controls, [], "controls are printed")
            self.screenshot("print")
            pdf = self.driver.execute_cdp_cmd("Page.printToPDF", {"printBackground": False})
            with open(os.path.join(OUT_DIR, "page-print.pdf"), "wb") as out:
                out.write(base64.b64decode(pdf["data"]))
        finally:
            self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {"media": ""})


    def test_a_large_folder_makes_a_list_when_it_is_opened_or_printed(self):
        # More files than a batch makes every list of at once: each row is
        # still right, and each list is made right when it is wanted.
        root = os.path.join(tempfile.mkdtemp(dir=self.work), "many")
        kinds = [self.real, self.library, self.truncated, self.no_imports]
        listings = {}
        for i in range(64):
            inside = "%d/%02d-%s" % (i % 3, i, os.path.basename(kinds[i % 4]))
            os.makedirs(os.path.join(root, str(i % 3)), exist_ok=True)
            shutil.copy(kinds[i % 4], os.path.join(root, inside))
            listings[inside] = self.expected[kinds[i % 4]]
        listings = dict(sorted(listings.items()))
        self.open()
        self.driver.find_element(By.ID, "folder-picker").send_keys(root)
        batch = WebDriverWait(self.driver, 30).until(
            lambda d: d.find_elements(By.CSS_SELECTOR, "#results .batch[aria-busy=false]"))[0]
        rows = self.driver.execute_script(
            "return Array.from(arguments[0].querySelectorAll('tbody tr.file'),"
            " (r) => Array.from(r.cells, (c) => c.textContent))", batch)
        self.assertEqual(rows, [[inside, str(len(shown(output))),
                                 "Yes" if status == 0 else "No: cut short"]
                                for inside, (output, status) in listings.items()])
        for inside in ("1/37-library.dll", "0/42-half.exe"):
            with self.subTest(opened=inside):
                self.open_row(batch, inside)
                section = batch.find_element(By.XPATH, ".//button[text()='%s']/ancestor::tbody"
                                             "//section" % inside)
                self.assertTrue(section.is_displayed())
                self.assertEqual(self.heading_of(section), inside)
                self.assertEqual(self.names_in(section), shown(listings[inside][0]))
                self.assertIn("ran to its end" if listings[inside][1] == 0 else
                              "did not run to its end: the file is cut short",
                              self.status_of(section))
        self.driver.execute_cdp_cmd("Page.printToPDF", {})
        sections = self.driver.find_elements(By.CSS_SELECTOR, ".batch section.result")
        self.assertEqual([self.names_in(s) for s in sections],
                         [shown(output) for output, _ in listings.values()],
                         "the printed page lacks lists")


    def test_the_module_is_compiled_once_for_every_file_given(self):
        # The module's WebAssembly is loaded from its data: URL once, for a
        # batch of files and for those given after it.
        self.open()
        self.give_by_picker([self.real, self.truncated, self.library, self.no_imports,
                             self.odd_names])
        self.results(5)
        self.give_by_picker([self.real])
        self.give_by_picker([self.empty, self.library])
        sections = self.results(8)
        self.check_shown(sections[5:6], [self.real])
        loads = [url for url in self.requests_made(self.driver.current_url)
                 if url.startswith("data:")]
        self.assertEqual(len(loads), 1, "the module was loaded %d times" % len(loads))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

"""The web page in a real browser: Debian's Chromium, headless, driven by
Selenium, with the page opened from disk and served from a local server.

For each origin: two files at once (a real image and a truncated one),
given through the file picker and through a drop, each shown with its name,
its module names in order as the native tool lists them, and in words
whether the listing ran to its end; a name that is not UTF-8 shown with
\\xHH; the copy button's text read back from the clipboard; the picker and
the button reached and used from the keyboard, with a visible focus; the
results in a live region; no sideways scroll at 390 px; and every request
the page made, from the DevTools log, one of its own files. A screenshot of
each is saved beside the test's output.

Usage: /usr/bin/python3 tests/web/page_test.py WEB_DIR NATIVE_TOOL SAMPLE_DIR OUT_DIR
"""

import functools
import http.server
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import unittest
import urllib.parse

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

WEB_DIR, NATIVE_TOOL, SAMPLE_DIR, OUT_DIR = (os.path.abspath(a) for a in sys.argv[1:5])
PAGE_FILES = {"index.html", "style.css", "page.js", "kelvarin-web.js"}


def image_naming(name):
    """A PE image of a few fields that imports one module of this name."""
    image = bytearray(0x600 + len(name) + 1)
    struct.pack_into("<I", image, 0x3C, 0x80)  # e_lfanew
    struct.pack_into("<H", image, 0x80 + 0x06, 1)  # NumberOfSections
    struct.pack_into("<H", image, 0x80 + 0x14, 0xE0)  # SizeOfOptionalHeader
    struct.pack_into("<H", image, 0x80 + 0x18, 0x10B)  # PE32
    struct.pack_into("<I", image, 0x80 + 0x80, 0x2000)  # the import directory's RVA
    section = 0x80 + 0x18 + 0xE0
    struct.pack_into("<III", image, section + 0x08, 0x1000, 0x2000, 0)  # VirtualSize, VA
    struct.pack_into("<I", image, section + 0x14, 0x400)  # PointerToRawData
    struct.pack_into("<I", image, 0x400 + 0x0C, 0x2200)  # the one descriptor's Name
    image[0x600:0x600 + len(name)] = name
    return bytes(image)


def native_listing(path):
    run = subprocess.run([NATIVE_TOOL, path], capture_output=True, check=False)
    return run.stdout, run.returncode


def shown(output):
    """The native tool's lines as the page shows them: here ASCII, or the
    long name's one byte that is not UTF-8."""
    lines = output.split(b"\n")[:-1]
    return [line.decode("utf-8", "backslashreplace").replace("\\xff", "\\xFF") for line in lines]


class Server:
    """The page's folder served on loopback, on a port of its own."""

    def __enter__(self):
        handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=WEB_DIR)
        handler.log_message = lambda *args: None
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return "http://127.0.0.1:%d/index.html" % self.httpd.server_address[1]

    def __exit__(self, *exc):
        self.httpd.shutdown()


def start_browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1024,900"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"performance": "ALL", "browser": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(options=options, service=service)
    driver.execute_cdp_cmd("Browser.grantPermissions",
                           {"permissions": ["clipboardReadWrite", "clipboardSanitizedWrite"]})
    return driver


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp()
        cls.real = os.path.join(SAMPLE_DIR, "hello.exe")
        cls.truncated = os.path.join(cls.work, "half.exe")
        with open(cls.real, "rb") as whole, open(cls.truncated, "wb") as half:
            half.write(whole.read(1024))
        cls.long_name = os.path.join(cls.work, "long name.dll")
        with open(cls.long_name, "wb") as out:
            out.write(image_naming(b"L" * 300 + b"\xff.dll"))
        cls.expected = {path: native_listing(path)
                        for path in (cls.real, cls.truncated, cls.long_name)}
        os.makedirs(OUT_DIR, exist_ok=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def setUp(self):
        self.profile = tempfile.mkdtemp()
        self.driver = start_browser(self.profile)

    def tearDown(self):
        self.driver.quit()
        shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get_log("performance")  # what the browser did before is not the page's
        self.driver.get(url)
        WebDriverWait(self.driver, 30).until(
            lambda d: d.execute_script("return typeof createKelvarin === 'function'"))

    def press(self, key):
        """A key pressed on the keyboard, for whatever has the focus."""
        ActionChains(self.driver).send_keys(key).perform()

    def results(self, count):
        WebDriverWait(self.driver, 60).until(
            lambda d: len(d.find_elements(By.CSS_SELECTOR, "#results .result")) >= count)
        return self.driver.find_elements(By.CSS_SELECTOR, "#results .result")

    def check_shown(self, sections, paths):
        self.assertEqual(len(sections), len(paths))
        for section, path in zip(sections, paths):
            with self.subTest(file=os.path.basename(path)):
                output, status = self.expected[path]
                self.assertEqual(section.find_element(By.TAG_NAME, "h2").text,
                                 os.path.basename(path))
                lists = section.find_elements(By.TAG_NAME, "pre")
                names = lists[0].get_attribute("textContent").split("\n") if lists else []
                self.assertEqual(names, shown(output))
                words = section.find_element(By.CSS_SELECTOR, "p").text
                if status == 0:
                    self.assertIn("ran to its end", words)
                else:
                    self.assertIn("did not run to its end", words)

    def give_by_picker(self, paths):
        self.driver.find_element(By.ID, "picker").send_keys("\n".join(paths))

    def give_by_drop(self, paths):
        # A drop of files from disk, as the page receives one: the files are
        # taken into an input of the test's own, then dropped on the zone.
        self.driver.execute_script("""
            const input = document.createElement('input');
            input.type = 'file'; input.multiple = true; input.id = 'test-drop-source';
            input.style.display = 'none';
            document.body.append(input);""")
        self.driver.find_element(By.ID, "test-drop-source").send_keys("\n".join(paths))
        self.driver.execute_script("""
            const files = document.getElementById('test-drop-source').files;
            const data = new DataTransfer();
            for (const file of files) data.items.add(file);
            const zone = document.getElementById('drop');
            for (const type of ['dragenter', 'dragover', 'drop']) {
              zone.dispatchEvent(new DragEvent(type, {dataTransfer: data, bubbles: true,
                                                      cancelable: true}));
            }""")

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
                    self.assertEqual(
                        self.driver.find_element(By.ID, "results").get_attribute("aria-live"),
                        "polite")
                    self.driver.save_screenshot(
                        os.path.join(OUT_DIR, "page-%s-%s.png" % (origin, how)))
            self.check_only_own_files_requested(url)

    def test_keyboard_alone_picks_files_and_copies_a_list(self):
        for origin, url in self.each_origin():
            with self.subTest(origin=origin):
                self.open(url)
                self.press(Keys.TAB)
                focused = self.driver.switch_to.active_element
                self.assertEqual(focused.get_attribute("id"), "picker")
                self.assertNotEqual(focused.value_of_css_property("outline-style"), "none",
                                    "no visible focus on the picker")
                focused.send_keys(self.real)
                self.results(1)
                copy = self.driver.switch_to.active_element
                for _ in range(10):
                    if copy.tag_name == "button":
                        break
                    self.press(Keys.TAB)
                    copy = self.driver.switch_to.active_element
                self.assertEqual(copy.tag_name, "button", "Tab never reached the copy button")
                self.assertNotEqual(copy.value_of_css_property("outline-style"), "none",
                                    "no visible focus on the copy button")
                self.press(Keys.ENTER)
                WebDriverWait(self.driver, 10).until(
                    lambda d: "Copied" in d.find_element(By.CSS_SELECTOR, "[role=status]").text)
                pasted = self.driver.execute_async_script(
                    "navigator.clipboard.readText().then(arguments[0], e => arguments[0]('' + e))")
                self.assertEqual(pasted.split("\n"), shown(self.expected[self.real][0]))
            self.check_only_own_files_requested(url)

    def test_a_phone_width_needs_no_sideways_scroll(self):
        self.open("file://" + os.path.join(WEB_DIR, "index.html"))
        self.driver.set_window_size(390, 844)
        self.give_by_picker([self.long_name, self.real])
        self.check_shown(self.results(2), [self.long_name, self.real])
        overflow = self.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0, "the page scrolls sideways at 390 px")
        self.driver.save_screenshot(os.path.join(OUT_DIR, "page-390px.png"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)

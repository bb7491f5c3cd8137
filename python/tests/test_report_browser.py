"""The night's report in a real browser: headless Chromium, driven by selenium, opens the pages
python3 -m avf.report wrote for a small night (three intact files, one damaged, one unreadable,
and one whose source name is markup and a terminal's escape sequence) from the file system, and
checks what a reader sees: no console error, every image decoded, a row a file with its verdict,
a table that sorts when a heading is clicked, links that lead to pages that load, and the markup
of a file shown as text, never run. A screenshot of each page is saved in AVF_SCREENSHOTS (ctest
sets it to the build's report-screenshots folder; else a new temporary folder).

Skipped where selenium, chromium or chromedriver is missing (Debian packages python3-selenium,
chromium and chromium-driver)."""

import functools
import os
import shutil
import subprocess
import sys
import tempfile

import pytest

pytest.importorskip("matplotlib")
pytest.importorskip("distributed")
webdriver = pytest.importorskip("selenium.webdriver")
from selenium.common.exceptions import NoAlertPresentException  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

from support import AVFGEN, gen  # noqa: E402
from test_report import HOSTILE, set_object  # noqa: E402

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
CHROMEDRIVER = shutil.which("chromedriver") or ("/usr/bin/chromedriver" if os.access("/usr/bin/chromedriver", os.X_OK)
                                                else None)

pytestmark = [pytest.mark.skipif(not AVFGEN, reason="AVFGEN not set"),
              pytest.mark.skipif(not (CHROMIUM and CHROMEDRIVER), reason="chromium or chromedriver missing")]

VERDICTS = {"a.avf": "intact", "b.avf": "intact", "c.avf": "intact", "damaged.avf": "damaged",
            "hostile.avf": "intact", "x.avf": "unreadable"}


@functools.lru_cache(maxsize=None)
def _avfgen_options():
    return subprocess.run([AVFGEN, "--help"], capture_output=True, text=True).stdout


def make_file(path, *args):
    """A file of the night: avfgen's, of realistic visibilities where this avfgen makes them
    (--sky), else of its plain payload."""
    sky = ["--sky"] if "--sky" in _avfgen_options() else []
    return gen(path, *sky, *args)


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """The night's report, as the command writes it: the report's folder."""
    d = tmp_path_factory.mktemp("night")
    # Sizes in another order than the names', so that sorting by size moves rows.
    make_file(d / "a.avf", "-a", 2, "-c", 8, "-n", 2, "-r", 6)
    make_file(d / "b.avf", "-a", 3, "-c", 8, "-n", 2, "-r", 12, "-j", 60000.0001)
    make_file(d / "c.avf", "-a", 2, "-c", 8, "-n", 1, "-r", 4, "-j", 60000.0002, "-B", 1)
    make_file(d / "damaged.avf", "-a", 2, "-c", 8, "-n", 3, "-r", 8, "-g", "1:2", "-L", "2:5:100")
    set_object(make_file(d / "hostile.avf", "-a", 2, "-c", 8, "-n", 2, "-r", 3), 0, HOSTILE)
    (d / "x.avf").write_bytes(os.urandom(3000))
    out = tmp_path_factory.mktemp("report")
    p = subprocess.run([sys.executable, "-m", "avf.report", str(d), "-o", str(out), "--workers", "1"],
                       capture_output=True, text=True)
    assert (p.returncode, p.stderr) == (1, "")  # 1: a file is unreadable
    return out


@pytest.fixture(scope="module")
def browser():
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for arg in ("--headless", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1280,1000"):
        options.add_argument(arg)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)
    yield driver
    driver.quit()


@pytest.fixture(scope="module")
def screenshots():
    folder = os.environ.get("AVF_SCREENSHOTS") or tempfile.mkdtemp(prefix="avf-report-screenshots-")
    os.makedirs(folder, exist_ok=True)
    return folder


def load(driver, path):
    """Opens a page from the file system; the console's errors meanwhile."""
    driver.get_log("browser")  # what earlier pages logged
    driver.get(path.as_uri())
    assert driver.execute_script("return document.readyState") == "complete"
    return [e for e in driver.get_log("browser") if e["level"] == "SEVERE"]


def undecoded(driver):
    """The images of the page that the browser could not decode (none must be)."""
    images = driver.execute_script(
        "return Array.from(document.images).map(function (i) { return [i.getAttribute('src'), i.complete, "
        "i.naturalWidth, i.getAttribute('alt')]; })")
    assert images, "a page of the report without images"
    return [i for i in images if not (i[1] and i[2] > 0 and i[3])]


def screenshot(driver, folder, name):
    """The whole page, as tall as it is (the window holds the browser's frame besides the page)."""
    height = driver.execute_script("return document.documentElement.scrollHeight + window.outerHeight - "
                                   "window.innerHeight")
    driver.set_window_size(1280, min(max(height, 600), 16000))
    driver.save_screenshot(os.path.join(folder, name))
    driver.set_window_size(1280, 1000)


def rows(driver):
    """The files' table as shown: (name, verdict word, size key) a row, top to bottom."""
    return [(r.find_element(By.CSS_SELECTOR, "td:nth-child(2)").text,
             r.find_element(By.CSS_SELECTOR, "td:nth-child(3) .v").text,
             float(r.find_element(By.CSS_SELECTOR, "td:nth-child(8)").get_attribute("data-sort")))
            for r in driver.find_elements(By.CSS_SELECTOR, "#files tbody tr")]


def test_the_night_loads_with_its_images_and_a_row_a_file(night, browser, screenshots):
    assert load(browser, night / "index.html") == []
    assert undecoded(browser) == []
    shown = rows(browser)
    assert {name: verdict for name, verdict, _ in shown} == VERDICTS
    assert browser.find_element(By.ID, "counts").text == "intact 4 damaged 1 unreadable 1"
    screenshot(browser, screenshots, "index.png")


@pytest.mark.parametrize("heading, key", [("Size", lambda r: r[2]), ("Verdict", lambda r: r[1]),
                                          ("File", lambda r: r[0].lower())])
def test_a_click_on_a_heading_sorts_the_table_and_a_second_reverses_it(night, browser, heading, key):
    assert load(browser, night / "index.html") == []
    before = rows(browser)
    th = browser.find_element(By.XPATH, "//table[@id='files']/thead//th[normalize-space(text())='%s']" % heading)
    th.click()
    up = rows(browser)
    assert sorted(up) == sorted(before) and [key(r) for r in up] == sorted(key(r) for r in up)
    assert th.get_attribute("aria-sort") == "ascending"
    th.click()
    down = rows(browser)
    assert [key(r) for r in down] == sorted((key(r) for r in up), reverse=True)
    assert th.get_attribute("aria-sort") == "descending"
    if heading == "Size":
        assert up != before  # the sizes are in another order than the names: the rows moved


def test_every_link_leads_to_a_page_that_loads_with_its_images(night, browser, screenshots):
    assert load(browser, night / "index.html") == []
    links = [(a.get_attribute("href"), a.text) for a in browser.find_elements(By.CSS_SELECTOR, "#files a")]
    assert sorted(text for _, text in links) == sorted(VERDICTS)
    for href, name in links:
        page = night / os.path.basename(href)
        assert href == page.as_uri()
        assert load(browser, page) == [], name
        assert name in browser.find_element(By.TAG_NAME, "h1").text
        assert browser.find_element(By.ID, "verdict").text.startswith(VERDICTS[name])
        if VERDICTS[name] != "unreadable":
            assert undecoded(browser) == [], name
            assert browser.find_elements(By.CSS_SELECTOR, "#scans tbody tr")
        screenshot(browser, screenshots, page.name.replace(".html", ".png"))
        browser.find_element(By.LINK_TEXT, "Back to the night").click()
        assert browser.current_url == (night / "index.html").as_uri()


def test_markup_in_a_source_name_is_shown_as_text_and_never_run(night, browser):
    assert load(browser, night / "index.html") == []
    link = browser.find_element(By.LINK_TEXT, "hostile.avf").get_attribute("href")
    for url in ((night / "index.html").as_uri(), link):
        browser.get(url)
        with pytest.raises(NoAlertPresentException):
            browser.switch_to.alert.text
        text = browser.find_element(By.TAG_NAME, "body").text
        assert "?[31m<script>alert(1)</script>" in text
        assert browser.execute_script("return document.scripts.length") == 1  # the page's own

"""The night's report without a browser: the pages of a small night made by avfgen (and files it
cannot have made: garbage, a FIFO, hostile names), read back with an HTML parser; the values of a
scan's quick look against read() and the records cut out of a scan; the styles of lines; the
escaping of text from files; the command's refusals, its run on a local cluster and its Ctrl-C.
avfgen's path comes from the environment (AVFGEN), as ctest sets it."""

import html.parser
import os
import re
import signal
import subprocess
import sys
import time
import warnings

import numpy as np
import pytest

import avf

pytest.importorskip("matplotlib")
pytest.importorskip("distributed")
pytest.importorskip("tqdm")
from avf import _report_html, _report_plots, _report_style, report, survey  # noqa: E402

from support import AVFGEN, gen, set_flags  # noqa: E402

pytestmark = pytest.mark.skipif(not AVFGEN, reason="AVFGEN not set")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
HOSTILE = "\x1b[31m<script>alert(1)</script>"


def set_object(path, scan, text):
    """Writes `text` over the source name of a scan, in its scan header's OBJECT line (the line
    keeps its length) and in its binary scan record (32 bytes, NUL ended), where the old name
    comes next, so that the check still finds the two agree."""
    raw = bytearray(path.read_bytes())
    line = list(re.finditer(rb"OBJECT  = (\S+)", raw))[scan]
    old, value = line.group(1), text.encode()
    assert len(value) < 32
    record = raw.index(old + b"\0", line.end())
    shown = value.ljust(len(old))  # blanks over what is left of the old name
    raw[line.start(1):line.start(1) + len(shown)] = shown
    raw[record:record + 32] = value.ljust(32, b"\0")
    path.write_bytes(bytes(raw))
    return path


class Page(html.parser.HTMLParser):
    """A page, parsed: its images (attributes), its links, the text of each table's rows by the
    table's id, the ids' texts and the whole text."""

    def __init__(self, path):
        super().__init__(convert_charrefs=True)
        self.images, self.links, self.tables, self.ids, self.words = [], [], {}, {}, []
        self._table = self._row = self._cell = None
        self._open_ids = []
        self.feed(path.read_text(encoding="utf-8"))

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "img":
            self.images.append(a)
        elif tag == "a" and "href" in a:
            self.links.append(a["href"])
        elif tag == "table":
            self._table = self.tables.setdefault(a.get("id"), [])
        elif tag == "tr" and self._table is not None:
            self._row = []
        elif tag == "td" and self._row is not None:
            self._cell = []
        if "id" in a:
            self._open_ids.append((tag, a["id"], []))

    def handle_endtag(self, tag):
        if tag == "td" and self._cell is not None:
            self._row.append("".join(self._cell).strip())
            self._cell = None
        elif tag == "tr" and self._row is not None:
            if self._row:
                self._table.append(self._row)
            self._row = None
        elif tag == "table":
            self._table = None
        if self._open_ids and self._open_ids[-1][0] == tag:
            _, ident, text = self._open_ids.pop()
            self.ids[ident] = "".join(text)

    def handle_data(self, data):
        self.words.append(data)
        if self._cell is not None:
            self._cell.append(data)
        for _, _, text in self._open_ids:
            text.append(data)

    @property
    def text(self):
        return "".join(self.words)


# ---- Text from files, and the styles of lines ---------------------------------------------------

@pytest.mark.parametrize("given, shown", [
    ("<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"),
    ("\"q\" & 'a'", "&quot;q&quot; &amp; &#x27;a&#x27;"),
    ("\x1b[31mred\x07\x00", "?[31mred??"),
    ("tab\tand\nline\r", "tab?and?line?"),
    ("C1\x85\x9b and DEL\x7f", "C1?? and DEL?"),
    ("name\udcff.avf", "name\ufffd.avf"),          # a byte of a file name that is not UTF-8
    (b"bytes \xff<", "bytes \ufffd&lt;"),
    ("SRC0001 \u00e9\u4e2d", "SRC0001 \u00e9\u4e2d"),  # printable text stays as it is
])
def test_text_from_a_file_is_shown_as_text(given, shown):
    assert _report_html.esc(given) == shown


def test_dollar_signs_are_drawn_as_they_stand():
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    name = r"A$\frac{$01"  # mathematics to matplotlib, and mathematics it cannot parse
    fig = Figure()
    FigureCanvasAgg(fig)
    fig.text(0, 0, name)
    with pytest.raises(ValueError):
        fig.canvas.draw()
    fig = Figure()
    FigureCanvasAgg(fig)
    fig.text(0, 0, _report_style.for_matplotlib(name))
    fig.canvas.draw()


@pytest.mark.parametrize("n", [1, 5, 12, 13, 21, 36, 64, 144])
def test_no_two_lines_of_a_plot_are_drawn_alike(n):
    styles = _report_style.line_styles(n)
    assert len(styles) == n
    assert len({(s["color"], s["linestyle"], s["marker"]) for s in styles}) == n
    first = [s["color"] for s in styles[:len(_report_style.PALETTE)]]
    assert len(set(first)) == len(first)  # up to twelve lines, by colour alone
    colours = {s["color"] for s in styles}
    assert _report_style.OTHERS_COLOUR not in colours and _report_plots.GAP_COLOR not in colours


@pytest.mark.parametrize("n, most, alone", [
    (3, 10, [0, 1, 2]),
    (10, 10, list(range(10))),
    (21, 10, [0, 2, 4, 7, 9, 11, 13, 16, 18, 20]),
    (2112, 3, [0, 1056, 2111]),
    (5, 1, [0]),
    (0, 10, []),
])
def test_the_lines_drawn_alone_are_spread_through_the_baselines(n, most, alone):
    assert _report_style.spread(n, most) == alone


# ---- A scan's quick look ------------------------------------------------------------------------

@pytest.mark.parametrize("chunk", [None, 3])  # one read, and reads that split the scan
def test_the_quick_look_holds_medians_means_and_flagged_fractions_of_the_records(tmp_path, chunk):
    path = set_flags(gen(tmp_path / "q.avf", "-a", 2, "-c", 5, "-n", 2, "-r", "4,7", "-B", 1))
    with avf.open(path) as f:
        r = f.read(1, flags="decoded")
        look = _report_plots.scan_look(f, 1, chunk=chunk)
    d = r["data"].astype(np.complex128)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        amp = np.nanmedian(np.abs(d), axis=2)
        phase = np.degrees(np.angle(np.nanmedian(d.real, axis=2) + 1j * np.nanmedian(d.imag, axis=2)))
        spectrum = np.nanmean(np.abs(d), axis=0)
    flagged = (r["flag_data"] != 0).reshape(len(d), -1).mean(axis=1)
    assert 0 < flagged.mean() < 1  # the random flags: some set, some not
    np.testing.assert_array_equal(look["time"], r["time"])
    np.testing.assert_allclose(look["amplitude"], amp, rtol=1e-12)
    np.testing.assert_allclose(look["phase"], phase, rtol=1e-12)
    np.testing.assert_allclose(look["spectrum"], spectrum, rtol=1e-12)
    np.testing.assert_allclose(look["flagged"], flagged, rtol=1e-12)
    assert list(look["lost"]) == [] and look["gaps"] == [] and look["left_out"] == []


def test_records_a_scan_lost_are_marked_where_they_were(tmp_path):
    whole = gen(tmp_path / "whole.avf", "-a", 2, "-c", 4, "-n", 2, "-r", 10)
    with avf.open(whole) as f:
        s, recl = f.scans[0], f.header.recl
        t = f.read(0)["time"]
    raw = whole.read_bytes()
    # Records 3 to 5 of scan 0 cut out; in another file, records 4 and 7 of scan 0 garbage.
    (tmp_path / "cut.avf").write_bytes(raw[:s.offset + 3 * recl] + raw[s.offset + 6 * recl:])
    assert avf.mend(tmp_path / "cut.avf", workdir=tmp_path).status == 0
    with avf.open(tmp_path / "avfmend_out.avf") as f:
        look = _report_plots.scan_look(f, 0)
        assert list(look["lost"]) == [] and look["gaps"] == [(t[2], t[6])]  # renumbered: a gap in time
    garbage = gen(tmp_path / "garbage.avf", "-a", 2, "-c", 4, "-n", 2, "-r", 10, "-g", "0:4,0:7")
    with avf.open(garbage) as f:
        look = _report_plots.scan_look(f, 0)
        fig = _report_plots.scan_figure(look, f.header, "garbage.avf")
    assert list(look["lost"]) == [4, 7]
    np.testing.assert_allclose(look["lost_time"], [t[4], t[7]], rtol=1e-12)
    assert look["gaps"] == [(t[3], t[5]), (t[6], t[8])] and len(look["left_out"]) == 1
    time_panels = [fig.axes[0], fig.axes[1], fig.axes[3]]
    for ax in time_panels:
        lost = [c for c in ax.collections if c.get_gid() == "lost"]
        assert len(lost) == 1 and len(lost[0].get_segments()) == 2
        assert len([p for p in ax.patches if p.get_gid() == "gap"]) == 2
    assert "2 records lost" in fig._suptitle.get_text() and "2 gaps in time" in fig._suptitle.get_text()


def test_a_quick_look_draws_a_readable_number_of_baselines_and_sums_up_the_rest(tmp_path):
    path = gen(tmp_path / "q.avf", "-a", 3, "-c", 4, "-n", 1, "-r", 6)
    with avf.open(path) as f:
        labels = f.header.baseline_labels()
        fig = _report_plots.scan_figure(_report_plots.scan_look(f, 0), f.header, "q.avf")
    assert len(labels) == 21
    alone = [labels[i] for i in _report_style.spread(21, _report_plots.LINES)]
    amplitude, phase, spectrum, flagged, legend = fig.axes
    for ax in (amplitude, phase, spectrum):
        drawn = [line for line in ax.lines if line.get_gid() in labels]
        assert [line.get_gid() for line in drawn] == alone
        assert len({(line.get_color(), line.get_linestyle(), line.get_marker()) for line in drawn}) == len(alone)
        assert [c.get_gid() for c in ax.collections] == ["others"]  # the band of the other eleven
    texts = [t.get_text() for t in legend.get_legend().get_texts()]
    assert texts == alone + ["the other 11 baselines: median, 10-90 %"]


def test_a_title_too_long_for_a_line_is_wrapped_between_its_parts_and_fits(tmp_path):
    path = gen(tmp_path / "q.avf", "-a", 2, "-c", 4, "-n", 1, "-r", 4)
    name = "a folder of the night " * 6 + "/" + "x" * 150 + ".avf"
    with avf.open(path) as f:
        fig = _report_plots.scan_figure(_report_plots.scan_look(f, 0), f.header, name)
    fig.canvas.draw()
    box = fig._suptitle.get_window_extent(fig.canvas.get_renderer())
    assert 0 <= box.x0 and box.x1 <= fig.bbox.width and box.y1 <= fig.bbox.height
    first, *rest = fig._suptitle.get_text().split("\n")
    head, tail = first.split("\u2026")  # the name lost its middle, and kept its two ends
    assert name.startswith(head) and tail.endswith("x.avf: scan 0 (SRC0000),")
    assert rest == ["4 records, 10 baselines (10 drawn alone)"]  # the other parts whole, on a line of their own


# ---- The night's report -------------------------------------------------------------------------

VERDICTS = {"a.avf": "intact", "b.avf": "intact", "damaged.avf": "damaged", "hostile.avf": "intact",
            "x.avf": "unreadable", "fifo.avf": "unreadable", "q\"'<b>&.avf": "intact", "folder.avf": "unreadable",
            "link": "unreadable"}


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """A folder of small files, its report made in this process (the pages are the workers' work;
    the cluster adds nothing to them), the rows made and the report's folder."""
    d = tmp_path_factory.mktemp("night")
    gen(d / "a.avf", "-a", 2, "-c", 4, "-n", 2, "-r", 6)
    gen(d / "b.avf", "-a", 3, "-c", 8, "-n", 1, "-r", 5, "-j", 60000.0001, "-B", 1)
    gen(d / "damaged.avf", "-a", 2, "-c", 4, "-n", 3, "-r", 6, "-g", "1:2", "-L", "2:3:100")
    set_object(gen(d / "hostile.avf", "-a", 2, "-c", 4, "-n", 2, "-r", 3), 0, HOSTILE)
    gen(d / "q\"'<b>&.avf", "-a", 2, "-c", 4, "-n", 1, "-r", 3)
    (d / "x.avf").write_bytes(b"<garbage>" * 200)
    os.mkfifo(d / "fifo.avf")
    (d / "folder.avf").mkdir()  # a folder named as a file, and a link to a folder: rows, as in the survey
    (d / "link").symlink_to(d / "folder.avf")
    (d / "notes.txt").write_text("not a file of the night")
    out = tmp_path_factory.mktemp("report")
    rows = report.build(report.find_inputs([str(d)]), str(out))
    return d, out, rows


def test_the_night_counts_its_files_and_has_a_row_for_each(night):
    d, out, rows = night
    index = Page(out / "index.html")
    assert [index.ids["count-%s" % v] for v in ("intact", "damaged", "unreadable")] == ["4", "1", "4"]
    table = index.tables["files"]
    assert sorted(r[1] for r in table) == sorted(VERDICTS)
    for number, name, verdict, *rest in table:
        assert verdict.startswith(VERDICTS[name])
    by_name = {r[1]: r for r in table}
    assert by_name["x.avf"][2] == "unreadable" + "no readable global header (No HDR keyword found!)"
    assert by_name["fifo.avf"][2] == "unreadable" + "not a regular file"
    assert by_name["link"][2] == by_name["folder.avf"][2] == "unreadable" + "cannot be opened: Is a directory"
    a = by_name["a.avf"]
    assert a[3:5] == ["2", "12"] and a[6] == "SRC0000, SRC0001" and a[5].startswith("2023-02-25 00:00:00 \u2013")
    assert by_name["damaged.avf"][8] == str(len(avf.check(d / "damaged.avf")["faults"])) != "0"
    assert by_name["x.avf"][3:5] == ["0", "0"] and by_name["x.avf"][8] == "\u2013"
    assert survey.worst(r["status"] for r in rows) == report.UNREADABLE


def test_every_link_leads_to_a_page_made_from_a_number_and_every_image_has_a_text(night):
    d, out, rows = night
    index = Page(out / "index.html")
    pages = [link for link in index.links if not link.startswith("#")]
    assert pages == ["file-%04d.html" % (i + 1) for i in range(len(VERDICTS))]
    images = list(index.images)
    for page in pages:
        p = Page(out / page)
        assert "index.html" in p.links
        images += p.images
        for link in p.links:
            assert link == "index.html" or (link.startswith("#scan-") and ('id="%s"' % link[1:]) in
                                            (out / page).read_text())
    assert len(images) == 1 + 2 + 1 + 3 + 2 + 1  # the timeline, then a quick look a scan of the readable files
    for img in images:
        assert re.fullmatch(r"img/(night|file-\d{4}-scan-\d{4})\.png", img["src"])
        assert (out / img["src"]).read_bytes().startswith(PNG_SIGNATURE)
        assert len(img.get("alt", "")) > 40
    timeline = index.images[0]["alt"]
    assert "9 files" in timeline and "unreadable: fifo.avf, folder.avf, link, x.avf" in timeline


def test_text_from_files_cannot_put_markup_into_a_page(night):
    d, out, rows = night
    for page in out.glob("*.html"):
        text = page.read_text(encoding="utf-8")
        assert "<script>alert" not in text and "\x1b" not in text and "<b>&" not in text
        assert text.count("<script>") <= 1  # the page's own, that sorts its tables
    index = Page(out / "index.html")
    hostile = next(r for r in index.tables["files"] if r[1] == "hostile.avf")
    assert hostile[6] == "?[31m<script>alert(1)</script>, SRC0001"  # shown as text
    assert "&lt;script&gt;alert(1)&lt;/script&gt;" in (out / "index.html").read_text()
    page = Page(out / next(r["page"] for r in rows if r["name"] == "hostile.avf"))
    assert "Scan 0: ?[31m<script>alert(1)</script>" in page.text
    assert "q&quot;&#x27;&lt;b&gt;&amp;.avf" in (out / "index.html").read_text()


def test_a_file_page_has_the_header_the_scans_and_the_faults_with_what_avfmend_does(night):
    d, out, rows = night
    row = next(r for r in rows if r["name"] == "damaged.avf")
    page = Page(out / row["page"])
    check = avf.check(d / "damaged.avf")
    assert check["faults"]
    faults = page.tables["faults"]
    assert [(int(f[0]), f[3], f[4]) for f in faults] == [(x["byte_offset"], x["text"], x["avfmend"])
                                                          for x in check["faults"]]
    assert [(int(r[0]), r[1], int(r[2]), r[3]) for r in page.tables["repair"]] == [
        (x["scan"], x["object"], x["records"], "yes" if x["recovered"] else "no") for x in check["repair"]["scans"]]
    scans = page.tables["scans"]
    assert [s[:2] for s in scans] == [["0", "SRC0000"], ["1", "SRC0001"], ["2", "SRC0002"]]
    assert [s[4:6] for s in scans] == [["6", "0"], ["5", "1"], ["5", "1"]]  # records read, records lost
    assert "Antennas2: A00, A01" in page.text and "Channels4" in page.text and "Byte orderlittle-endian" in page.text
    assert "Record version4 (" in page.text and "EpochMJD 60000" in page.text
    assert "The reader:" in page.text  # what the reader left out, in its words
    big = Page(out / next(r["page"] for r in rows if r["name"] == "b.avf"))
    assert "Byte orderbig-endian" in big.text and "Antennas3: A00, A01, A02" in big.text


def test_an_unreadable_file_is_a_page_with_its_reason(night):
    d, out, rows = night
    for name, why in [("x.avf", "Why: no readable global header"), ("fifo.avf", "Why: not a regular file")]:
        page = Page(out / next(r["page"] for r in rows if r["name"] == name))
        assert why in page.text and page.images == []


@pytest.mark.parametrize("err, why", [
    (MemoryError("out of memory"), "out of memory"),
    (MemoryError(), "MemoryError"),
    (type("KilledWorker", (Exception,), {})("Attempted to run task on 3 different workers, but ..."),
     "every worker process that took it died"),
])
def test_a_task_that_dies_is_a_row_with_its_reason(tmp_path, err, why):
    row = report.failed_row(3, "/data/n.avf", "n.avf", str(tmp_path), err)
    assert (row["verdict"], row["reason"], row["page"]) == ("unreadable", "the report could not be made: " + why,
                                                            "file-0003.html")
    assert "Why: the report could not be made: " + why in Page(tmp_path / "file-0003.html").text


# ---- The command --------------------------------------------------------------------------------

@pytest.mark.parametrize("args, says", [
    ([], "avf.report: the following arguments are required: DIR|FILE, -o/--output"),
    (["{d}"], "avf.report: the following arguments are required: -o/--output"),
    (["{d}", "-o", "{out}", "--workers", "0"], "avf.report: --workers must be 1 or more"),
    (["{d}", "-o", "{out}", "--colour"], "avf.report: unrecognized arguments: --colour"),
    (["{d}/none.avf", "-o", "{out}"], "avf.report: {d}/none.avf: No such file or directory"),
    (["{d}", "-o", "{d}/a.avf"], "avf.report: cannot write {d}/a.avf: Not a directory"),
])
def test_a_bad_command_line_is_one_line_and_status_1(tmp_path, capsys, args, says):
    gen(tmp_path / "a.avf", "-n", 1, "-r", 2, "-c", 4, "-a", 2)
    fill = {"d": str(tmp_path), "out": str(tmp_path / "out")}
    assert report.main([a.format(**fill) for a in args]) == 1
    out, err = capsys.readouterr()
    assert (out, err) == ("", says.format(**fill) + "\n")
    assert not (tmp_path / "out").exists()


def command(*args):
    return [sys.executable, "-m", "avf.report", *map(str, args)]


def test_the_command_makes_the_report_on_a_local_cluster(tmp_path):
    gen(tmp_path / "a.avf", "-n", 2, "-r", 3, "-c", 4, "-a", 2)
    gen(tmp_path / "d.avf", "-n", 2, "-r", 3, "-c", 4, "-a", 2, "-g", "1:1")
    out = tmp_path / "out"
    p = subprocess.run(command(tmp_path / "a.avf", tmp_path / "d.avf", "-o", out, "--workers", "1"),
                       capture_output=True, text=True)
    # Status 2: a file is damaged; no progress bar where the standard error stream is no terminal.
    assert (p.returncode, p.stdout, p.stderr) == (2, "", "")
    assert [r[2] for r in Page(out / "index.html").tables["files"]] == ["intact", "damaged"]
    assert sorted(os.listdir(out / "img")) == ["file-0001-scan-0000.png", "file-0001-scan-0001.png",
                                              "file-0002-scan-0000.png", "file-0002-scan-0001.png", "night.png"]


def children(pid):
    """The processes whose parent is pid."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    if int(f.read().rsplit(")", 1)[1].split()[1]) == pid:
                        found.append(int(entry))
            except (OSError, ValueError, IndexError):
                pass
    return found


def test_ctrl_c_ends_the_report_quietly_with_status_130(tmp_path):
    gen(tmp_path / "a.avf", "-n", 2, "-r", 3, "-c", 4, "-a", 2)
    out = tmp_path / "out"
    # In a session of its own, as a terminal's foreground job is, and the whole group interrupted.
    p = subprocess.Popen(command(tmp_path, "-o", out, "--workers", "1"), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, start_new_session=True)
    started = time.monotonic()
    while not children(p.pid) and p.poll() is None and time.monotonic() - started < 60:
        time.sleep(0.02)
    cluster = children(p.pid)
    assert cluster, "the local cluster never started"
    os.killpg(p.pid, signal.SIGINT)
    stdout, stderr = p.communicate(timeout=120)
    assert (p.returncode, stdout, stderr) == (130, "", "avf.report: interrupted, index.html not written\n")
    assert not (out / "index.html").exists()
    assert not any(os.path.exists("/proc/%d" % c) for c in cluster)  # the cluster closed with it


def test_a_file_of_long_records_is_reported_on_a_local_cluster(tmp_path):
    gen(tmp_path / "long.avf", "-a", 8, "-s", 16, "-b", 136, "-c", 128, "-n", 1, "-r", 2)
    out = tmp_path / "out"
    p = subprocess.run(command(tmp_path, "-o", out, "--workers", "1"), capture_output=True, text=True)
    assert [r[2] for r in Page(out / "index.html").tables["files"]] == ["intact"]
    assert p.returncode == 0

"""The quick-look plot against files made by avfgen: the plotted values against medians and means
computed here from read(), the gap marker against records cut out of a scan, and the command's
output and statuses. avfgen's path comes from the environment (AVFGEN), as ctest sets it."""

import subprocess
import sys
import warnings

import numpy as np
import pytest

import avf

pytest.importorskip("matplotlib")
from avf import quicklook  # noqa: E402

from support import AVFGEN, gen  # noqa: E402

pytestmark = pytest.mark.skipif(not AVFGEN, reason="AVFGEN not set")

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def expected(r):
    """Medians over channels and means over records of |data|, NaNs left out."""
    amp = np.abs(r["data"].astype(np.complex128))
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return np.nanmedian(amp, axis=2), np.nanmean(amp, axis=0)


def spans(ax):
    """The data x range of each gap span on the axes."""
    out = []
    for p in ax.patches:
        if p.get_gid() == "gap":
            x = p.get_patch_transform().transform(p.get_path().vertices)[:, 0]
            out.append((x.min(), x.max()))
    return out


@pytest.mark.parametrize("chunk", [None, 4])  # one read, and reads that split the scan
def test_the_lines_are_the_medians_over_channels_and_the_means_over_time(tmp_path, chunk):
    path = gen(tmp_path / "q.avf", "-a", 2, "-c", 5, "-n", 2, "-r", "3,9", "-B", 1)
    with avf.open(path) as f:
        r = f.read(1)
        per_record, per_channel = expected(r)
        fig = quicklook.figure(f, 1, chunk=chunk)
        ax_t, ax_c = fig.axes[:2]
        nb = len(f.header.baselines)
        assert len(ax_t.lines) == len(ax_c.lines) == nb == 10
        for b in range(nb):
            np.testing.assert_array_equal(ax_t.lines[b].get_xdata(), r["time"])
            np.testing.assert_allclose(ax_t.lines[b].get_ydata(), per_record[:, b], rtol=1e-12)
            np.testing.assert_array_equal(ax_c.lines[b].get_xdata(), f.header.channels)
            np.testing.assert_allclose(ax_c.lines[b].get_ydata(), per_channel[b], rtol=1e-12)
        assert spans(ax_t) == []


def test_records_cut_out_of_a_scan_are_marked_where_they_were(tmp_path):
    whole = gen(tmp_path / "whole.avf", "-a", 2, "-c", 4, "-n", 2, "-r", 10)
    with avf.open(whole) as f:
        s, recl = f.scans[0], f.header.recl
        t = f.read(0)["time"]
    raw = whole.read_bytes()
    # Records 3 to 5 of scan 0 cut out; avfmend makes the scan table agree again.
    (tmp_path / "cut.avf").write_bytes(raw[:s.offset + 3 * recl] + raw[s.offset + 6 * recl:])
    assert avf.mend(tmp_path / "cut.avf", workdir=tmp_path).status == 0
    with avf.open(tmp_path / "avfmend_out.avf") as f:
        assert [x.records for x in f.scans] == [7, 10]
        assert spans(quicklook.figure(f, 0).axes[0]) == [(t[2], t[6])]
        assert spans(quicklook.figure(f, 1).axes[0]) == []


@pytest.mark.parametrize("time, found", [
    ([0, 1, 2, 5, 6], [(2, 5)]),
    ([0, 1, 2, 3.5, 4.5], []),              # 1.5 times the median step is not yet a gap
    ([0, 1, 3, 4, 5, 9, 10], [(1, 3), (5, 9)]),
    ([0, 4], []),                           # one step: nothing to compare it with
    ([], []),
    ([3, 2, 1, 0], []),                     # times that do not increase
])
def test_gaps(time, found):
    assert quicklook.gaps(time) == found


def test_the_command_writes_a_png_and_refuses_an_unreadable_file(tmp_path, capsys):
    path = gen(tmp_path / "q.avf", "-n", 2, "-r", 4, "-c", 4, "-a", 2)
    png = tmp_path / "out.png"
    p = subprocess.run([sys.executable, "-m", "avf.quicklook", str(path), "--scan", "1", "-o", str(png)],
                       capture_output=True, text=True)
    assert (p.returncode, p.stderr) == (0, "")
    assert png.read_bytes().startswith(PNG_SIGNATURE)

    bad = gen(tmp_path / "bad.avf", "-n", 2, "-r", 2, "-g", "-1:h")
    for args, says in [([str(bad)], "No HDR keyword found"),
                       ([str(tmp_path / "none.avf")], "avf.quicklook: %s: No such file" % (tmp_path / "none.avf")),
                       ([str(path), "--scan", "2"], "avf.quicklook: scan 2: the file has 2 scans")]:
        assert quicklook.main(args + ["-o", str(tmp_path / "no.png")]) == 1
        out, err = capsys.readouterr()
        assert out == "" and err.startswith(says) and err.endswith("\n")
        assert not (tmp_path / "no.png").exists()


@pytest.mark.parametrize("name, starts", [("q.pdf", b"%PDF"), ("q.svg", b"<?xml"), ("q.png", PNG_SIGNATURE),
                                          ("Q.PNG", PNG_SIGNATURE), ("q", PNG_SIGNATURE)])
def test_the_command_writes_the_format_its_file_name_asks_for(tmp_path, name, starts):
    path = gen(tmp_path / "q.avf", "-n", 1, "-r", 3, "-c", 4, "-a", 2)
    assert quicklook.main([str(path), "-o", str(tmp_path / name)]) == 0
    written = (tmp_path / name).read_bytes()
    assert written.startswith(starts)
    if name.endswith(".svg"):  # each line names its baseline
        assert b'id="A00/USB-130-A01/USB-175"' in written


def test_a_format_it_cannot_write_is_refused(tmp_path, capsys):
    path = gen(tmp_path / "q.avf", "-n", 1, "-r", 3, "-c", 4, "-a", 2)
    assert quicklook.main([str(path), "-o", str(tmp_path / "q.xyz")]) == 1
    assert capsys.readouterr().err.startswith("avf.quicklook: %s: the formats it writes are " % (tmp_path / "q.xyz"))
    assert not (tmp_path / "q.xyz").exists()


def test_lines_are_labelled_by_antenna_and_band_and_picked_by_them(tmp_path):
    path = gen(tmp_path / "q.avf", "-n", 1, "-r", 3, "-c", 4, "-a", 3)
    with avf.open(path) as f:
        labels = f.header.baseline_labels()
        legend = [t.get_text() for t in quicklook.figure(f, 0).axes[0].get_legend().get_texts()]
        assert legend == labels and len(labels) == 21
        picked = f.pick_baselines("A00", "A01")
        fig = quicklook.figure(f, 0, baselines=picked)
        assert [line.get_label() for line in fig.axes[0].lines] == [labels[i] for i in picked]
        assert [line.get_gid() for line in fig.axes[1].lines] == [labels[i] for i in picked]


def test_a_record_left_out_is_never_drawn(tmp_path):
    path = gen(tmp_path / "gar.avf", "-n", 3, "-r", 8, "-c", 4, "-a", 2, "-g", "1:3")
    with avf.open(path) as f, warnings.catch_warnings():
        warnings.simplefilter("ignore", avf.AvfWarning)
        t = f.read(1)["time"]
        fig = quicklook.figure(f, 1)
    assert len(t) == 7 and t.min() > 0
    for line in fig.axes[0].lines:
        np.testing.assert_array_equal(line.get_xdata(), t)
    assert spans(fig.axes[0]) == [(t[2], t[3])]
    assert "1 record left out" in fig._suptitle.get_text()


@pytest.mark.parametrize("antennas, baselines", [(3, 21), (4, 36), (6, 64)])
def test_no_two_entries_of_the_legend_are_drawn_alike(tmp_path, antennas, baselines):
    path = gen(tmp_path / "q.avf", "-n", 1, "-r", 3, "-c", 4, "-a", antennas, "-b", baselines)
    with avf.open(path) as f:
        fig = quicklook.figure(f, 0)
    handles = fig.axes[0].get_legend().legend_handles if hasattr(fig.axes[0].get_legend(), "legend_handles") \
        else fig.axes[0].get_legend().legendHandles
    looks = [(h.get_color(), h.get_linestyle(), h.get_marker()) for h in handles]
    assert len(looks) == baselines and len(set(looks)) == baselines
    assert len({c for c, _, _ in looks[:12]}) == 12  # the first twelve by colour alone
    for ax in fig.axes[:2]:  # each line drawn as its legend entry shows it
        assert [(line.get_color(), line.get_linestyle(), line.get_marker()) for line in ax.lines] == looks


def test_a_long_title_is_wrapped_to_fit_the_figure_and_keeps_its_phrases(tmp_path):
    folder = tmp_path / ("the night of the twenty-fifth of february, as its observers named it " * 3)
    folder.mkdir()
    path = gen(folder / "gar.avf", "-n", 2, "-r", 8, "-c", 4, "-a", 2, "-g", "1:3")
    with avf.open(path) as f, warnings.catch_warnings():
        warnings.simplefilter("ignore", avf.AvfWarning)
        fig = quicklook.figure(f, 1)
    fig.canvas.draw()
    box = fig._suptitle.get_window_extent(fig.canvas.get_renderer())
    assert 0 <= box.x0 and box.x1 <= fig.bbox.width
    lines = fig._suptitle.get_text().split("\n")
    assert len(lines) > 1
    assert lines[-1].endswith("7 records, 10 baselines, 1 gap in time, 1 record left out")

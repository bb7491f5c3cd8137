"""The report's figures, drawn with matplotlib on Agg canvases (no display, no pyplot state, so
that many run side by side in one process): a scan's quick look, from a summary of the scan read a
chunk of records at a time, and the timeline of a night. fit_suptitle() gives the quick look of
avf.quicklook the same title that fits.

A scan's quick look has four panels: amplitude and phase against time (for each baseline, the
median over the channels of each record: of |data| for the amplitude; of the real and of the
imaginary parts for the phase, which a median of angles would tear at +-180 degrees), the
amplitude spectrum (the mean over the records of |data| in each channel) and the fraction of the
record's data flags that are set. At most LINES baselines are drawn alone, spread through the
header's order; the others are one grey band, from their 10th to their 90th percentile, around
their median. Missing records are marked on the time panels: a red span where the step between
two records is more than 1.5 times the median step, and a red tick where each record the scan
lost would have been.
"""

from __future__ import annotations

import datetime as _dt
import warnings
from typing import Any, Sequence

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure
from matplotlib.lines import Line2D
from matplotlib.patches import Patch
from matplotlib.ticker import FuncFormatter, NullFormatter

import avf

from ._amplitude import MeanOverRecords, median_over_channels
from ._report_style import (OTHERS_COLOUR, VERDICT_COLOURS, clean, for_matplotlib, gaps, line_styles, shorten,
                            spread)

__all__ = ["LINES", "GAP_COLOR", "fit_suptitle", "scan_look", "scan_figure", "timeline_figure", "mjd_datetime"]

# Baselines drawn alone in a quick look at most; a plot of more lines is not read, only seen.
LINES = 10
GAP_COLOR = "red"
# Values read a chunk at a time: about 32 MB of complex128 with the arrays made from them, so that
# two workers side by side stay well within a small machine's memory.
CHUNK_VALUES = 1 << 21
MJD_UNIX = 40587.0  # the MJD of 1970-01-01


_SUPERSCRIPT = str.maketrans("-0123456789", "\u207b\u2070\u00b9\u00b2\u00b3\u2074\u2075\u2076\u2077\u2078\u2079")


def _decade(value: float, pos: Any = None) -> str:
    """A log axis's label of a power of ten as 10 and a superscript, in plain text: matplotlib's
    own labels are mathematics, whose parsing took a fifth of the time a quick look is drawn in."""
    if not value > 0:
        return ""
    exponent = np.log10(value)
    if abs(exponent - round(exponent)) > 1e-9:
        return ""
    return "10" + str(int(round(exponent))).translate(_SUPERSCRIPT)


def mjd_datetime(mjd: float) -> _dt.datetime | None:
    """The UTC time of an MJD, to the microsecond; None for a value no datetime holds."""
    try:
        return _dt.datetime(1970, 1, 1) + _dt.timedelta(days=float(mjd) - MJD_UNIX)
    except (OverflowError, ValueError):
        return None


def fit_suptitle(fig: Figure, parts: Sequence[str], sep: str = ", ", **kwargs: Any) -> Any:
    """The figure's title, made of `parts` (text from files among them: cleaned here) joined by
    sep, in as many lines as it takes to fit the figure's width: a line ends between two parts,
    never within one, and a part too wide for a line of its own loses its middle.

    Parameters
    ----------
    fig : matplotlib.figure.Figure
        The figure, on a canvas that has a renderer (Agg).
    parts : sequence of str
        The title's phrases, in order.
    sep : str
        What stands between two parts on a line.
    **kwargs
        For Figure.suptitle.

    Returns
    -------
    matplotlib.text.Text
        The title.
    """
    parts = [clean(p) for p in parts]
    title = fig.suptitle("", **kwargs)
    renderer = fig.canvas.get_renderer()
    room = fig.bbox.width * 0.96

    def width(text):
        title.set_text(for_matplotlib(text))
        return title.get_window_extent(renderer).width

    lines = []
    for part in parts:
        if lines and width(lines[-1] + sep + part) <= room:
            lines[-1] += sep + part
            continue
        if lines:
            lines[-1] += sep.rstrip()
        while width(part) > room and len(part) > 8:
            part = shorten(part, max(8, int(len(part) * room / width(part)) - 1))
        lines.append(part)
    title.set_text("\n".join(for_matplotlib(line) for line in lines))
    return title


def scan_look(f: avf.AvfFile, scan: int | avf.Scan, chunk: int | None = None) -> dict[str, Any]:
    """What a scan's quick look shows, read a chunk of records at a time: the memory used is that of
    a chunk and of the per-record and per-channel values, whatever the scan's size.

    Parameters
    ----------
    f : avf.AvfFile
        The open file.
    scan : int or avf.Scan
        The scan.
    chunk : int or None
        The records read at a time; None: about CHUNK_VALUES values of data.

    Returns
    -------
    dict
        time (the records' times, s from the reference epoch), record (their numbers in the scan),
        amplitude and phase (records x baselines: the median over the channels of |data|, and the
        angle in degrees of the median of the real and the imaginary parts), spectrum (baselines x
        channels: the mean over the records of |data|), flagged (each record's fraction of its
        data flags that are set; NaN where the file's flag area cannot hold them), lost (the
        numbers of the records of the scan that were not returned), lost_time (where they would
        have been), gaps (gaps() of the times) and left_out (the reader's warnings, as text). NaNs
        are left out of medians and means.
    """
    s = f[scan]
    h = f.header
    nb, nc = len(h.baselines), len(h.channels)
    if chunk is None:
        chunk = max(1, CHUNK_VALUES // max(1, nb * nc))
    times, numbers, amps, phases, flagged = [], [], [], [], []
    spectrum = MeanOverRecords(nb, nc)
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", avf.AvfWarning)
        # A record or channel holding only NaNs gives a NaN, as it should, without a warning.
        warnings.simplefilter("ignore", RuntimeWarning)
        for start in range(0, s.records, chunk):
            r = f.read(s, start, min(start + chunk, s.records), flags="decoded")
            # In double precision: |re + i im| of two large singles overflows a single.
            d = r["data"].astype(np.complex128)
            amp = np.abs(d)
            n = len(r["time"])
            if nc:
                amps.append(median_over_channels(amp))
                mid = median_over_channels(d.real) + 1j * median_over_channels(d.imag)
                phases.append(np.degrees(np.angle(mid)))
            else:
                amps.append(np.full((n, nb), np.nan))
                phases.append(np.full((n, nb), np.nan))
            spectrum.add(amp)
            del d, amp
            if "flag_data" in r and nb * nc:
                flagged.append(np.count_nonzero(r["flag_data"].reshape(n, -1), axis=1) / float(nb * nc))
            else:
                flagged.append(np.full(n, np.nan))
            times.append(r["time"])
            numbers.append(r["record"])
            if r["short"]:
                break
        spectrum = spectrum.mean()
    time = np.concatenate(times) if times else np.zeros(0)
    record = np.concatenate(numbers) if numbers else np.zeros(0, np.int64)
    lost = np.setdiff1d(np.arange(s.records), record)
    return {"scan": s.number, "object": s.object, "time": time, "record": record,
            "amplitude": np.concatenate(amps) if amps else np.zeros((0, nb)),
            "phase": np.concatenate(phases) if phases else np.zeros((0, nb)),
            "spectrum": spectrum, "flagged": np.concatenate(flagged) if flagged else np.zeros(0),
            "lost": lost, "lost_time": _lost_times(lost, record, time, h.integration), "gaps": gaps(time),
            "left_out": [str(w.message) for w in caught if issubclass(w.category, avf.AvfWarning)]}


def _lost_times(lost, record, time, integration):
    """Where the records `lost` would have been: between the records read, in proportion to
    their numbers; before the first or after the last, a record's step (the median of those
    read, or the header's integration time) a record."""
    if not len(lost) or not len(record):
        return np.zeros(len(lost))
    step = integration
    if len(record) > 1:
        per = np.diff(time) / np.diff(record)
        if np.median(per) > 0:
            step = float(np.median(per))
    at = np.interp(lost, record, time)
    at = np.where(lost < record[0], time[0] - (record[0] - lost) * step, at)
    return np.where(lost > record[-1], time[-1] + (lost - record[-1]) * step, at)


def _band(ax, x, values, label):
    """The median of `values` (x along axis 0, lines along axis 1) and the band from its 10th to
    its 90th percentile, in grey; the band's handle for the legend."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        low, mid, high = np.nanpercentile(values, [10, 50, 90], axis=1)
    ax.fill_between(x, low, high, color=OTHERS_COLOUR, alpha=0.35, lw=0, gid="others")
    ax.plot(x, mid, color=OTHERS_COLOUR, lw=1.2, gid="others")
    return Patch(facecolor=OTHERS_COLOUR, alpha=0.6, label=label)


def scan_figure(look: dict[str, Any], header: avf.Header, name: str, dpi: float = 80) -> Figure:
    """The quick look of a scan (scan_look()'s summary) as a figure of four panels and a legend.

    Every line drawn alone has its baseline's label as label and gid; the others' band and
    median have the gid 'others', the spans of gaps 'gap' and the ticks of lost records 'lost'.

    Parameters
    ----------
    look : dict
        scan_look()'s summary of the scan.
    header : avf.Header
        The file's header.
    name : str
        The file's name, for the title.
    dpi : float
        The figure's resolution.

    Returns
    -------
    matplotlib.figure.Figure
        The figure, on an Agg canvas.
    """
    labels = header.baseline_labels()
    nb = len(labels)
    time, amp, phase = look["time"], look["amplitude"], look["phase"]
    t0 = time[0] if len(time) else 0.0
    x = time - t0
    alone = spread(nb, LINES)
    others = np.setdiff1d(np.arange(nb), alone)

    # Placed by hand rather than by a layout engine, which would take as long as the drawing: the
    # title is fitted first, and the panels go below it.
    fig = Figure(figsize=(10, 7.8), dpi=dpi)
    FigureCanvasAgg(fig)
    fig.set_layout_engine("none")
    parts = ["%s: scan %d (%s)" % (name, look["scan"], look["object"]),
             "%d record%s" % (len(time), "" if len(time) == 1 else "s"),
             "%d baselines (%d drawn alone)" % (nb, len(alone))]
    if look["gaps"]:
        parts.append("%d gap%s in time" % (len(look["gaps"]), "" if len(look["gaps"]) == 1 else "s"))
    if len(look["lost"]):
        parts.append("%d record%s lost" % (len(look["lost"]), "" if len(look["lost"]) == 1 else "s"))
    title = fit_suptitle(fig, parts, y=0.995, va="top")
    top = 1 - (title.get_window_extent(fig.canvas.get_renderer()).height + 34) / fig.bbox.height
    grid = fig.add_gridspec(3, 2, height_ratios=[1, 1, 0.3], left=0.085, right=0.985, bottom=0.01, top=top,
                            hspace=0.42, wspace=0.2)
    ax_a = fig.add_subplot(grid[0, 0])
    ax_p = fig.add_subplot(grid[0, 1], sharex=ax_a)
    ax_s = fig.add_subplot(grid[1, 0])
    ax_f = fig.add_subplot(grid[1, 1], sharex=ax_a)
    ax_legend = fig.add_subplot(grid[2, :])
    ax_legend.axis("off")

    handles = []
    for style, b in zip(line_styles(len(alone)), alone):
        label = for_matplotlib(labels[b])
        line, = ax_a.plot(x, amp[:, b], lw=0.9, ms=3, label=label, gid=labels[b], **style)
        ax_p.plot(x, phase[:, b], ls="none", ms=3, marker=style["marker"], color=style["color"], gid=labels[b])
        ax_s.plot(header.channels, look["spectrum"][b], lw=0.9, ms=3, label=label, gid=labels[b], **style)
        handles.append(line)
    if len(others):
        text = "the other %d baselines: median, 10-90 %%" % len(others)
        handles.append(_band(ax_a, x, amp[:, others], text))
        _band(ax_p, x, phase[:, others], text)
        _band(ax_s, header.channels, look["spectrum"][others].T, text)
    ax_f.plot(x, look["flagged"], ".-", color="#222222", lw=0.9, ms=3, gid="flagged")

    for ax in (ax_a, ax_p, ax_f):
        for before, after in look["gaps"]:
            ax.axvspan(before - t0, after - t0, color=GAP_COLOR, alpha=0.2, lw=0, gid="gap")
        if len(look["lost"]):
            ax.vlines(look["lost_time"] - t0, 0, 0.08, transform=ax.get_xaxis_transform(), colors=GAP_COLOR,
                      lw=1.2, gid="lost")
    if look["gaps"]:
        handles.append(Patch(facecolor=GAP_COLOR, alpha=0.3, label="gap in time (%d)" % len(look["gaps"])))
    if len(look["lost"]):
        handles.append(Line2D([], [], color=GAP_COLOR, marker="|", ls="none", ms=10,
                              label="record lost (%d)" % len(look["lost"])))

    start = mjd_datetime(header.mjd_ref + t0 / 86400.0) if len(time) else None
    when = "s after %s UTC" % start.strftime("%Y-%m-%d %H:%M:%S") if start else "s"
    for ax, values in ((ax_a, amp), (ax_s, look["spectrum"])):
        # Logarithmic where the amplitudes span two decades or more (auto- and cross-correlations
        # together, or garbage), so that all of them show; else linear, which reads better.
        positive = values[np.isfinite(values) & (values > 0)]
        if len(positive) and positive.max() >= 100 * positive.min():
            ax.set_yscale("log")
            ax.yaxis.set_major_formatter(FuncFormatter(_decade))
            ax.yaxis.set_minor_formatter(NullFormatter())
        ax.set_ylabel("amplitude")
    ax_a.set_title("amplitude: median over %d channels" % len(header.channels), fontsize="medium")
    ax_p.set_title("phase of the median over the channels", fontsize="medium")
    ax_p.set_ylabel("phase (degrees)")
    ax_p.set_ylim(-185, 185)
    ax_p.set_yticks([-180, -90, 0, 90, 180])
    ax_s.set_title("spectrum: mean over %d records" % len(time), fontsize="medium")
    ax_s.set_xlabel("channel")
    mean = np.nanmean(look["flagged"]) if np.isfinite(look["flagged"]).any() else None
    ax_f.set_title("fraction of the data flags set" + ("" if mean is None else " (mean %.3g)" % mean),
                   fontsize="medium")
    ax_f.set_ylim(-0.03, 1.03)
    ax_f.set_ylabel("fraction flagged")
    for ax in (ax_p, ax_f):
        ax.set_xlabel(when)
    ax_a.set_xlabel(when)
    for ax in (ax_a, ax_p, ax_s, ax_f):
        ax.grid(True, alpha=0.3)
        if not len(time):
            ax.text(0.5, 0.5, "no records", transform=ax.transAxes, ha="center", va="center")
    if handles:
        ax_legend.legend(handles=handles, loc="center", ncol=4, fontsize="small", frameon=False)

    return fig


def timeline_figure(rows: Sequence[dict[str, Any]], dpi: float = 80) -> Figure:
    """The night's timeline: a row a file, top to bottom in the order of rows, its scans as bars in
    its verdict's colour on a UTC time axis, broken where records are missing (a gap in time, in
    red) and with a black tick where each record a scan lost would have been. An unreadable file's
    row says so in words.

    Parameters
    ----------
    rows : sequence of dict
        For each file: name, verdict and scans, a list of dicts of segments (a list of (start, end)
        in MJD, the scan's runs of records), gaps (a list of (start, end) in MJD) and lost (the
        MJDs of its lost records).

    Returns
    -------
    matplotlib.figure.Figure
        The figure, on an Agg canvas.
    """
    import matplotlib.dates as mdates

    # Days of matplotlib's date axis from MJD: its epoch as an MJD.
    epoch = (np.datetime64(mdates.get_epoch()) - np.datetime64("1858-11-17")) / np.timedelta64(1, "D")
    n = max(1, len(rows))
    fig = Figure(figsize=(12, 1.6 + 0.3 * n), dpi=dpi, layout="constrained")
    FigureCanvasAgg(fig)
    ax = fig.add_subplot()
    ends = []
    for y, row in enumerate(rows):
        colour = VERDICT_COLOURS.get(row["verdict"], VERDICT_COLOURS["unreadable"])
        for scan in row.get("scans", []):
            bars = [(a - epoch, max(b - a, 0.0)) for a, b in scan["segments"]]
            ax.broken_barh(bars, (y - 0.32, 0.64), facecolors=colour, edgecolor="white", lw=0.3,
                           gid="scan")
            for a, b in scan["gaps"]:
                ax.broken_barh([(a - epoch, b - a)], (y - 0.42, 0.84), facecolors=GAP_COLOR, alpha=0.5, lw=0,
                               gid="gap")
            if len(scan["lost"]):
                ax.plot(np.asarray(scan["lost"]) - epoch, np.full(len(scan["lost"]), y), "|", color="black",
                        ms=9, mew=1.2, gid="lost")
            ends += [a for a, _ in scan["segments"]] + [b for _, b in scan["segments"]]
    if ends:
        low, high = min(ends) - epoch, max(ends) - epoch
        pad = max((high - low) * 0.02, 1.0 / 86400)
        ax.set_xlim(low - pad, high + pad)
        ax.xaxis_date()
        locator = mdates.AutoDateLocator()
        ax.xaxis.set_major_locator(locator)
        ax.xaxis.set_major_formatter(mdates.ConciseDateFormatter(locator))
        ax.set_xlabel("UTC")
    else:
        ax.set_xticks([])
    for y, row in enumerate(rows):
        if not any(s["segments"] for s in row.get("scans", [])):
            words = "unreadable" if row["verdict"] == "unreadable" else "%s, no records read" % row["verdict"]
            ax.text(0.01, y, words, transform=ax.get_yaxis_transform(), va="center", fontsize="small",
                    color=VERDICT_COLOURS.get(row["verdict"], "black"), gid="words")
    ax.set_ylim(n - 0.5, -0.5)
    ax.set_yticks(range(len(rows)))
    ax.set_yticklabels([for_matplotlib(shorten("%d %s" % (i + 1, row["name"]), 40)) for i, row in enumerate(rows)],
                       fontsize="small")
    ax.grid(True, axis="x", alpha=0.3)
    handles = [Patch(facecolor=VERDICT_COLOURS[v], label=v) for v in ("intact", "damaged", "unreadable")]
    handles.append(Patch(facecolor=GAP_COLOR, alpha=0.5, label="gap in time"))
    handles.append(Line2D([], [], color="black", marker="|", ls="none", ms=9, mew=1.2, label="record lost"))
    ax.legend(handles=handles, loc="lower center", bbox_to_anchor=(0.5, 1.0), ncol=5, fontsize="small",
              frameon=False)
    return fig

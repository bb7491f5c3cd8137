"""A quick look at one scan of an AVF file, drawn with matplotlib into the format its file name asks
for (PNG, PDF, SVG, or any other format matplotlib writes).

    python3 -m avf.quicklook FILE [--scan N] [--antennas A [B]] [--band NAME] -o out.png

The scan is scan 0 unless --scan names another; every baseline is drawn unless --antennas (the
baselines of one antenna, or between two) or --band (those with both ends in that band) pick
some. The figure has two panels:

* amplitude against time: for each baseline one line, the median over the channels of |data| in
  each record, against ``time`` (seconds from the reference epoch);
* amplitude against channel: for each baseline one line, the mean over the scan's records of
  |data| in each channel, against the channel numbers.

Each line is labelled with its baseline's antenna and band names (A00/USB-130-A01/USB-130), and
the legend names them, for up to LEGEND_MAX baselines. No two lines are drawn alike (the report's
styles, avf._report_style.line_styles): the first twelve have colours of their own, and each
further twelve take the same colours again with a dash pattern and a marker of their own, so a
colour comes back in the legend only with another dash or marker. The title takes as many lines
as it needs to fit the figure's width; a file name too long for a line loses its middle. NaNs (a
data area of garbage may hold some) are left out of the medians and means. Amplitudes are drawn
on a logarithmic axis, so that auto- and cross-correlations show together.

Only records the reader returns are drawn: a record whose signature is not its own is left out
(the reader's warning names it), and the title says how many were.

Missing records: where the step between two consecutive records' times is more than 1.5 times the
scan's median step, a red vertical span covers the amplitude-against-time panel from the time of
the record before the gap to the time of the record after it.

The scan is read a chunk of records at a time, so the memory used stays that of one chunk and the
per-record medians, whatever the size of the scan.
"""

from __future__ import annotations

import argparse
import os
import sys
import warnings
from typing import Sequence

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

import avf

from ._amplitude import MeanOverRecords, median_over_channels
from ._report_plots import fit_suptitle
from ._report_style import GAP_FACTOR, for_matplotlib, gaps, line_styles  # noqa: F401 (GAP_FACTOR: as it was)

__all__ = ["gaps", "amplitudes", "figure", "main"]

GAP_COLOR = "red"
# Baselines named in the legend at most; beyond, each line keeps its label (and gid) only.
LEGEND_MAX = 64


def amplitudes(f: avf.AvfFile, scan: int | avf.Scan, chunk: int | None = None,
               baselines: Sequence[int] | np.ndarray | None = None) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    """For a scan of the open file f: (time, per_record, per_channel), where per_record
    (records, baselines) is the median over the channels of |data| and per_channel (baselines,
    channels) the mean over the records, NaNs left out of both (NaN where nothing is left), for the
    baselines picked (indices; None: all).

    Parameters
    ----------
    f : avf.AvfFile
        The open file.
    scan : int or avf.Scan
        The scan.
    chunk : int or None
        The records read at a time; None: about 64 MB of amplitudes.
    baselines : sequence of int or None
        The baselines' indices; None: all.

    Returns
    -------
    (numpy.ndarray, numpy.ndarray, numpy.ndarray)
        time (the records' times), per_record (records, baselines) and per_channel (baselines,
        channels).
    """
    return _amplitudes(f, scan, chunk, baselines)[:3]


def _amplitudes(f, scan, chunk, baselines):
    """amplitudes(), and the number of records the reader left out."""
    s = f[scan]
    nb = len(f.header.baselines) if baselines is None else len(baselines)
    nc = len(f.header.channels)
    if chunk is None:
        # About 64 MB of complex128 amplitudes per read.
        chunk = max(1, (1 << 22) // max(1, nb * nc))
    times, medians = [], []
    spectrum = MeanOverRecords(nb, nc)
    left_out = 0
    with warnings.catch_warnings():
        # A record or channel holding only NaNs gives a NaN, as it should, without a warning.
        warnings.simplefilter("ignore", RuntimeWarning)
        for start in range(0, s.records, chunk):
            stop = min(start + chunk, s.records)
            r = f.read(s, start, stop, baselines=baselines, flags=False)
            left_out += (stop - start) - r["short"] - len(r["time"])
            # In double precision: |re + i im| of two large singles overflows a single.
            amp = np.abs(r["data"].astype(np.complex128))
            times.append(r["time"])
            medians.append(median_over_channels(amp) if nc else np.full(amp.shape[:2], np.nan))
            spectrum.add(amp)
            if r["short"]:
                break
        per_channel = spectrum.mean()
    time = np.concatenate(times) if times else np.zeros(0)
    per_record = np.concatenate(medians) if medians else np.zeros((0, nb))
    return time, per_record, per_channel, left_out


def figure(f: avf.AvfFile, scan: int | avf.Scan = 0, chunk: int | None = None,
           baselines: Sequence[int] | np.ndarray | None = None) -> Figure:
    """The quick-look figure of a scan of the open file f (a matplotlib Figure on an Agg canvas),
    for the baselines picked (indices, as f.pick_baselines gives them; None: all).

    Its first axes hold amplitude against time, one line per baseline in the order of
    header.baselines, and a span (gid 'gap') for each gap found by gaps(); its second axes hold
    amplitude against channel, one line per baseline in the same order. Every line's label and gid
    is its baseline's label (header.baseline_labels()).

    Parameters
    ----------
    f : avf.AvfFile
        The open file.
    scan : int or avf.Scan
        The scan.
    chunk : int or None
        The records read at a time, as for amplitudes().
    baselines : sequence of int or None
        The baselines' indices; None: all.

    Returns
    -------
    matplotlib.figure.Figure
        The figure, on an Agg canvas.
    """
    s = f[scan]
    h = f.header
    picked = np.arange(len(h.baselines)) if baselines is None else np.asarray(baselines)
    time, per_record, per_channel, left_out = _amplitudes(f, s, chunk, baselines)
    found = gaps(time)

    fig = Figure(figsize=(11, 8), layout="constrained")
    FigureCanvasAgg(fig)
    ax_t, ax_c = fig.subplots(2, 1)
    labels = h.baseline_labels()
    names = [labels[b] for b in picked]
    for i, (name, style) in enumerate(zip(names, line_styles(len(names)))):
        label = for_matplotlib(name)
        ax_t.plot(time, per_record[:, i], lw=0.8, ms=3, label=label, gid=name, **style)
        ax_c.plot(h.channels, per_channel[i], lw=0.8, ms=3, label=label, gid=name, **style)
    for k, (before, after) in enumerate(found):
        ax_t.axvspan(before, after, color=GAP_COLOR, alpha=0.25, gid="gap",
                     label="missing records" if k == 0 else None)
    for ax in (ax_t, ax_c):
        if len(time):
            ax.set_yscale("log")
        ax.grid(True, alpha=0.3)
        ax.set_ylabel("amplitude")
    ax_t.set_xlabel("time (s from MJD %s)" % h.mjd_ref)
    ax_t.set_title("median over %d channels" % len(h.channels))
    ax_c.set_xlabel("channel")
    ax_c.set_title("mean over %d records" % len(time))
    handles, legend_labels = ax_t.get_legend_handles_labels()
    if len(names) > LEGEND_MAX:
        handles, legend_labels = handles[len(names):], legend_labels[len(names):]
    if handles:
        # Two blocks of the palette a column at most, in the order of the styles.
        columns = 1 + (len(handles) - 1) // 24
        ax_t.legend(handles, legend_labels, fontsize="x-small", loc="upper left", bbox_to_anchor=(1.0, 1.0),
                    ncol=columns)
    notes = []
    if found:
        notes.append("%d gap%s in time" % (len(found), "" if len(found) == 1 else "s"))
    if left_out:
        notes.append("%d record%s left out" % (left_out, "" if left_out == 1 else "s"))
    if len(names) > LEGEND_MAX:
        notes.append("too many to name: pick fewer with --antennas or --band")
    fit_suptitle(fig, ["%s: scan %d (%s)" % (os.fsdecode(f.path), s.number, s.object), "%d records" % len(time),
                       "%d baselines" % len(names)] + notes)
    return fig


def _format(output, canvas):
    """The format a file name asks for (its extension; png without one), or None."""
    ext = os.path.splitext(output)[1][1:].lower()
    if not ext:
        return "png"
    return ext if ext in canvas.get_supported_filetypes() else None


def main(argv: Sequence[str] | None = None) -> int:
    """python3 -m avf.quicklook.

    Parameters
    ----------
    argv : list of str or None
        The arguments; None: the command line's.

    Returns
    -------
    int
        The exit status: 0 written, 1 not (a wrong command line exits through argparse,
        with 2).
    """
    p = argparse.ArgumentParser(prog="python3 -m avf.quicklook",
                                description="Draws amplitude against time and against channel for one scan "
                                            "of an AVF file, marking where records are missing, into the format "
                                            "the output's name asks for (.png, .pdf, .svg, ...).")
    p.add_argument("file", help="the AVF file")
    p.add_argument("--scan", type=int, default=0, help="the scan to draw (default 0)")
    p.add_argument("--antennas", nargs="+", metavar="NAME",
                   help="draw the baselines of this antenna, or between these two")
    p.add_argument("--band", help="draw the baselines whose two ends are in this band")
    p.add_argument("-o", "--output", required=True, help="the file to write: .png, .pdf, .svg, ...")
    args = p.parse_args(argv)
    if args.antennas and len(args.antennas) > 2:
        p.error("--antennas takes one or two names")
    fmt = _format(args.output, FigureCanvasAgg(Figure()))
    if fmt is None:
        sys.stderr.write("avf.quicklook: %s: the formats it writes are %s\n" %
                         (args.output, ", ".join(sorted(FigureCanvasAgg(Figure()).get_supported_filetypes()))))
        return 1
    try:
        with avf.open(args.file) as f:
            s = f[args.scan]
            picked = None
            if args.antennas or args.band:
                picked = f.pick_baselines(*(args.antennas or []), band=args.band)
            fig = figure(f, s, baselines=picked)
        fig.savefig(args.output, format=fmt, dpi=100)
    except avf.FormatError as err:
        sys.stderr.write("%s\n" % err)
        return 1
    except OSError as err:
        sys.stderr.write("avf.quicklook: %s: %s\n" % (err.filename or args.output, err.strerror or err))
        return 1
    except (IndexError, ValueError) as err:
        sys.stderr.write("avf.quicklook: %s\n" % err)
        return 1
    print("%s: scan %d (%s) of %s" % (args.output, s.number, s.object, args.file))
    return 0


if __name__ == "__main__":
    sys.exit(main())

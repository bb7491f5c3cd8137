"""A quick look at one scan of an AVF file, drawn into a PNG with matplotlib's Agg backend.

    python3 -m avf.quicklook FILE [--scan N] -o out.png

The scan is scan 0 unless --scan names another. The figure has two panels:

* amplitude against time: for each baseline one line, the median over the channels of |data| in
  each record, against ``time`` (seconds from the reference epoch);
* amplitude against channel: for each baseline one line, the mean over the scan's records of
  |data| in each channel, against the channel numbers.

NaNs (a data area of garbage may hold some) are left out of the medians and means. Amplitudes are
drawn on a logarithmic axis, so that auto- and cross-correlations show together.

Missing records: where the step between two consecutive records' times is more than 1.5 times the
scan's median step, a red vertical span covers the amplitude-against-time panel from the time of
the record before the gap to the time of the record after it.

The scan is read a chunk of records at a time, so the memory used stays that of one chunk and the
per-record medians, whatever the size of the scan.
"""

import argparse
import sys
import warnings

import numpy as np
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.figure import Figure

import avf

__all__ = ["gaps", "amplitudes", "figure", "main"]

GAP_FACTOR = 1.5
GAP_COLOR = "red"


def gaps(time):
    """The gaps in a scan's record times: (time before, time after) for each step between
    consecutive records larger than 1.5 times the median step. None when there are fewer than two
    steps to compare, or the median step is not positive (times that do not increase)."""
    time = np.asarray(time, dtype=np.float64)
    steps = np.diff(time)
    if len(steps) < 2:
        return []
    med = np.median(steps)
    if not med > 0:
        return []
    return [(time[i], time[i + 1]) for i in np.nonzero(steps > GAP_FACTOR * med)[0]]


def amplitudes(f, scan, chunk=None):
    """For a scan of the open file f: (time, per_record, per_channel), where per_record
    (records, baselines) is the median over the channels of |data| and per_channel (baselines,
    channels) the mean over the records, NaNs left out of both (NaN where nothing is left)."""
    s = f._scan(scan)
    nb, nc = len(f.header.baselines), len(f.header.channels)
    if chunk is None:
        # About 64 MB of complex128 amplitudes per read.
        chunk = max(1, (1 << 22) // max(1, nb * nc))
    times, medians = [], []
    total = np.zeros((nb, nc), dtype=np.float64)
    count = np.zeros((nb, nc), dtype=np.int64)
    with warnings.catch_warnings():
        # A record or channel holding only NaNs gives a NaN, as it should, without a warning.
        warnings.simplefilter("ignore", RuntimeWarning)
        for start in range(0, s.records, chunk):
            r = f.read(s, start, min(start + chunk, s.records))
            # In double precision: |re + i im| of two large singles overflows a single.
            amp = np.abs(r["data"].astype(np.complex128))
            times.append(r["time"])
            medians.append(np.nanmedian(amp, axis=2) if nc else np.full(amp.shape[:2], np.nan))
            good = ~np.isnan(amp)
            total += np.where(good, amp, 0.0).sum(axis=0)
            count += good.sum(axis=0)
            if r["short"]:
                break
        per_channel = total / count
    time = np.concatenate(times) if times else np.zeros(0)
    per_record = np.concatenate(medians) if medians else np.zeros((0, nb))
    return time, per_record, per_channel


def _baseline_name(b):
    return "%s/%s-%s/%s" % (b["antname0"], b["bandname0"], b["antname1"], b["bandname1"])


def figure(f, scan=0, chunk=None):
    """The quick-look figure of a scan of the open file f (a matplotlib Figure on an Agg canvas).

    Its first axes hold amplitude against time, one line per baseline in the order of
    header.baselines, and a span (gid 'gap') for each gap found by gaps(); its second axes hold
    amplitude against channel, one line per baseline in the same order."""
    s = f._scan(scan)
    h = f.header
    time, per_record, per_channel = amplitudes(f, s, chunk)
    found = gaps(time)

    fig = Figure(figsize=(11, 8), layout="constrained")
    FigureCanvasAgg(fig)
    ax_t, ax_c = fig.subplots(2, 1)
    names = [_baseline_name(b) for b in h.baselines]
    for i, name in enumerate(names):
        ax_t.plot(time, per_record[:, i], ".-", lw=0.8, ms=3, label=name)
        ax_c.plot(h.channels, per_channel[i], ".-", lw=0.8, ms=3, label=name)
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
    if len(names) <= 12 or found:
        handles, labels = ax_t.get_legend_handles_labels()
        if len(names) > 12:
            handles, labels = handles[len(names):], labels[len(names):]
        ax_t.legend(handles, labels, fontsize="small", loc="upper left", bbox_to_anchor=(1.0, 1.0))
    gap_text = "" if not found else (", %d gap%s in time" % (len(found), "" if len(found) == 1 else "s"))
    fig.suptitle("%s: scan %d (%s), %d records, %d baselines%s" %
                 (f.path, s.number, s.object, len(time), len(names), gap_text))
    return fig


def main(argv=None):
    p = argparse.ArgumentParser(prog="python3 -m avf.quicklook",
                                description="Draws amplitude against time and against channel for one scan "
                                            "of an AVF file into a PNG, marking where records are missing.")
    p.add_argument("file", help="the AVF file")
    p.add_argument("--scan", type=int, default=0, help="the scan to draw (default 0)")
    p.add_argument("-o", "--output", required=True, help="the PNG to write")
    args = p.parse_args(argv)
    try:
        with avf.open(args.file) as f:
            fig = figure(f, args.scan)
            s = f._scan(args.scan)
        fig.savefig(args.output, format="png", dpi=100)
    except avf.AvfError as err:
        text = str(err)
        sys.stderr.write(text if text.endswith("\n") else text + "\n")
        return 1
    except (IndexError, OSError) as err:
        sys.stderr.write("avf.quicklook: %s\n" % err)
        return 1
    print("%s: scan %d (%s) of %s" % (args.output, s.number, s.object, args.file))
    return 0


if __name__ == "__main__":
    sys.exit(main())

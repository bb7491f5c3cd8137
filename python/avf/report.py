"""A report of a night of AVF files: a folder of pages to open in a browser from the file system.

    python3 -m avf.report DIR|FILE [DIR|FILE ...] -o OUTDIR [--scheduler ADDRESS] [--workers N]

Every file whose name ends in .avf, in each DIR and the folders below it, and every FILE named,
found as avf.survey finds them (a folder named *.avf, a link to a folder and a folder below that
cannot be read are rows too), is checked as the survey checks it (avf.check, a FIFO not opened)
and read scan by scan (avf.open); the report goes into OUTDIR (made if missing; the files of an
earlier report there are replaced where the names are the same):

* index.html, the night: the counts of intact, damaged and unreadable files, a timeline of the
  night (each file's scans on a UTC time axis, in the colour of its verdict, broken where records
  are missing, a tick for each record a scan lost), and a table of the files, one row a file
  (verdict, scans, data records, time span, sources, size, faults), linked to its page and sorted
  by any column when its heading is clicked;
* file-NNNN.html, one a file, numbered in the table's order: the header in brief, the scans, the
  faults with their byte offsets and what avfmend does about each, and each scan's quick look
  (img/file-NNNN-scan-SSSS.png; see avf._report_plots): amplitude and phase against time, the
  amplitude spectrum and the fraction of data flags set, with the missing records marked.

The pages need no server, no network and no script library: a few lines of script sort the tables.
Text taken from the files is escaped, and no name in the report is made from a file's name.

Each file is one task on dask.distributed: on the cluster whose scheduler is at ADDRESS, or
without --scheduler on a local cluster of N worker processes (default: the cores). The workers
must see the files and OUTDIR at the same paths. A worker reads one scan at a time, a chunk of
records at a time, draws it and drops it before the next, so its memory stays that of a scan's
summary and a chunk. A progress bar runs on the standard error stream when it is a terminal. A
file that cannot be read, or whose task failed, is a row of the table with its reason.

Exit status, as avf.survey's: 1 when any file is unreadable, else 2 when any is damaged, else 0;
also 1, with one line on the standard error stream and no report, for an argument it does not
take, an input that does not exist, an OUTDIR that cannot be written, or a scheduler that cannot
be reached; 130 when interrupted (Ctrl-C), 143 when terminated, with index.html not written.
"""

from __future__ import annotations

import argparse
import datetime as _dt
import os
import shutil
import signal
import stat
import sys
import tempfile
from typing import Any, Sequence

from . import _report_html as _html
from . import survey
from ._report_style import clean, shorten

__all__ = ["find_inputs", "report_file", "build", "main"]

UNREADABLE = survey.UNREADABLE
IMAGES = "img"
TIMELINE = IMAGES + "/night.png"


class _BadArguments(Exception):
    pass


class _Parser(argparse.ArgumentParser):
    """argparse's parser, whose refusal is one line for main() to print, not usage and an exit."""

    def error(self, message: str) -> None:
        raise _BadArguments(message)


def page_name(number: int) -> str:
    """The page of the file numbered `number` (from 1) in the report."""
    return "file-%04d.html" % number


def image_name(number: int, scan: int) -> str:
    """The quick look of a scan of the file numbered `number`, in the report's folder."""
    return "%s/file-%04d-scan-%04d.png" % (IMAGES, number, scan)


def find_inputs(inputs: Sequence[str]) -> list[tuple[str, str, dict[str, Any] | None]]:
    """The files of a report, as avf.survey finds them: each folder's *.avf (sorted, folder by
    folder, and the folders below it; a folder named *.avf, a link to a folder and a folder below
    that cannot be read are rows too), each other path as it is given, in the order given, without
    repeats.

    Parameters
    ----------
    inputs : sequence of str
        Folders and files.

    Returns
    -------
    list of (str, str, dict or None)
        (path, name shown, report): a folder's files are named from the folder; the report is the
        survey's of a folder below that could not be read, None for a file to report on.

    Raises
    ------
    OSError
        An input that does not exist, or a folder given that cannot be read.
    """
    found, seen = [], set()
    for given in inputs:
        folder = os.path.isdir(given)
        for path, report in survey.find([given]):
            key = os.path.abspath(path)  # a link is a row of its own, as in the survey
            if key not in seen:
                seen.add(key)
                found.append((path, os.path.relpath(path, given) if folder else given, report))
    return found


def _utc(mjd: float | None, date: bool = True) -> str:
    if mjd is None:
        return "\u2013"
    from ._report_plots import mjd_datetime
    t = mjd_datetime(mjd)
    if t is None:
        return "MJD %.6f" % mjd
    return t.strftime("%Y-%m-%d %H:%M:%S" if date else "%H:%M:%S")


def span_text(start: float | None, end: float | None) -> str:
    """A time span, from MJD to MJD, as the table shows it."""
    if start is None or end is None:
        return "\u2013"
    same_day = _utc(start)[:10] == _utc(end)[:10]
    seconds = (end - start) * 86400.0
    length = "%.1f s" % seconds if seconds < 120 else (
        "%.1f min" % (seconds / 60) if seconds < 7200 else "%.2f h" % (seconds / 3600))
    return "%s \u2013 %s (%s)" % (_utc(start), _utc(end, not same_day), length)


def _write(path: str, text: str) -> None:
    """A page, written under a temporary name and renamed: a reader never sees half of it."""
    tmp = "%s.tmp%d" % (path, os.getpid())
    try:
        with open(tmp, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def _save(fig: Any, path: str) -> None:
    """A figure as a PNG, written under a temporary name and renamed."""
    tmp = "%s.tmp%d" % (path, os.getpid())
    try:
        fig.savefig(tmp, format="png")
        os.replace(tmp, path)
    except BaseException:
        if os.path.exists(tmp):
            os.remove(tmp)
        raise


def _plural(n: int, word: str) -> str:
    return "%d %s%s" % (n, word, "" if n == 1 else "s")


def _scan_entry(f: Any, s: Any, number: int, outdir: str, name: str) -> tuple[dict[str, Any], dict[str, Any]]:
    """A scan of an open file: its row of the file's page, with its quick look drawn and saved,
    and its bars of the timeline. Its data are dropped before it returns."""
    import numpy as np

    from ._report_plots import LINES, scan_figure, scan_look

    h = f.header
    entry = {"number": s.number, "object": s.object, "start": "\u2013", "end": "\u2013", "records": 0,
             "lost": 0, "gaps": 0, "flagged": "\u2013", "flagged_value": None, "image": None, "alt": "",
             "left_out": [], "error": None}
    bars = {"segments": [], "gaps": [], "lost": []}
    try:
        look = scan_look(f, s)
    except (OSError, ValueError, MemoryError) as err:  # avf.FormatError is a ValueError
        entry["error"] = "its records could not be read: %s" % err
        return entry, bars
    t, lost = look["time"], look["lost"]
    entry.update(records=len(t), lost=len(lost), gaps=len(look["gaps"]), left_out=look["left_out"])
    step = float(np.median(np.diff(t))) if len(t) > 1 else h.integration
    step = step if step > 0 else h.integration
    mjd = lambda x: h.mjd_ref + x / 86400.0  # noqa: E731
    if len(t):
        entry["start"], entry["end"] = _utc(mjd(t[0])), _utc(mjd(t[-1] + step))
        cuts = [0] + [int(i) + 1 for i in np.nonzero(np.diff(t) > 1.5 * step)[0]] + [len(t)]
        bars["segments"] = [(mjd(t[a]), mjd(t[b - 1] + step)) for a, b in zip(cuts, cuts[1:])]
        bars["gaps"] = [(mjd(a + step), mjd(b)) for a, b in look["gaps"] if b > a + step]
        bars["lost"] = [mjd(x) for x in look["lost_time"]]
    flagged = look["flagged"]
    if np.isfinite(flagged).any():
        entry["flagged_value"] = float(np.nanmean(flagged))
        entry["flagged"] = "%.3g %%" % (100 * entry["flagged_value"])
    nb = len(h.baselines)
    drawn = min(nb, LINES)
    entry["alt"] = "; ".join(filter(None, [
        "Quick look of scan %d (%s) of %s: amplitude and phase against time, the amplitude spectrum and the "
        "fraction of data flags set" % (s.number, clean(s.object), clean(name)),
        "%s from %s to %s UTC" % (_plural(len(t), "record"), entry["start"], entry["end"]) if len(t) else
        "no records read",
        "%d baselines, %d drawn alone%s" % (nb, drawn, ", the other %d as a grey median band" % (nb - drawn)
                                            if nb > drawn else ""),
        _plural(len(look["gaps"]), "gap") + " in time (red spans)" if look["gaps"] else "no gap in time",
        _plural(len(lost), "record") + " lost (red ticks)" if len(lost) else "no record lost",
        "%s of the data flags set" % entry["flagged"] if entry["flagged_value"] is not None else None]))
    try:
        fig = scan_figure(look, h, shorten(clean(name), 60))
        del look
        image = image_name(number, s.number)
        _save(fig, os.path.join(outdir, image))
        entry["image"] = image
    except (OSError, ValueError, MemoryError) as err:
        entry["error"] = "the quick look could not be drawn: %s" % err
    return entry, bars


def report_file(path: str, number: int, outdir: str, name: str | None = None) -> dict[str, Any]:
    """One file of a report, as a worker makes it: its check, its page and its quick looks
    written into outdir; its row of the table and its bars of the timeline returned.

    Parameters
    ----------
    path : str
        The file.
    number : int
        Its number in the report (from 1), which names its page and images.
    outdir : str
        The report's folder (its images folder made already).
    name : str or None
        The name the report shows (None: path).

    Returns
    -------
    dict
        Its row: number, file, name, page, status, verdict, reason, scans, records, start and end
        (MJD, or None), span_text, sources, size, faults (None where not checked) and timeline
        (the scans' bars: segments, gaps and lost, in MJD).
    """
    import avf

    name = path if name is None else name
    try:
        st = os.stat(path)
        size = st.st_size if stat.S_ISREG(st.st_mode) else None
    except OSError:
        size = None
    # The survey's check: a FIFO is not opened, which would wait for a writer for good.
    report = survey.check_one(path)
    entries, bars, problem = [], [], None
    if report["status"] != UNREADABLE:
        try:
            with avf.open(path) as f:
                for s in f:
                    entry, scan_bars = _scan_entry(f, s, number, outdir, name)
                    entries.append(entry)
                    bars.append(scan_bars)
        except (avf.FormatError, OSError) as err:
            problem = str(err)
            entries, bars = [], []
    if not entries and report.get("scans"):
        entries, bars = _check_entries(report)
    _write(os.path.join(outdir, page_name(number)), _html.file_page(number, name, report, entries, size, problem))
    return file_row(number, path, name, report, entries, bars, size)


def _check_entries(report: dict[str, Any]) -> tuple[list[dict[str, Any]], list[dict[str, Any]]]:
    """The scans of a file that the reader could not read, as the check found them: no quick look,
    and bars from each scan's date and records at the header's integration time."""
    h = report.get("header") or {}
    integ = h.get("integration") or 0.0
    entries, bars = [], []
    for s in report["scans"]:
        start = end = None
        try:
            t = _dt.datetime.strptime(s.get("date_obs_iso") or "", "%Y-%m-%dT%H:%M:%SZ")
            start = (t - _dt.datetime(1970, 1, 1)).total_seconds() / 86400.0 + 40587.0
            end = start + s.get("records", 0) * integ / 86400.0
        except ValueError:
            pass
        entries.append({"number": s["number"], "object": s.get("object", ""), "start": _utc(start),
                        "end": _utc(end), "records": s.get("records", 0), "lost": 0, "gaps": 0,
                        "flagged": "\u2013", "flagged_value": None, "image": None, "alt": "",
                        "left_out": [], "error": "the reader could not read the file"})
        bars.append({"segments": [(start, end)] if start is not None else [], "gaps": [], "lost": []})
    return entries, bars


def file_row(number: int, path: str, name: str, report: dict[str, Any], entries: Sequence[dict[str, Any]],
             bars: Sequence[dict[str, Any]], size: int | None) -> dict[str, Any]:
    """A file's row of the table and its bars of the timeline (report_file()'s result)."""
    ends = [x for b in bars for seg in b["segments"] for x in seg]
    start, end = (min(ends), max(ends)) if ends else (None, None)
    sources = []
    for e in entries:
        if e["object"] not in sources:
            sources.append(e["object"])
    shown = ", ".join(clean(x) for x in sources[:6]) + (", and %d more" % (len(sources) - 6)
                                                       if len(sources) > 6 else "")
    faults = report.get("faults")
    return {"number": number, "file": path, "name": name, "page": page_name(number), "status": report["status"],
            "verdict": report.get("verdict") or "unreadable",
            "reason": ": ".join(x for x in (report.get("reason"), report.get("open_error")) if x) or None,
            "scans": len(report.get("scans") or entries), "records": report.get("data_records") or 0,
            "start": start, "end": end, "span_text": span_text(start, end), "sources": shown, "size": size,
            "faults": None if faults is None else len(faults), "timeline": list(bars)}


def unreadable_row(number: int, path: str, name: str, outdir: str, report: dict[str, Any]) -> dict[str, Any]:
    """The row, and the page, of what could not be read at all (its report says why)."""
    _write(os.path.join(outdir, page_name(number)), _html.file_page(number, name, report, [], None))
    return file_row(number, path, name, report, [], [], None)


def failed_row(number: int, path: str, name: str, outdir: str, err: BaseException) -> dict[str, Any]:
    """The row, and the page, of a file whose task died (a worker lost, an error in the task)."""
    if type(err).__name__ == "KilledWorker":  # dask's long story of it, in short
        why = "every worker process that took it died"
    else:
        why = str(err) or type(err).__name__
    return unreadable_row(number, path, name, outdir, survey.unreadable(path, "the report could not be made: %s" % why))


def timeline_alt(rows: Sequence[dict[str, Any]]) -> str:
    """The timeline's text alternative: what it shows, in words."""
    starts = [r["start"] for r in rows if r["start"] is not None]
    ends = [r["end"] for r in rows if r["end"] is not None]
    scans = sum(len(r["timeline"]) for r in rows)
    gaps = sum(len(b["gaps"]) for r in rows for b in r["timeline"])
    lost = sum(len(b["lost"]) for r in rows for b in r["timeline"])
    parts = ["Timeline of the night: %s, one row each, with %s on a UTC time axis" %
             (_plural(len(rows), "file"), _plural(scans, "scan"))]
    if starts:
        parts.append("from %s to %s" % (_utc(min(starts)), _utc(max(ends))))
    for v in ("intact", "damaged", "unreadable"):
        names = [clean(r["name"]) for r in rows if r["verdict"] == v]
        if names:
            parts.append("%s: %s" % (v, ", ".join(names[:20]) + (" and %d more" % (len(names) - 20)
                                                                 if len(names) > 20 else "")))
    parts.append("%s in time and %s marked" % (_plural(gaps, "gap"), _plural(lost, "lost record")))
    return "; ".join(parts) + "."


def build(files: Sequence[tuple[str, str, dict[str, Any] | None]], outdir: str, client: Any = None,
          progress: bool = False, inputs: Sequence[str] = ()) -> list[dict[str, Any]]:
    """The report of `files` in outdir: every file's page and quick looks, then the timeline and
    index.html, written last.

    Parameters
    ----------
    files : sequence of (str, str, dict or None)
        (path, name shown, report), as find_inputs() gives them: a file with a report already
        (a folder that could not be read) is a row with it, and no task.
    outdir : str
        The report's folder, made if missing.
    client : distributed.Client or None
        The cluster that makes the files' pages, a task a file; None: made here, one after the
        other.
    progress : bool
        Show a progress bar on the standard error stream.
    inputs : sequence of str
        What the report is made of, as the night's page names it.

    Returns
    -------
    list of dict
        Each file's row (report_file()'s result), in the order of files.
    """
    from tqdm import tqdm

    os.makedirs(os.path.join(outdir, IMAGES), exist_ok=True)
    rows: list[dict[str, Any] | None] = [None] * len(files)
    todo = []
    for i, (path, name, report) in enumerate(files):
        if report is None:
            todo.append(i)
        else:
            rows[i] = unreadable_row(i + 1, path, name, outdir, report)
    with tqdm(total=len(todo), unit="file", desc="report", disable=not progress, file=sys.stderr) as bar:
        if client is None:
            for i in todo:
                rows[i] = report_file(files[i][0], i + 1, outdir, files[i][1])
                bar.update(1)
        elif todo:
            from distributed import as_completed

            futures = client.map(report_file, [files[i][0] for i in todo], [i + 1 for i in todo],
                                 [outdir] * len(todo), [files[i][1] for i in todo], pure=False)
            where = {f.key: i for f, i in zip(futures, todo)}
            for future in as_completed(futures):
                i = where[future.key]
                try:
                    rows[i] = future.result()
                except Exception as err:  # a task that died is the file's row, not the report's end
                    rows[i] = failed_row(i + 1, files[i][0], files[i][1], outdir, err)
                bar.update(1)
    timeline = None
    if rows:
        from ._report_plots import timeline_figure
        _save(timeline_figure([{"name": r["name"], "verdict": r["verdict"], "scans": r["timeline"]} for r in rows]),
              os.path.join(outdir, TIMELINE))
        timeline = TIMELINE
    _write(os.path.join(outdir, "index.html"),
           _html.index_page(rows, list(inputs) or [f[1] for f in files], timeline, timeline_alt(rows)))
    return rows


def _connect(scheduler: str | None, workers: int, scratch: str) -> tuple[Any, Any]:
    """A client of the cluster at scheduler, or of a local cluster of `workers` processes of one
    thread each (avf._report_cluster, in a session of its own), whose workers keep their files in
    scratch; and the local cluster's process (None with a scheduler), for _close().

    Raises
    ------
    OSError, TimeoutError
        The scheduler cannot be reached, or the local cluster did not start.
    """
    import subprocess

    from distributed import Client

    if scheduler:
        return Client(scheduler, timeout="10s"), None
    # The cluster and its workers import this package as this process found it, wherever that was.
    here = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    path = os.pathsep.join(p for p in (here, os.environ.get("PYTHONPATH")) if p)
    cluster = subprocess.Popen([sys.executable, "-m", "avf._report_cluster", str(workers), scratch],
                               stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, start_new_session=True,
                               env=dict(os.environ, PYTHONPATH=path))
    try:
        address = cluster.stdout.readline().strip()
        if not address:
            raise OSError("the local cluster did not start (status %s)" % cluster.wait())
        return Client(address, timeout="30s"), cluster
    except BaseException:
        _close(None, cluster)
        raise


def main(argv: Sequence[str] | None = None) -> int:
    """python3 -m avf.report.

    Parameters
    ----------
    argv : list of str or None
        The arguments; None: the command line's.

    Returns
    -------
    int
        The exit status: worst() of the files' statuses; 1 when the report cannot be made; 130 or
        143 interrupted.
    """
    parser = _Parser(prog="python3 -m avf.report",
                     description="Writes a report of AVF files (a night) as HTML pages with quick looks, "
                                 "made on dask.")
    parser.add_argument("inputs", nargs="+", metavar="DIR|FILE", help="folders (their *.avf) and files")
    parser.add_argument("-o", "--output", required=True, metavar="OUTDIR", help="the report's folder")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    try:
        args = parser.parse_args(argv)
    except _BadArguments as err:
        print("avf.report: %s" % err, file=sys.stderr)
        return 1
    except SystemExit as e:  # --help
        return 1 if e.code else 0
    if args.workers < 1:
        print("avf.report: --workers must be 1 or more", file=sys.stderr)
        return 1

    def terminated(signum, frame):
        raise SystemExit(128 + signum)

    previous = signal.signal(signal.SIGTERM, terminated)
    client = cluster = None
    # The local workers' own folder, made afresh and removed at the end: a shared one fills with
    # what killed clusters left, which each new cluster purges, and logs.
    scratch = tempfile.mkdtemp(prefix="avf-report-")
    try:
        try:
            files = find_inputs(args.inputs)
        except OSError as err:
            print("avf.report: %s: %s" % (err.filename or args.inputs[0], err.strerror or err), file=sys.stderr)
            return 1
        try:
            os.makedirs(os.path.join(args.output, IMAGES), exist_ok=True)
        except OSError as err:
            print("avf.report: cannot write %s: %s" % (args.output, err.strerror or err), file=sys.stderr)
            return 1
        if files:
            try:
                client, cluster = _connect(args.scheduler, args.workers, scratch)
            except (OSError, TimeoutError, ValueError) as err:
                print("avf.report: cannot reach the scheduler at %s: %s" %
                      (args.scheduler or "the local cluster", err), file=sys.stderr)
                return 1
        rows = build(files, args.output, client, progress=sys.stderr.isatty(), inputs=args.inputs)
        return survey.worst(r["status"] for r in rows)
    except KeyboardInterrupt:
        print("avf.report: interrupted, index.html not written", file=sys.stderr)
        return 130
    except SystemExit as e:
        if e.code != 128 + signal.SIGTERM:
            raise
        print("avf.report: terminated, index.html not written", file=sys.stderr)
        return e.code
    except OSError as err:
        print("avf.report: %s: %s" % (err.filename or args.output, err.strerror or err), file=sys.stderr)
        return 1
    finally:
        signal.signal(signal.SIGTERM, previous)
        _close(client, cluster)
        shutil.rmtree(scratch, ignore_errors=True)


def _close(client: Any, cluster: Any) -> None:
    """Closes the client, then the local cluster's process (None: there is none): its standard
    input closed, it closes the cluster and ends; one that has not within a while is killed."""
    import contextlib
    import logging
    import subprocess

    if client is not None:
        # A wait of the client's that the closing cuts short is logged, when its future is
        # collected, as an error never retrieved: no news to the report's user.
        logging.getLogger("asyncio").setLevel(logging.CRITICAL)
        with contextlib.suppress(Exception):
            client.close()
    if cluster is not None:
        with contextlib.suppress(OSError):
            cluster.stdin.close()
        try:
            cluster.wait(timeout=30)
        except subprocess.TimeoutExpired:
            cluster.kill()
            cluster.wait()
        cluster.stdout.close()


if __name__ == "__main__":
    sys.exit(main())

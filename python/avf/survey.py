"""avfinfo's check of AVF files, and of every one under folders, in parallel on dask.distributed.

    python3 -m avf.survey PATH [PATH ...] [--scheduler ADDRESS] [--workers N] [--json-lines FILE]
                          [--repair OUTDIR [--copy-intact]]

A PATH that is a file is checked whatever its name; in a PATH that is a folder, and the folders
below it, every name that ends in .avf is. Each is checked as ``avf.check`` (avfinfo's own check)
checks it, one task a file, on the cluster whose scheduler is at ADDRESS (tcp://host:8786) or,
without --scheduler, on a local cluster of N worker processes (default: the machine's cores). The
workers must see the files at the same paths. A progress bar runs on the standard error stream;
then a table of the files (verdict, scans, data records, faults) and the counts of intact, damaged
and unreadable files are printed. A name is shown as avfinfo shows it: every byte that is no
printable ASCII as "?". Nothing under a folder is passed over without a row: a name that is no
regular file (a FIFO, a device) is counted unreadable, "not a regular file", without being opened;
a folder named *.avf (searched as well) and a link to a folder (not followed) are unreadable as
avf.check finds them ("Is a directory"); a folder below that cannot be read is a row, "folder
cannot be read", with the system's reason. --json-lines writes avfinfo's JSON object of each file,
one a line, in the table's order.

With --repair OUTDIR, every damaged file is then repaired on the same cluster as avfmend repairs
it, into OUTDIR under its own name (its path below the folder surveyed; below the folder's name
when several paths are given; its own name for a file given), and with --copy-intact every intact
file is copied there. The night is only read: an OUTDIR in a folder surveyed is refused, and no
repair is written over an input or under a name that another file's repair takes. The table then
gives each file's data records written, those recovered after a loss of sync and the repair
("repaired", "copied", "failed N" or "-"), a last line counts them, and each JSON object gains
"repair" (output, status, written, recovered, copied, reason) or null.

Exit status, as avfinfo's: 1 when any file is unreadable (a check that could not run counts as
unreadable) or a repair did not end with status 0, else 2 when any is damaged, else 0. A PATH that
does not exist or a folder given that cannot be read, or an option it does not take, or a scheduler
that cannot be reached, ends it with status 1, one line on the standard error stream and nothing
checked. Interrupted (SIGINT), it stops its local cluster and ends quietly with status 130.
"""

from __future__ import annotations

import argparse
import json
import os
import signal
import sys
import threading
from typing import Any, Iterable, Sequence

INTACT, UNREADABLE, DAMAGED = 0, 1, 2
_VERDICTS = {INTACT: "intact", DAMAGED: "damaged", UNREADABLE: "unreadable"}


def _walk(folder: str) -> list[tuple[str, dict[str, Any] | None]]:
    """The survey's rows under one folder, in its order: the names of each folder sorted, its
    rows first, then its folders below, one by one."""
    found: list[tuple[str, dict[str, Any] | None]] = []

    def fail(err):
        if err.filename == folder:
            raise err
        # A folder below that cannot be read is a row of its own: the rest is surveyed.
        found.append((err.filename, unreadable(err.filename, "folder cannot be read", err.strerror or str(err))))

    for root, dirs, files in os.walk(folder, onerror=fail):
        dirs.sort()
        # A folder named *.avf is a row (avf.check says why it is no file) and is searched as
        # well; a link to a folder is a row and is not followed, so that no link leads the
        # survey round in a loop or out of the folder, and none is passed over without a word.
        links = {d for d in dirs if os.path.islink(os.path.join(root, d))}
        rows = [f for f in files if f.endswith(".avf")] + [d for d in dirs if d.endswith(".avf") or d in links]
        found += [(os.path.join(root, f), None) for f in sorted(rows)]
        dirs[:] = [d for d in dirs if d not in links]
    return found


def find(paths: Sequence[str]) -> list[tuple[str, dict[str, Any] | None]]:
    """The survey's rows: each path that names a folder, every *.avf in it and in the folders
    below it; each other path, itself.

    Parameters
    ----------
    paths : sequence of str
        Files and folders, in the order given.

    Returns
    -------
    list of (str, dict or None)
        Each row's path and, for a folder below that could not be read, its report (unreadable(),
        the system's reason its open_error); None for a path to check.

    Raises
    ------
    OSError
        When a path given does not exist, or names a folder that cannot be read.
    """
    found: list[tuple[str, dict[str, Any] | None]] = []
    for p in paths:
        if os.path.isdir(p):
            found += _walk(p)
        else:
            os.stat(p)  # the OSError that names why (no such file, no permission on a folder above)
            found.append((p, None))
    return found


def find_files(folder: str) -> list[str]:
    """Every *.avf under folder to check (and folders named so, and links to folders), sorted;
    folders below that cannot be read are left out (find() gives them as rows).

    Parameters
    ----------
    folder : str
        The folder searched, and the folders below it.

    Returns
    -------
    list of str
        The paths, sorted folder by folder.

    Raises
    ------
    OSError
        When folder cannot be read.
    """
    if not os.path.isdir(folder):
        os.listdir(folder)  # the OSError that names why (no such file, not a folder, no permission)
    return [p for p, report in _walk(folder) if report is None]


def check_one(path: str) -> dict[str, Any]:
    """avf.check of one file on a worker. Only a regular file or a folder is opened: opening a FIFO
    would wait for a writer, holding the worker, and the survey with it, for good; a folder is
    refused at once, with the system's reason, as avfinfo refuses it.

    Parameters
    ----------
    path : str
        The file.

    Returns
    -------
    dict
        avf.check's report, or unreadable()'s for what is neither a regular file nor a folder.
    """
    import stat

    import avf
    try:
        mode = os.stat(path).st_mode
    except OSError:
        mode = None  # avf.check says why it cannot be opened
    if mode is not None and not (stat.S_ISREG(mode) or stat.S_ISDIR(mode)):
        return unreadable(path, "not a regular file")
    return avf.check(path)


def unreadable(path: str, reason: str, open_error: str | None = None) -> dict[str, Any]:
    """The report of a file that was not checked, and why.

    Parameters
    ----------
    path : str
        The file.
    reason : str
        Why it was not checked.
    open_error : str or None
        The system's reason, where it gave one (avf.check's key of that name).

    Returns
    -------
    dict
        A report with the keys of avf.check's that the table and the JSON lines use.
    """
    report = {"file": path, "status": UNREADABLE, "verdict": "unreadable", "reason": reason, "scans": [],
              "data_records": 0, "faults": []}
    if open_error is not None:
        report["open_error"] = open_error
    return report


def failed_check(path: str, err: BaseException) -> dict[str, Any]:
    """The report of a file whose check could not run (a worker lost, an error in the task).

    Parameters
    ----------
    path : str
        The file.
    err : BaseException
        What the task raised.

    Returns
    -------
    dict
        unreadable()'s report, its reason naming err.
    """
    return unreadable(path, "the check could not run: %s" % (str(err) or type(err).__name__))


def worst(statuses: Iterable[int]) -> int:
    """The survey's exit status.

    Parameters
    ----------
    statuses : iterable of int
        The files' statuses (INTACT, DAMAGED, UNREADABLE).

    Returns
    -------
    int
        UNREADABLE if any file is, else DAMAGED if any file is, else INTACT.
    """
    statuses = set(statuses)
    if UNREADABLE in statuses:
        return UNREADABLE
    return DAMAGED if DAMAGED in statuses else INTACT


def run_checks(client: Any, paths: Sequence[str], progress: bool = True) -> list[dict[str, Any]]:
    """The check of each path, in the order of paths, run on the client's cluster.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client.
    paths : sequence of str
        The files.
    progress : bool
        Show a progress bar on the standard error stream.

    Returns
    -------
    list of dict
        Each file's report, in the order of paths; a task that died gives failed_check()'s.
    """
    from distributed import as_completed
    from tqdm import tqdm

    futures = client.map(check_one, paths, pure=False)
    where = {f.key: i for i, f in enumerate(futures)}
    reports = [None] * len(paths)
    with tqdm(total=len(paths), unit="file", desc="checking", disable=not progress, file=sys.stderr) as bar:
        for future in as_completed(futures):
            i = where[future.key]
            try:
                reports[i] = future.result()
            except Exception as err:  # a task that died is the file's report, not the survey's end
                reports[i] = failed_check(paths[i], err)
            bar.update(1)
    return reports


def shown(path: str) -> str:
    """A path as the table shows it, as avfinfo shows a name: every byte that is no printable
    ASCII (a control byte, an escape sequence's or a newline among them) as "?", so that no name
    moves the terminal or breaks a row in two.

    Parameters
    ----------
    path : str
        The path.

    Returns
    -------
    str
        Printable ASCII.
    """
    return "".join(chr(b) if 0x20 <= b < 0x7f else "?" for b in os.fsencode(path))


def table(reports: Sequence[dict[str, Any]], folder: str | None = None,
          repairs: Sequence[dict[str, Any] | None] | None = None) -> list[str]:
    """The table's lines: one a file, its path relative to folder (or as found, without one),
    shown().

    Parameters
    ----------
    reports : sequence of dict
        The files' reports.
    folder : str or None
        The folder surveyed; None: the paths are shown as they were found.
    repairs : sequence of dict or None, or None
        With --repair, each file's repair (None: not repaired): three more columns, the data
        records written, those recovered after a loss of sync, and the repair's status
        ("repaired", "copied", "failed N", or "-").

    Returns
    -------
    list of str
        The heading, then a line a file: path, verdict, scans, data records and faults.
    """
    names = [shown(r["file"] if folder is None else os.path.relpath(r["file"], folder)) for r in reports]
    width = max([4] + [len(n) for n in names])
    lines = ["%-*s  %-10s  %5s  %12s  %6s" % (width, "File", "Verdict", "Scans", "Data records", "Faults")]
    if repairs is not None:
        lines[0] += "  %8s  %9s  %s" % ("Written", "Recovered", "Repair")
    for k, (name, r) in enumerate(zip(names, reports)):
        lines.append("%-*s  %-10s  %5d  %12d  %6d" % (width, name, _VERDICTS.get(r["status"], r["verdict"]),
                                                      len(r.get("scans") or []), r.get("data_records") or 0,
                                                      len(r.get("faults") or [])))
        if repairs is not None:
            x = repairs[k]
            if x is None:
                lines[-1] += "  %8s  %9s  %s" % ("-", "-", "-")
            else:
                word = ("copied" if x["copied"] else "repaired") if x["status"] == 0 else "failed %d" % x["status"]
                lines[-1] += "  %8d  %9d  %s" % (x["written"], x["recovered"], word)
    return lines


def counts_line(reports: Sequence[dict[str, Any]]) -> str:
    """The line that counts the files by verdict.

    Parameters
    ----------
    reports : sequence of dict
        The files' reports.

    Returns
    -------
    str
        "N files: I intact, D damaged, U unreadable".
    """
    n = {s: sum(1 for r in reports if r["status"] == s) for s in (INTACT, DAMAGED, UNREADABLE)}
    return "%d files: %d intact, %d damaged, %d unreadable" % (len(reports), n[INTACT], n[DAMAGED], n[UNREADABLE])


def connect(scheduler: str | None, workers: int) -> tuple[Any, Any]:
    """A client of the cluster at scheduler, or of a local cluster of `workers` processes.

    Parameters
    ----------
    scheduler : str or None
        The scheduler's address; None: a local cluster.
    workers : int
        The local cluster's worker processes (one thread each).

    Returns
    -------
    (distributed.Client, distributed.LocalCluster or None)
        The client, and the local cluster it started (None with a scheduler), to be closed.
    """
    from distributed import Client, LocalCluster

    if scheduler:
        return Client(scheduler, timeout="10s"), None
    # The worker processes are started ignoring SIGINT, and keep ignoring it: an interrupt from the
    # terminal reaches every process of the foreground group, and it is the survey's alone to act
    # on (it closes the cluster), not each worker's to die of with a traceback. An interrupt while
    # the cluster starts is ignored with them.
    here = threading.current_thread() is threading.main_thread()
    handler = signal.signal(signal.SIGINT, signal.SIG_IGN) if here else None
    try:
        cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
    finally:
        if here:
            signal.signal(signal.SIGINT, signal.default_int_handler if handler is None else handler)
    try:
        return Client(cluster), cluster
    except BaseException:
        cluster.close()
        raise


def _close(client: Any, cluster: Any, interrupted: bool) -> None:
    """Closes the client and the local cluster. After an interrupt, quietly: what the cluster's
    parts say as they are stopped in the middle of their work is no news to the user, and a second
    interrupt does not break off the closing."""
    if interrupted:
        import logging

        signal.signal(signal.SIGINT, signal.SIG_IGN)
        for name in ("distributed", "tornado", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
    for part in (client, cluster):
        if part is None:
            continue
        try:
            part.close()
        except Exception:
            if not interrupted:
                raise


def _survey(args: argparse.Namespace) -> int:
    try:
        rows = find(args.paths)
    except OSError as err:
        name = err.filename if err.filename is not None else args.paths[0]
        print("avf.survey: cannot read %s: %s" % (name, err.strerror or err), file=sys.stderr)
        return 1
    out = None
    if args.json_lines:
        try:
            out = open(args.json_lines, "w")
        except OSError as err:
            print("avf.survey: cannot write %s: %s" % (args.json_lines, err.strerror or err), file=sys.stderr)
            return 1
    reports = [report for _, report in rows]
    repairs: list[dict[str, Any] | None] | None = None if args.repair is None else [None] * len(rows)
    to_check = [i for i, (_, report) in enumerate(rows) if report is None]
    if to_check:
        client = cluster = None
        interrupted = False
        try:
            try:
                client, cluster = connect(args.scheduler, args.workers)
            except Exception as err:
                print("avf.survey: cannot reach the scheduler at %s: %s"
                      % (args.scheduler or "the local cluster", " ".join(str(err).split("\n"))), file=sys.stderr)
                return 1
            for i, report in zip(to_check, run_checks(client, [rows[i][0] for i in to_check], progress=True)):
                reports[i] = report
            if repairs is not None:
                repairs = _repair(client, args, rows, reports)
        except KeyboardInterrupt:
            interrupted = True
            raise
        finally:
            _close(client, cluster, interrupted)
    folder = args.paths[0] if len(args.paths) == 1 and os.path.isdir(args.paths[0]) else None
    for line in table(reports, folder, repairs):
        print(line)
    print(counts_line(reports))
    if repairs is not None:
        print(repairs_line(repairs))
    if out is not None:
        with out:
            for i, r in enumerate(reports):
                out.write(json.dumps(r if repairs is None else dict(r, repair=repairs[i])) + "\n")
    status = worst(r["status"] for r in reports)
    if repairs is not None and any(x is not None and x["status"] != 0 for x in repairs):
        status = UNREADABLE  # a repair that did not end well: the night is not whole in OUTDIR
    return status


def _repair(client: Any, args: argparse.Namespace, rows: list, reports: list) -> list[dict[str, Any] | None]:
    """The repairs of the damaged files (and with --copy-intact the copies of the intact ones) on
    the client's cluster: a result a row, None for a row not repaired."""
    from . import _repairs

    outs = _repairs.output_names([p for p, _ in rows], args.paths, args.repair)
    jobs, where = [], []
    for i, r in enumerate(reports):
        if r["status"] == DAMAGED or (args.copy_intact and r["status"] == INTACT):
            jobs.append((rows[i][0], outs[i], r["status"] == INTACT))
            where.append(i)
    results: list[dict[str, Any] | None] = [None] * len(reports)
    for i, result in zip(where, _repairs.run_repairs(client, jobs, args.paths, progress=sys.stderr.isatty())):
        if result["copied"] and result["status"] == 0:
            result["written"] = reports[i].get("data_records") or 0
        results[i] = result
    return results


def repairs_line(repairs: Sequence[dict[str, Any] | None]) -> str:
    """The line that counts the repairs.

    Parameters
    ----------
    repairs : sequence of dict or None
        Each row's repair result (None: not repaired).

    Returns
    -------
    str
        "N repaired (W data records, R recovered after a loss of sync), C copied, F failed".
    """
    done = [r for r in repairs if r is not None]
    mended = [r for r in done if not r["copied"] and r["status"] == 0]
    copied = [r for r in done if r["copied"] and r["status"] == 0]
    failed = [r for r in done if r["status"] != 0]
    return "%d repaired (%d data records, %d recovered after a loss of sync), %d copied, %d failed" % (
        len(mended), sum(r["written"] for r in mended + failed), sum(r["recovered"] for r in mended + failed),
        len(copied), len(failed))


def main(argv: Sequence[str] | None = None) -> int:
    """python3 -m avf.survey.

    Parameters
    ----------
    argv : list of str or None
        The arguments; None: the command line's.

    Returns
    -------
    int
        The exit status: worst() of the files' statuses, or 1 when the survey cannot run.
    """
    parser = argparse.ArgumentParser(prog="python3 -m avf.survey",
                                     description="Checks AVF files, and every *.avf under folders, as avfinfo does, "
                                                 "on dask.")
    parser.add_argument("paths", nargs="+", metavar="PATH", help="a file, or a folder to search")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--json-lines", metavar="FILE", help="write each file's JSON object, one a line")
    parser.add_argument("--repair", metavar="OUTDIR",
                        help="repair every damaged file on the cluster into OUTDIR, under its own name")
    parser.add_argument("--copy-intact", action="store_true", help="with --repair, copy the intact files too")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return 1 if e.code else 0
    if args.workers < 1:
        print("avf.survey: --workers must be 1 or more", file=sys.stderr)
        return 1
    if args.copy_intact and args.repair is None:
        print("avf.survey: --copy-intact goes with --repair OUTDIR", file=sys.stderr)
        return 1
    if args.repair is not None:
        from . import _repairs

        why = _repairs.refusal(args.repair, args.paths)
        if why:
            print("avf.survey: %s" % why, file=sys.stderr)
            return 1
    try:
        return _survey(args)
    except KeyboardInterrupt:
        return 130  # the user knows: the table of a part of the files would only mislead


if __name__ == "__mp_main__":
    # The survey's module in a worker process its local cluster started (multiprocessing starts
    # them by running the main module under this name): a worker restarted after the cluster was
    # up is started without SIGINT ignored, and ignores it from here on, as the first ones do.
    signal.signal(signal.SIGINT, signal.SIG_IGN)

if __name__ == "__main__":
    sys.exit(main())

"""avfinfo's check of every AVF file under a folder, in parallel on dask.distributed.

    python3 -m avf.survey DIR [--scheduler ADDRESS] [--workers N] [--json-lines FILE]

Every file whose name ends in .avf, in DIR and the folders below it, is checked as ``avf.check``
(avfinfo's own check) checks it, one task a file, on the cluster whose scheduler is at ADDRESS
(tcp://host:8786) or, without --scheduler, on a local cluster of N worker processes (default:
the machine's cores). The workers must see the files at the same paths. A progress bar runs on
the standard error stream; then a table of the files (verdict, scans, data records, faults) and
the counts of intact, damaged and unreadable files are printed. A name that is no regular file (a
FIFO, a device) is counted unreadable, "not a regular file", without being opened. --json-lines writes avfinfo's
JSON object of each file, one a line, in the table's order.

Exit status, as avfinfo's: 1 when any file is unreadable (a check that could not run counts as
unreadable), else 2 when any is damaged, else 0. A folder that cannot be read, or an option it
does not take, or a scheduler that cannot be reached, ends it with status 1 and nothing checked.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Any, Iterable, Sequence

INTACT, UNREADABLE, DAMAGED = 0, 1, 2
_VERDICTS = {INTACT: "intact", DAMAGED: "damaged", UNREADABLE: "unreadable"}


def find_files(folder: str) -> list[str]:
    """Every *.avf under folder, sorted.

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
    found = []

    def fail(err):
        raise err

    for root, dirs, files in os.walk(folder, onerror=fail):
        dirs.sort()
        found += [os.path.join(root, f) for f in sorted(files) if f.endswith(".avf")]
    return found


def check_one(path: str) -> dict[str, Any]:
    """avf.check of one file on a worker. Only a regular file is opened: opening a FIFO would wait
    for a writer, holding the worker, and the survey with it, for good.

    Parameters
    ----------
    path : str
        The file.

    Returns
    -------
    dict
        avf.check's report, or unreadable()'s for what is no regular file.
    """
    import stat

    import avf
    try:
        mode = os.stat(path).st_mode
    except OSError:
        mode = None  # avf.check says why it cannot be opened
    if mode is not None and not stat.S_ISREG(mode):
        return unreadable(path, "not a regular file")
    return avf.check(path)


def unreadable(path: str, reason: str) -> dict[str, Any]:
    """The report of a file that was not checked, and why.

    Parameters
    ----------
    path : str
        The file.
    reason : str
        Why it was not checked.

    Returns
    -------
    dict
        A report with the keys of avf.check's that the table and the JSON lines use.
    """
    return {"file": path, "status": UNREADABLE, "verdict": "unreadable", "reason": reason, "scans": [],
            "data_records": 0, "faults": []}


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


def table(reports: Sequence[dict[str, Any]], folder: str) -> list[str]:
    """The table's lines: one a file, its path relative to folder.

    Parameters
    ----------
    reports : sequence of dict
        The files' reports.
    folder : str
        The folder surveyed.

    Returns
    -------
    list of str
        The heading, then a line a file: path, verdict, scans, data records and faults.
    """
    width = max([4] + [len(os.path.relpath(r["file"], folder)) for r in reports])
    lines = ["%-*s  %-10s  %5s  %12s  %6s" % (width, "File", "Verdict", "Scans", "Data records", "Faults")]
    for r in reports:
        lines.append("%-*s  %-10s  %5d  %12d  %6d" % (width, os.path.relpath(r["file"], folder),
                                                      _VERDICTS.get(r["status"], r["verdict"]),
                                                      len(r.get("scans") or []), r.get("data_records") or 0,
                                                      len(r.get("faults") or [])))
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
    cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, dashboard_address=None)
    return Client(cluster), cluster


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
                                     description="Checks every *.avf under a folder, as avfinfo does, on dask.")
    parser.add_argument("folder")
    parser.add_argument("--scheduler", metavar="ADDRESS", help="a dask scheduler (default: a local cluster)")
    parser.add_argument("--workers", type=int, default=os.cpu_count() or 1, metavar="N",
                        help="worker processes of the local cluster (default: the cores)")
    parser.add_argument("--json-lines", metavar="FILE", help="write each file's JSON object, one a line")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return 1 if e.code else 0
    if args.workers < 1:
        print("avf.survey: --workers must be 1 or more", file=sys.stderr)
        return 1
    try:
        paths = find_files(args.folder)
    except OSError as err:
        print("avf.survey: cannot read %s: %s" % (args.folder, err.strerror or err), file=sys.stderr)
        return 1
    out = None
    if args.json_lines:
        try:
            out = open(args.json_lines, "w")
        except OSError as err:
            print("avf.survey: cannot write %s: %s" % (args.json_lines, err.strerror or err), file=sys.stderr)
            return 1
    reports = []
    if paths:
        try:
            client, cluster = connect(args.scheduler, args.workers)
        except (OSError, TimeoutError) as err:
            print("avf.survey: cannot reach the scheduler at %s: %s" % (args.scheduler or "the local cluster", err),
                  file=sys.stderr)
            return 1
        try:
            reports = run_checks(client, paths, progress=True)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    for line in table(reports, args.folder):
        print(line)
    print(counts_line(reports))
    if out is not None:
        with out:
            for r in reports:
                out.write(json.dumps(r) + "\n")
    return worst(r["status"] for r in reports)


if __name__ == "__main__":
    sys.exit(main())

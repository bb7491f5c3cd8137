"""The survey's repairs: every damaged file of a night repaired on the cluster into a folder of its
own, under its own name, never into a folder surveyed and never over an input."""

from __future__ import annotations

import os
import shutil
import sys
from typing import Any, Sequence


def _real(path: str) -> str:
    return os.path.realpath(path)


def _within(path: str, folder: str) -> bool:
    """Whether path (resolved) is folder or lies below it."""
    return os.path.commonpath([path, folder]) == folder


def refusal(outdir: str, paths: Sequence[str]) -> str | None:
    """Why the repairs may not go into outdir, or None: outdir must be no file and lie outside
    every folder surveyed (the night is only read).

    Parameters
    ----------
    outdir : str
        The folder of the repaired files (made when missing).
    paths : sequence of str
        The files and folders surveyed.

    Returns
    -------
    str or None
        The reason, in words; None when outdir may be written.
    """
    real = _real(outdir)
    if os.path.lexists(outdir) and not os.path.isdir(outdir):
        return "%s is not a folder" % outdir
    for p in paths:
        if os.path.isdir(p) and _within(real, _real(p)):
            return "%s lies in %s, which is surveyed: the repairs go elsewhere" % (outdir, p)
    return None


def output_names(rows: Sequence[str], paths: Sequence[str], outdir: str) -> list[str]:
    """Where each row's repair goes: outdir/NAME, NAME the file's path below the folder it was
    found in (one folder surveyed), below that folder's name (several), or its own name (a file
    given).

    Parameters
    ----------
    rows : sequence of str
        The rows' paths, as find() gives them (each one below a path given, or one given).
    paths : sequence of str
        The files and folders surveyed, in the order given.
    outdir : str
        The folder of the repaired files.

    Returns
    -------
    list of str
        A path a row.
    """
    folders = [p for p in paths if os.path.isdir(p)]
    names = []
    for row in rows:
        top = next((f for f in folders if os.path.commonpath([os.path.abspath(row), os.path.abspath(f)])
                    == os.path.abspath(f)), None)
        if top is None:
            name = os.path.basename(row)
        elif len(paths) == 1:
            name = os.path.relpath(row, top)
        else:
            name = os.path.join(os.path.basename(os.path.abspath(top)), os.path.relpath(row, top))
        names.append(os.path.join(outdir, name))
    return names


def _unsafe(out: str, inputs: Sequence[str], folders: Sequence[str]) -> str | None:
    """Why out may not be written, resolved as the system resolves it: no input, nothing in a
    folder surveyed, no link and no folder."""
    real = os.path.join(_real(os.path.dirname(out) or "."), os.path.basename(out))
    if any(real == i for i in inputs):
        return "its repair would be written over an input"
    if any(_within(real, f) for f in folders):
        return "its repair would be written into a folder surveyed"
    if os.path.islink(out) or os.path.isdir(out):
        return "%s is a link or a folder" % out
    return None


def repair_one(path: str, out: str, copy: bool, inputs: Sequence[str], folders: Sequence[str]) -> dict[str, Any]:
    """Repairs one file on a worker as avfmend does (copy: copies an intact one as it is), into
    out, written under a temporary name and renamed when whole.

    Parameters
    ----------
    path : str
        The file.
    out : str
        Its repair.
    copy : bool
        Copy the file as it is instead (an intact file).
    inputs, folders : sequence of str
        The inputs and the folders surveyed, resolved: out is checked against them here, where it
        is written, at the moment it is.

    Returns
    -------
    dict
        output (the path), status (avfmend's: 0, 1 or 255; 1 when refused), written (data records
        written by the repair; 0 for a copy, whose records are the check's), recovered (of them,
        found after a loss of sync), copied (bool) and reason (None, or why nothing or not
        everything was written).
    """
    import avf

    result = {"output": out, "status": 1, "written": 0, "recovered": 0, "copied": copy, "reason": None}
    why = _unsafe(out, inputs, folders)
    if why:
        result["reason"] = why
        return result
    try:
        os.makedirs(os.path.dirname(out) or ".", exist_ok=True)
        if copy:
            tmp = os.path.join(os.path.dirname(out) or ".", ".%s.%d.part" % (os.path.basename(out), os.getpid()))
            try:
                shutil.copyfile(path, tmp)
                os.replace(tmp, out)
            except BaseException:
                if os.path.lexists(tmp):
                    os.remove(tmp)
                raise
            result["status"] = 0
            return result
        r = avf.mend(path, out)
    except (OSError, ValueError, avf.FormatError) as err:
        result["reason"] = " ".join(str(err).split())
        return result
    totals: dict[int, int] = {}
    for s in r.scans:  # a run appended to a scan gives that scan's running total
        before = totals.get(s["scan"], 0)
        if s["recovered"]:
            result["recovered"] += s["records"] - before
        totals[s["scan"]] = s["records"]
    result.update(status=r.status, written=sum(totals.values()))
    if r.status != 0:
        result["reason"] = " ".join(r.messages.split("\n")[-2:]).strip() or "avfmend ended with status %d" % r.status
    return result


def run_repairs(client: Any, jobs: Sequence[tuple[str, str, bool]], paths: Sequence[str],
                progress: bool = True) -> list[dict[str, Any]]:
    """repair_one of each (path, out, copy) of jobs, on the client's cluster, in the order of jobs.

    Parameters
    ----------
    client : distributed.Client
        The cluster's client.
    jobs : sequence of (str, str, bool)
        The file, its repair's path, and whether it is copied as it is.
    paths : sequence of str
        The files and folders surveyed.
    progress : bool
        Show a progress bar on the standard error stream.

    Returns
    -------
    list of dict
        repair_one()'s result of each job; a task that died gives status 1 and its reason.
    """
    from distributed import as_completed
    from tqdm import tqdm

    inputs = [_real(p) for p in paths if not os.path.isdir(p)] + [_real(j[0]) for j in jobs]
    folders = [_real(p) for p in paths if os.path.isdir(p)]
    outs = [j[1] for j in jobs]
    clashes = {o for o in outs if outs.count(o) > 1}
    results: list[dict[str, Any] | None] = [None] * len(jobs)
    todo = []
    for i, (path, out, copy) in enumerate(jobs):
        if out in clashes:  # two files of one name from folders of one name: neither is written
            results[i] = {"output": out, "status": 1, "written": 0, "recovered": 0, "copied": copy,
                          "reason": "another file's repair has the same name"}
        else:
            todo.append(i)
    futures = [client.submit(repair_one, jobs[i][0], jobs[i][1], jobs[i][2], inputs, folders, pure=False)
               for i in todo]
    where = {f.key: i for f, i in zip(futures, todo)}
    with tqdm(total=len(futures), unit="file", desc="repairing", disable=not progress, file=sys.stderr,
              leave=False) as bar:
        for future in as_completed(futures):
            i = where[future.key]
            try:
                results[i] = future.result()
            except Exception as err:  # a task that died is the file's result, not the survey's end
                results[i] = {"output": jobs[i][1], "status": 1, "written": 0, "recovered": 0, "copied": jobs[i][2],
                              "reason": "the repair could not run: %s" % (str(err) or type(err).__name__)}
            bar.update(1)
    return results  # type: ignore[return-value]

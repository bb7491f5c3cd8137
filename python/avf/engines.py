"""Repair, merge and check from a script: mend() and merge() run the engines of avfmend and
avfmerge (the same bytes written, the same lines), check() gives avfinfo's verdict on a file."""

from __future__ import annotations

import os as _os
from typing import Any, Sequence

from . import _avf
from ._arguments import _INT_MAX, _fspath, _integer, _path_list
from ._avf import FormatError

__all__ = ["mend", "merge", "check", "MendResult", "MergeResult"]


class _Result:
    def __init__(self, d: dict[str, Any]) -> None:
        for k, v in d.items():
            setattr(self, k, v)

    @property
    def ok(self) -> bool:
        """Whether the run went to its end (status 0)."""
        return self.status == 0

    @property
    def stdout(self) -> str:
        """The lines the program prints on its standard output."""
        return "".join(t for s, t in self.lines if s == "out")

    @property
    def messages(self) -> str:
        """The library's messages and the lines the program prints on its standard error, in order."""
        return "".join(t for s, t in self.lines if s == "err")

    def __repr__(self) -> str:
        return "%s(status=%d, scans=%d)" % (type(self).__name__, self.status, len(self.scans))


class MendResult(_Result):
    """status (0, 1 or 255, as avfmend's) and ok (status 0), scans (dicts: scan, object, records,
    recovered: true for a run of records found after a loss of sync and appended to the scan
    before, the run that ends the input included, which avfmend prints without its " RECOVERED:"
    mark), lost_scan_records, unplaced, output (the path written), written (whether the
    output was written), lines ((stream, text) in order), stdout and messages. Texts are decoded
    as UTF-8 with errors="replace"."""


class MergeResult(_Result):
    """status (0, 1 or 255, as avfmerge's) and ok (status 0), scans (dicts: scan, object, records),
    time_shifts, output (the path written), written (whether the output was written), lines
    ((stream, text) in order), stdout and messages (avfmerge's own lines), and reason: None, or
    why the merge refused an input in plain words where avfmerge's lines do not give the values
    ("c32.avf has 32 channels, the first input 16"). Texts are decoded as UTF-8 with
    errors="replace"."""


def _output(out: Any, workdir: Any, program_name: str) -> tuple[str | bytes, str | bytes]:
    """The path to write and the name the program's lines give it."""
    if out is not None and workdir is not None:
        raise TypeError("give out or workdir, not both")
    if out is not None:
        out = _fspath(out, "out")
        return out, out
    where = _fspath("." if workdir is None else workdir, "workdir")
    name = program_name.encode() if isinstance(where, bytes) else program_name
    return _os.path.join(where, name), program_name


def _raise_refusal(r: dict[str, Any], what: str) -> None:
    """Raises for a run that could not start (nothing was written)."""
    path = _os.fsdecode(r["path"])
    if r["what"] in ("open", "output"):
        raise OSError(r["errno"], r.get("reason") or _os.strerror(r["errno"]), path)
    if r["what"] == "header":
        err = FormatError(r["message"])
        err.filename = path
        raise err
    raise ValueError("%s: %s" % (what, r["message"]))


def mend(path: str | bytes | _os.PathLike, out: str | bytes | _os.PathLike | None = None, eat: int = 0,
         maxscans: int = 64, *, workdir: str | bytes | _os.PathLike | None = None) -> MendResult:
    """Repairs `path` as avfmend does into `out` (the same bytes), written under a temporary name
    beside it and renamed at the end, as avfmend writes.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file to repair.
    out : str, bytes, os.PathLike or None
        The output. Without out, into workdir/avfmend_out.avf.
    eat : int
        Records dropped at the start of every scan.
    maxscans : int
        At most this many scans are handled.
    workdir : str, bytes, os.PathLike or None
        The folder of the output when out is not given: the current folder unless given.

    Returns
    -------
    MendResult
        A run that starts returns a MendResult; ok is False when it ended with status 1 or 255
        (what it wrote before then stays in the output).

    Raises
    ------
    OSError
        Before anything is written, when path cannot be opened or the output cannot be created.
    FormatError
        Before anything is written, when the global header cannot be read.
    ValueError
        Before anything is written, when path is the output.
    TypeError
        out and workdir both given.
    """
    path = _fspath(path, "path")
    out_path, out_name = _output(out, workdir, "avfmend_out.avf")
    eat = _integer(eat, "eat", 0, _INT_MAX)
    maxscans = _integer(maxscans, "maxscans", 1, _INT_MAX)
    d = _avf.mend(_os.fsencode(path), _os.fsencode(out_path), _os.fsencode(out_name), eat, maxscans)
    if d["refused"]:
        _raise_refusal(d.pop("refused"), "path")
    d.pop("refused")
    d["output"] = _os.fsdecode(out_path)
    return MendResult(d)


def merge(paths: str | bytes | _os.PathLike | Sequence[str | bytes | _os.PathLike],
          out: str | bytes | _os.PathLike | None = None, *,
          workdir: str | bytes | _os.PathLike | None = None) -> MergeResult:
    """Merges the files, in order, as avfmerge does into `out` (the same bytes), written under a
    temporary name beside it and renamed at the end.

    Parameters
    ----------
    paths : list of paths, or one path
        The inputs, in order.
    out : str, bytes, os.PathLike or None
        The output. Without out, into workdir/avfmerge_out.avf.
    workdir : str, bytes, os.PathLike or None
        The folder of the output when out is not given: the current folder unless given.

    Returns
    -------
    MergeResult
        A merge that starts returns a MergeResult; ok is False when it was refused (another
        configuration or layout) or stopped (what it wrote before then stays in the output).

    Raises
    ------
    OSError
        Before anything is written, when an input cannot be opened or the output cannot be
        created.
    FormatError
        Before anything is written, when an input's global header or scan table cannot be read.
    ValueError
        Before anything is written, when an input is the output or no input is given.
    TypeError
        out and workdir both given.
    """
    paths = _path_list(paths)
    out_path, out_name = _output(out, workdir, "avfmerge_out.avf")
    d = _avf.merge([_os.fsencode(p) for p in paths], _os.fsencode(out_path), _os.fsencode(out_name))
    if d["refused"]:
        _raise_refusal(d.pop("refused"), "paths")
    d.pop("refused")
    d["output"] = _os.fsdecode(out_path)
    return MergeResult(d)


def check(path: str | bytes | _os.PathLike, quick: bool = False) -> dict[str, Any]:
    """avfinfo's verdict on a file. Never raises for a damaged or unreadable file: the verdict says
    so.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.
    quick : bool
        With quick=True only the scan table from the end is built, as ``avfinfo -q``.

    Returns
    -------
    dict
        The content of its ``avfinfo --json`` object: file, status (0 intact, 2 damaged,
        1 unreadable), verdict, reason, open_error, checked, header, scans, data_records, faults,
        repair (what avfmend would do, from a dry run of its engine) and merge.

    Raises
    ------
    ValueError
        A path with a NUL in it.
    """
    return _avf.check(_os.fsencode(_fspath(path, "path")), bool(quick))

"""The checks of the arguments that the reader and the repair, merge and check calls share: paths
and integers, refused with the TypeError or ValueError a caller of the package sees."""

from __future__ import annotations

import operator as _operator
import os as _os
from typing import Any

_INT_MAX = 2**31 - 1


def _fspath(p: Any, name: str) -> str | bytes:
    """A path argument as str or bytes; a NUL in it is refused, as Python's own open refuses it."""
    try:
        p = _os.fspath(p)
    except TypeError:
        raise TypeError("%s must be a str, bytes or os.PathLike, not %s" % (name, type(p).__name__)) from None
    if (b"\0" if isinstance(p, bytes) else "\0") in p:
        raise ValueError("%s: embedded null byte" % name)
    return p


def _path_list(paths: Any) -> list[str | bytes]:
    """paths as a list of str or bytes: one path alone stands for a list of one; none is refused."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = [paths]
    try:
        paths = list(paths)
    except TypeError:
        raise TypeError("paths must be a list of paths, not %s" % type(paths).__name__) from None
    if not paths:
        raise ValueError("paths: no input files")
    return [_fspath(p, "paths[%d]" % i) for i, p in enumerate(paths)]


def _integer(v: Any, name: str, low: int | None = None, high: int | None = None) -> int:
    """v as an int (any integer type, no float), refused with the bounds it must keep."""
    try:
        v = _operator.index(v)
    except TypeError:
        raise TypeError("%s must be an int, not %s" % (name, type(v).__name__)) from None
    if (low is not None and v < low) or (high is not None and v > high):
        bounds = ("%d or more" % low) if high is None else ("from %d to %d" % (low, high))
        raise ValueError("%s must be %s, not %d" % (name, bounds, v))
    return v


def _optional_integer(v: Any, name: str) -> int | None:
    return None if v is None else _integer(v, name)

"""The lazily indexed arrays of a data set's variables (xarray's BackendArray): indexing one reads
only what it selects, through the store's records (avf.store)."""

from __future__ import annotations

from typing import Any, Sequence

import numpy as _np
from xarray.backends import BackendArray as _BackendArray
from xarray.core import indexing as _indexing

__all__ = ["AvfArray"]


def _bits(words: _np.ndarray, n: int) -> _np.ndarray:
    """Bit i % 32 of word i // 32 of each row, for i < n, as booleans."""
    i = _np.arange(n)
    return ((words[:, i // 32] >> (i % 32).astype(_np.uint32)) & 1).astype(bool)


def _axis_key(k: Any) -> tuple[Any, bool]:
    """An outer-indexing key of the baseline or channel axis as read() takes it, and whether the
    axis goes (an integer key)."""
    if isinstance(k, slice):
        return k, False
    if isinstance(k, (int, _np.integer)):
        return [int(k)], True
    return _np.asarray(k), False


class AvfArray(_BackendArray):
    """One variable of a data set over the records of _Records, read when indexed.

    Parameters
    ----------
    records : avf.store._Records
        The records of the data set, which read them.
    name : str
        The variable: "vis", "flag_data", "flag_record", or a flag of bits per entry.
    shape : sequence of int
        Its shape, time first.
    dtype : numpy.dtype or type
        Its values' type.
    decode : (str, int) or None
        Of a flag of bits per entry: the flag area of read() and the number of entries.
    """

    def __init__(self, records: Any, name: str, shape: Sequence[int], dtype: Any,
                 decode: tuple[str, int] | None = None) -> None:
        self.records, self.name = records, name
        self.shape, self.dtype = tuple(shape), _np.dtype(dtype)
        self._decode = decode  # (flag area, entries) of a bit flag

    def __getitem__(self, key: _indexing.ExplicitIndexer) -> _np.ndarray:
        """The values that an explicit (basic, outer or vectorised) indexer of xarray selects.

        Parameters
        ----------
        key : xarray's ExplicitIndexer
            The selection; along baseline and channel it becomes read()'s, along time the
            records' ranges.

        Returns
        -------
        numpy.ndarray
            The values selected, read from the files.
        """
        return _indexing.explicit_indexing_adapter(key, self.shape, _indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key: tuple[Any, ...]) -> _np.ndarray:
        key = tuple(key) + (slice(None),) * (len(self.shape) - len(key))
        rows = _np.arange(self.shape[0])[key[0]]
        drop_time = _np.ndim(rows) == 0
        rows = _np.atleast_1d(rows)
        unique = _np.unique(rows)
        picked = [_axis_key(k) for k in key[1:]]
        out = self._fill(unique, [sel for sel, _ in picked])
        if not _np.array_equal(unique, rows):
            out = out[_np.searchsorted(unique, rows)]
        return out[(0 if drop_time else slice(None),) + tuple(0 if drop else slice(None) for _, drop in picked)]

    def _fill(self, rows: _np.ndarray, picked: list[Any]) -> _np.ndarray:
        name = self.name
        if name in ("vis", "flag_data"):
            b, c = picked
            nb = len(_np.arange(self.shape[1])[b])
            nc = len(_np.arange(self.shape[2])[c])
            out = _np.empty((len(rows), nb, nc), self.dtype)
            if name == "vis":
                self.records.read(rows, b, c, False, "data", out)
            else:
                self.records.read(rows, b, c, "decoded", "flag_data", out)
            return out
        if name == "flag_record":
            out = _np.empty(len(rows), bool)
            self.records.read(rows, [], [], True, lambda r: r["flag_rec"].any(axis=1), out)
            return out
        area, n = self._decode
        cols = _np.arange(n)[picked[0]]
        out = _np.empty((len(rows), len(cols)), bool)
        self.records.read(rows, [], [], True, lambda r: _bits(r[area], n)[:, cols], out)
        return out


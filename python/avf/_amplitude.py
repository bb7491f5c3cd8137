"""The numbers of a quick look, shared by avf.quicklook and the report: medians over the channels
and means over the records, with NaNs left out of both."""

from __future__ import annotations

import numpy as np


def median_over_channels(a: np.ndarray) -> np.ndarray:
    """The median over the last axis, NaNs left out (NaN where nothing is left): numpy's nanmedian
    takes many times as long as its median, so it is left to the arrays that hold a NaN."""
    return np.nanmedian(a, axis=-1) if np.isnan(a).any() else np.median(a, axis=-1)


class MeanOverRecords:
    """The mean over records of (baselines, channels) values, NaNs left out, added a chunk of
    records (records, baselines, channels) at a time."""

    def __init__(self, nb: int, nc: int) -> None:
        self._total = np.zeros((nb, nc), dtype=np.float64)
        self._count = np.zeros((nb, nc), dtype=np.int64)

    def add(self, values: np.ndarray) -> None:
        good = ~np.isnan(values)
        self._total += np.where(good, values, 0.0).sum(axis=0)
        self._count += good.sum(axis=0)

    def mean(self) -> np.ndarray:
        """(baselines, channels); NaN where no record gave a value (a warning is the caller's)."""
        return self._total / self._count

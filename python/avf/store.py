"""The store of a data set (xarray's AbstractDataStore): the open files and the list of their
records that pass their check, and the variables and attributes read from them. The variables of
records are lazily indexed arrays (avf.lazyarray) over that list."""

from __future__ import annotations

import os as _os
import threading as _threading
from typing import Any, Sequence

import numpy as _np
import xarray as _xr
from xarray.backends import AbstractDataStore as _AbstractDataStore
from xarray.core import indexing as _indexing

from . import _avf
from ._avf import FormatError
from .lazyarray import AvfArray
from .reader import AvfFile, Header, Scan

__all__ = ["AvfStore"]

_UNIX_EPOCH_MJD = 40587
_FLAG_BITS = (("flag_antenna", "flag_ant", "antenna"), ("flag_sampler", "flag_smp", "sampler"),
              ("flag_baseline", "flag_bas", "baseline"))


class _QuietFile(AvfFile):
    """A file read for a data set: what its reads leave out was said when the data set was opened,
    and the records a read returns are compared with the data set's list (_Records.read). A read
    can put the data, or the decoded data flags, straight into the data set's array (read_into),
    sparing a copy of them and fresh memory for it."""

    def __init__(self, path):
        super().__init__(path)
        self._into = _threading.local()  # each thread's target of its read in progress

    _quiet = True  # False while the data set is being opened: its reads say what they leave out

    def _left_out(self, *args):
        return None if self._quiet else super()._left_out(*args)

    def _target(self, name, shape, dtype):
        target = getattr(self._into, name, None)
        return target if target is not None and target.shape == shape and target.dtype == dtype else None

    def _empty(self, n, nb, nc, *args):
        out = super()._empty(n, nb, nc, *args)
        target = self._target("data", out["data"].shape, out["data"].dtype)
        if target is not None:
            out["data"] = target
        return out

    def _flag_values(self, n, nb, nc):
        target = self._target("flag_data", (n, nb, nc), _np.dtype(_np.uint8))
        if target is None or not target.flags.c_contiguous:
            return super()._flag_values(n, nb, nc)
        return target

    def read_into(self, name, target, scan, start, stop, baselines, channels, flags):
        """read(scan, start, stop, baselines=..., channels=..., flags=...) with its `name` ("data",
        or "flag_data", the data then not read) put into target where the read fills that array in
        place (the caller checks: the records read may be fewer, or their order another)."""
        setattr(self._into, name, target)
        try:
            return self._read(scan, start, stop, baselines, channels, False, flags, name == "data")
        finally:
            setattr(self._into, name, None)


class _Records:
    """The data records of one or more files, in order: for each, its file (index into paths), its
    scan and its index in the scan. Reads parts of them for the data set's variables. Files are
    opened on first use, in each process, and read by many threads at once (reads do not move
    a file position)."""

    def __init__(self, paths, file, scan, record):
        self.paths = paths
        self.file, self.scan, self.record = file, scan, record
        self._lock = _threading.Lock()
        self._open = {}

    def __getstate__(self):
        return {"paths": self.paths, "file": self.file, "scan": self.scan, "record": self.record}

    def __setstate__(self, state):
        self.__init__(state["paths"], state["file"], state["scan"], state["record"])

    def _avf(self, i):
        f = self._open.get(i)
        if f is None:
            with self._lock:
                f = self._open.get(i)
                if f is None:
                    f = self._open[i] = _QuietFile(self.paths[i])
        return f

    def close(self):
        with self._lock:
            for f in self._open.values():
                f.close()
            self._open.clear()

    def runs(self, rows):
        """The rows (increasing, unique) cut into runs that one read each gives: consecutive rows
        of one scan of one file. Yields (first, end) positions in rows."""
        if not len(rows):
            return
        f, s = self.file[rows], self.scan[rows]
        cut = _np.flatnonzero((_np.diff(rows) != 1) | (_np.diff(f) != 0) | (_np.diff(s) != 0)) + 1
        edges = _np.concatenate(([0], cut, [len(rows)]))
        yield from zip(edges[:-1].tolist(), edges[1:].tolist())

    def read(self, rows, baselines, channels, flags, take, out):
        """Reads the records of `rows` (increasing, unique) with read()'s selection and stores
        take(result) of each run into out[run]: take "data" or "flag_data" is that entry, read
        straight into out; a function, of a read of the records' flags alone (not their data)."""
        for a, b in self.runs(rows):
            i, s = int(self.file[rows[a]]), int(self.scan[rows[a]])
            want = self.record[rows[a:b]]
            f = self._avf(i)
            args = (s, int(want[0]), int(want[-1]) + 1, baselines, channels)
            if isinstance(take, str):
                r = f.read_into(take, out[a:b], *args, flags)
                if not _np.shares_memory(r[take], out[a:b]) and len(r[take]) == b - a:
                    out[a:b] = r[take]
            else:
                r = f._read(*args, False, flags, False)
            if not _np.array_equal(r["record"], want):
                missing = _np.setdiff1d(want, r["record"])
                raise FormatError("%s changed since the data set was opened: record %d of scan %d is no longer "
                                  "there or no longer bears its signature" % (self.paths[i], missing[0], s))
            if not isinstance(take, str):
                out[a:b] = take(r)



def _index(paths):
    """Opens each file and reads the time, weight and signature of every data record: the records
    the data set holds (those that pass their check, with read()'s warning for the others), their
    times and weights, and the scans. The files stay open for the data set's reads."""
    file, scan, record, time, mjd, weight = [], [], [], [], [], []
    scans, headers, opened = [], [], {}
    try:
        for i, p in enumerate(paths):
            opened[i] = _QuietFile(p)
        if len(paths) > 1:
            _check_headers(paths, [opened[i] for i in range(len(paths))])
        for i, p in enumerate(paths):
            f = opened[i]
            f._quiet = False
            # A few dozen bytes of each record are read: reading through the gaps between them, as
            # a read of data does, would read every byte of a file of short records.
            f.GAP_BYTES = min(f.GAP_BYTES, 4096)
            h = f.header
            headers.append(h)
            epoch_ns = int(round((h.mjd_ref - _UNIX_EPOCH_MJD) * 86400 * 10**9))
            for s in f.scans:
                r = f.read(s, baselines=[], channels=[], flags=False)
                n = len(r["record"])
                file.append(_np.full(n, i, _np.int32))
                scan.append(_np.full(n, s.number, _np.int32))
                record.append(r["record"])
                time.append(epoch_ns + _np.round(r["time"] * 1e9).astype(_np.int64))
                mjd.append(r["mjd"])
                weight.append(r["weight"])
                scans.append((i, s, n))
            del f.GAP_BYTES
            f._quiet = True
    except BaseException:
        for f in opened.values():
            f.close()
        raise
    cat = (lambda parts, dtype: _np.concatenate(parts) if parts else _np.zeros(0, dtype))
    records = _Records(list(paths), cat(file, _np.int32), cat(scan, _np.int32), cat(record, _np.int64))
    records._open.update(opened)
    return records, headers, scans, {"time": cat(time, _np.int64).view("datetime64[ns]"), "mjd": cat(mjd, _np.float64),
                                     "weight": cat(weight, _np.uint32)}


def _time_chunks(scans, n):
    """Chunks along time: one per scan, or ranges of at most n records within each scan."""
    sizes = []
    for _, _, k in scans:
        if n is None:
            sizes.append(k)
        else:
            sizes += [n] * (k // n) + ([k % n] if k % n else [])
    return tuple(x for x in sizes if x > 0)



def _check_headers(paths, files):
    """Raises FormatError naming the first file whose configuration or record layout differs from
    the first file's, as a merge compares them (on the global headers the files were opened with,
    before any of their data records is read)."""
    differs = _avf.header_difference([_os.fsencode(p) for p in paths], [f._held for f in files])
    if differs is not None:
        i, why = differs
        err = FormatError("%s: not of the configuration of %s: %s" % (_os.fsdecode(paths[i]), _os.fsdecode(paths[0]),
                                                                        why))
        err.filename = paths[i]
        raise err


def _variables(records: _Records, headers: list[Header], scans: list[tuple[int, Scan, int]],
               per_record: dict[str, _np.ndarray], time_chunk: int | None) -> tuple[dict[str, Any], dict[str, Any]]:
    """The data variables and the coordinates of the records, in the data set's order: the
    variables of records lazily indexed, with their preferred chunks along time (one a scan, or
    ranges of at most time_chunk records of one); the others as arrays."""
    h = headers[0]
    nt, nb, nc = len(records.record), len(h.baselines), len(h.channels)
    sizes = {"antenna": len(h.antennas), "sampler": len(h.samplers), "baseline": nb}
    objects = _np.array([s.object for _, s, _ in scans] or [""], dtype=str)[:len(scans)]
    scan_of = _np.zeros(nt, _np.int64)  # the row of each record's scan on the scans dimension
    at = 0
    for j, (_, _, k) in enumerate(scans):
        scan_of[at:at + k] = j
        at += k
    b = h.baselines
    coords = {
        "time": ("time", per_record["time"]),
        "mjd": ("time", per_record["mjd"]),
        "scan": ("time", records.scan.astype(_np.int64)),
        "record": ("time", records.record),
        "source": ("time", objects[scan_of] if nt else _np.zeros(0, str)),
        "baseline": ("baseline", _np.arange(nb)),
        "antenna1": ("baseline", b["antname0"]),
        "antenna2": ("baseline", b["antname1"]),
        "band1": ("baseline", b["bandname0"]),
        "band2": ("baseline", b["bandname1"]),
        "polarisation": ("baseline", h.baseline_pols),
        "channel": ("channel", _np.array(h.channels, _np.int64)),
        "antenna": ("antenna", h.antennas["name"]),
        "bx": ("antenna", h.antennas["bx"]),
        "by": ("antenna", h.antennas["by"]),
        "bz": ("antenna", h.antennas["bz"]),
        "sampler_antenna": ("sampler", _np.array([s[0] for s in h.samplers], dtype=str).reshape(-1)),
        "sampler_band": ("sampler", _np.array([s[1] for s in h.samplers], dtype=str).reshape(-1)),
    }
    preferred = {"time": _time_chunks(scans, time_chunk)} if nt else {}

    def lazy(name, dims, shape, dtype, decode=None):
        arr = _indexing.LazilyIndexedArray(AvfArray(records, name, shape, dtype, decode))
        return _xr.Variable(dims, arr, encoding={"preferred_chunks": preferred})

    data = {
        "vis": lazy("vis", ("time", "baseline", "channel"), (nt, nb, nc), _np.complex64),
        "weight": _xr.Variable("time", per_record["weight"]),
        "flag_record": lazy("flag_record", ("time",), (nt,), bool),
        "flag_data": lazy("flag_data", ("time", "baseline", "channel"), (nt, nb, nc), _np.uint8),
    }
    lay = h.layout
    for name, area, dim in _FLAG_BITS:
        words = min(hh.layout["flg_%s_size" % area[5:]] for hh in headers) // 4
        if words * 32 >= sizes[dim]:
            data[name] = lazy(name, ("time", dim), (nt, sizes[dim]), bool, (area, sizes[dim]))
    if lay["flg_dat_size"] // 4 * 8 < nb * nc:
        del data["flag_data"]
    per_scan = [s for _, s, _ in scans]
    data.update({
        "scan_number": ("scans", _np.array([s.number for s in per_scan], _np.int64)),
        "scan_object": ("scans", objects),
        "rf": (("scans", "pair"), _np.array([s.freq for s in per_scan], _np.float64).reshape(-1, 2)),
        "first_lo": (("scans", "pair"), _np.array([s.first_lo for s in per_scan], _np.float64).reshape(-1, 2)),
        "bb_lo": (("scans", "pair"), _np.array([s.bb_lo for s in per_scan], _np.float64).reshape(-1, 2)),
        "f_step": ("scans", _np.array([s.ch_width for s in per_scan], _np.float64)),
        "net_sign": (("scans", "band_index"), _np.array([s.net_sign for s in per_scan], _np.int32).reshape(-1, 4)),
    })
    return data, coords


class AvfStore(_AbstractDataStore):
    """The open files of a data set, in order, and what the data set holds of them.

    Opening the store opens the files and reads the time, weight and signature of every data
    record: the records that fail their check are left out, with the AvfWarning read() gives.
    Files of more than one are first compared with the first file's global header, as a merge
    compares them. The files stay open for the variables' reads until the store is closed.

    Parameters
    ----------
    paths : sequence of str or bytes
        The files, in order (checked paths, as avf's path arguments become).
    time_chunk : int or None
        The records of a preferred chunk along time at most; None: one chunk a scan.

    Raises
    ------
    OSError
        A file that cannot be opened.
    FormatError
        A file the library cannot read, or, of several, one of another configuration or record
        layout than the first.
    """

    def __init__(self, paths: Sequence[str | bytes], time_chunk: int | None = None) -> None:
        self.paths = list(paths)
        self.time_chunk = time_chunk
        self._records, headers, scans, per_record = _index(self.paths)
        try:
            data, coords = _variables(self._records, headers, scans, per_record, time_chunk)
            self._variables = {k: _xr.Variable(*v) if isinstance(v, tuple) else v for k, v in data.items()}
            self._coords = {k: _xr.Variable(*v) for k, v in coords.items()}
        except BaseException:
            self._records.close()
            raise
        h = headers[0]
        self._attrs = dict(h.keywords)
        self._attrs["version_text"] = h.version_text

    def get_variables(self) -> dict[str, _xr.Variable]:
        """The data set's variables.

        Returns
        -------
        dict of str to xarray.Variable
            The data variables, then the coordinates (get_coord_names), in the data set's order.
        """
        return {**self._variables, **self._coords}

    def get_coord_names(self) -> tuple[str, ...]:
        """Which of the variables are coordinates.

        Returns
        -------
        tuple of str
            Their names, in order.
        """
        return tuple(self._coords)

    def get_attrs(self) -> dict[str, str]:
        """The data set's attributes.

        Returns
        -------
        dict of str to str
            Every keyword of the first file's global header text, and version_text.
        """
        return dict(self._attrs)

    def get_dimensions(self) -> dict[str, int]:
        """The data set's dimensions.

        Returns
        -------
        dict of str to int
            Each dimension's size.
        """
        dims: dict[str, int] = {}
        for v in self.get_variables().values():
            dims.update(zip(v.dims, v.shape))
        return dims

    def close(self) -> None:
        """Closes the files. A variable read after that opens them again."""
        self._records.close()

    def __dask_tokenize__(self) -> tuple[Any, ...]:
        # As xarray names the chunks of a file it opens: the same files, unchanged since, give the
        # same names.
        mtimes = []
        for p in self.paths:
            try:
                mtimes.append(_os.path.getmtime(p))
            except OSError:
                mtimes.append(None)
        return type(self).__name__, self.paths, mtimes, self.time_chunk

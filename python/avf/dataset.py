"""AVF files as lazy xarray data sets: one file (open_dataset), or several files of one correlator
configuration as one data set along time (open_mfdataset). The xarray backend (engine "avf") is
AvfBackendEntrypoint.

Dimensions: ``time`` (one entry per data record, scan after scan, file after file), ``baseline``
(the baselines of the header), ``channel`` (its channels), ``antenna``, ``sampler`` and ``scans``
(one entry per scan, file after file).

Data variables, read lazily through ``AvfFile.read`` (records are checked as it checks them):

* ``vis`` (time, baseline, channel): complex64, as ``read()['data']``.
* ``weight`` (time): the first 32-bit word of the weight area, as stored (uint32; ``read()['weight']``).
* ``flag_record`` (time): True where the record's flag word is not 0.
* ``flag_antenna`` (time, antenna), ``flag_sampler`` (time, sampler), ``flag_baseline``
  (time, baseline): one bit per antenna, sampler or baseline in the 32-bit words of its flag
  area, least significant bit first: the flag of entry i is bit i % 32 of word i // 32.
* ``flag_data`` (time, baseline, channel): the 4-bit flag of each baseline and channel (uint8),
  four bits per baseline and channel in the 32-bit words of the data flag area, least significant
  first: nibble k = b * C + c (C channels) is bits 4 * (k % 8) to 4 * (k % 8) + 3 of word k // 8
  (``read(..., flags="decoded")['flag_data']``). The words as stored are what ``read()`` gives as flag_rec, flag_ant, flag_smp, flag_bas and
  flag_dat. A flag variable whose area holds fewer bits than there are entries is left out.
* On the ``scans`` dimension, the scan records' own values: ``scan_number`` and ``scan_object``,
  ``rf`` (scans, pair: the two values of RF, ``Scan.freq``), ``first_lo`` (scans, pair: FIRST_LO),
  ``bb_lo`` (scans, pair: BB_LO), ``f_step`` (scans: F_STEP, the channel width) and ``net_sign``
  (scans, band_index: the four values of NET_SIGN). No frequency axis is derived from them.

Coordinates: ``time`` (datetime64[ns], UTC: the reference epoch plus the record's time), ``mjd``,
``scan`` (the record's scan number in its file), ``record`` (its index in its scan), ``source``
(the scan's OBJECT); per baseline ``antenna1``, ``antenna2``, ``band1``, ``band2`` (names) and
``polarisation`` (the polarisation product index of the correlator record); ``channel`` (the
channel numbers of CHAN_NUM); per antenna its name (``antenna``) and ``bx``, ``by``, ``bz``; per
sampler ``sampler_antenna`` and ``sampler_band``. Attributes: every keyword of the global
header's text (of the first file), and ``version_text``, the correlator's version text.

Records that fail their check are left out of ``time`` when the data set is opened, with the
AvfWarning ``read()`` gives. Indexing a variable reads only what it selects: a baseline or channel
selection becomes read()'s selection, a time selection the records' ranges. With ``chunks`` the
variables are dask arrays whose chunks along time follow the scans (``chunks={}``) or, with
``chunks={"time": n}``, ranges of at most n records within a scan. The arrays pickle as the paths
and the list of records: a process that receives them opens the files itself.
"""

import os as _os
import threading as _threading

import numpy as _np
import xarray as _xr
from xarray.backends import BackendArray as _BackendArray
from xarray.backends import BackendEntrypoint as _BackendEntrypoint
from xarray.core import indexing as _indexing

from . import AvfFile, FormatError, _avf, _fspath, _open_regular, _path_list

__all__ = ["open_dataset", "open_mfdataset", "AvfBackendEntrypoint", "looks_like_avf", "SCAN_VARIABLES"]

# The variables of the scans dimension: files of one night differ in their number of scans, so
# xr.open_mfdataset, which concatenates along time only, is given drop_variables=SCAN_VARIABLES
# (avf.open_mfdataset keeps them, one after the other).
SCAN_VARIABLES = ("scan_number", "scan_object", "rf", "first_lo", "bb_lo", "f_step", "net_sign")

_UNIX_EPOCH_MJD = 40587
_FLAG_BITS = (("flag_antenna", "flag_ant", "antenna"), ("flag_sampler", "flag_smp", "sampler"),
              ("flag_baseline", "flag_bas", "baseline"))


def looks_like_avf(path):
    """Whether the file begins as an AVF file does: "HDR " and the record length in decimal."""
    try:
        with _open_regular(_fspath(path, "path")) as f:
            head = f.read(16)
    except (OSError, TypeError, ValueError):
        return False
    return head[:4] == b"HDR " and head[4:16].split()[:1] != [] and head[4:16].split()[0].isdigit()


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

    def _nibbles(self, words, runs, nb, nc):
        target = self._target("flag_data", (len(words), nb, nc), _np.dtype(_np.uint8))
        if target is None or not target.flags.c_contiguous:
            return super()._nibbles(words, runs, nb, nc)
        _avf.unpack_nibbles(_np.ascontiguousarray(words), runs, target.reshape(len(words), nb * nc))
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


def _bits(words, n):
    """Bit i % 32 of word i // 32 of each row, for i < n, as booleans."""
    i = _np.arange(n)
    return ((words[:, i // 32] >> (i % 32).astype(_np.uint32)) & 1).astype(bool)


def _axis_key(k):
    """An outer-indexing key of the baseline or channel axis as read() takes it, and whether the
    axis goes (an integer key)."""
    if isinstance(k, slice):
        return k, False
    if isinstance(k, (int, _np.integer)):
        return [int(k)], True
    return _np.asarray(k), False


class AvfArray(_BackendArray):
    """One variable of a data set over the records of _Records, read when indexed."""

    def __init__(self, records, name, shape, dtype, decode=None):
        self.records, self.name = records, name
        self.shape, self.dtype = tuple(shape), _np.dtype(dtype)
        self._decode = decode  # (flag area, entries) of a bit flag

    def __getitem__(self, key):
        return _indexing.explicit_indexing_adapter(key, self.shape, _indexing.IndexingSupport.OUTER, self._read)

    def _read(self, key):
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

    def _fill(self, rows, picked):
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


def _build(paths, time_chunk=None):
    records, headers, scans, per_record = _index(paths)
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
    attrs = dict(h.keywords)
    attrs["version_text"] = h.version_text
    ds = _xr.Dataset(data, coords=coords, attrs=attrs)
    ds.set_close(records.close)
    return ds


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


def _split_chunks(chunks):
    """xarray's chunks, and the records a time chunk holds at most (None: one chunk a scan)."""
    if chunks is None:
        return None, None
    if not isinstance(chunks, dict):
        raise TypeError("chunks must be None or a dict such as {} or {'time': n}, not %r" % (chunks,))
    n = chunks.get("time")
    if n is None or isinstance(n, bool) or not isinstance(n, (int, _np.integer)):
        return chunks, None
    if n < 1:
        raise ValueError("chunks: the records of a time chunk must be 1 or more, not %d" % n)
    return {k: v for k, v in chunks.items() if k != "time"}, int(n)


def open_dataset(path, chunks=None):
    """An AVF file as an xarray Dataset (see this module's text). chunks=None gives lazily indexed
    variables backed by numpy; {} dask arrays with a chunk a scan; {"time": n} chunks of at most
    n records within a scan (other dimensions may be given too, as xarray takes them)."""
    path = _fspath(path, "path")
    chunks, n = _split_chunks(chunks)
    return _xr.open_dataset(path, engine=AvfBackendEntrypoint, chunks=chunks, time_chunk=n)


def open_mfdataset(paths, chunks=None):
    """Files of one correlator configuration as one Dataset along time, in the order given. Every
    file's global header is first compared with the first file's, as a merge compares them
    (configuration and record layout): FormatError names the first file that differs, before any
    data record is read. Times are absolute, so no file's times are shifted. chunks as for
    open_dataset."""
    paths = _path_list(paths)
    chunks, n = _split_chunks(chunks)
    return _xr.open_dataset(paths[0], engine=AvfBackendEntrypoint, chunks=chunks, time_chunk=n, files=paths)


class AvfBackendEntrypoint(_BackendEntrypoint):
    """xarray's engine "avf": xr.open_dataset(path, engine="avf")."""

    description = "AVF visibility files, read lazily and checked record by record"
    open_dataset_parameters = ("filename_or_obj", "drop_variables", "time_chunk", "files")

    def open_dataset(self, filename_or_obj, *, drop_variables=None, time_chunk=None, files=None):
        """time_chunk: the records of a preferred time chunk at most (None: a chunk a scan); files:
        the files read as one, in order, when they are more than filename_or_obj (which is then
        files[0]; open_mfdataset compares their headers first)."""
        paths = [_fspath(filename_or_obj, "filename_or_obj")] if files is None else list(files)
        ds = _build(paths, time_chunk)
        if drop_variables:
            close = ds._close
            ds = ds.drop_vars(drop_variables, errors="ignore")
            ds.set_close(close)
        return ds

    def guess_can_open(self, filename_or_obj):
        try:
            return looks_like_avf(filename_or_obj)
        except Exception:
            return False

"""The reader of AVF files: ``open()`` gives an ``AvfFile``, with the file's ``Header`` and its
``Scan`` entries, whose records ``AvfFile.read`` returns as numpy arrays. How a record is read,
checked and decoded, and what a call raises, is the package's text (``help(avf)``)."""

from __future__ import annotations

import datetime as _dt
import operator as _operator
import os as _os
import warnings as _warnings
from typing import Any, Iterator, Sequence, Union

import numpy as _np

from . import _avf
from ._arguments import _fspath, _integer, _optional_integer
from ._avf import FormatError

# What read() takes to pick baselines or channels: a slice, indices or a boolean mask (None: all).
Selection = Union[slice, Sequence[int], _np.ndarray, None]

__all__ = ["AvfWarning", "open", "AvfFile", "Header", "Scan", "BASELINE_DTYPE", "ANTENNA_DTYPE", "SIGNATURE_LEN"]


class AvfWarning(UserWarning):
    """Records of a file that were left out of what a read returned: records whose signature is
    not their own, and bytes within a scan that hold no data record of it."""


_FLAG_AREAS = (("flag_rec", "flg_rec"), ("flag_ant", "flg_ant"), ("flag_smp", "flg_smp"),
               ("flag_bas", "flg_bas"), ("flag_dat", "flg_dat"))

BASELINE_DTYPE = _np.dtype([("ant0", _np.int16), ("band0", _np.int16), ("ant1", _np.int16), ("band1", _np.int16),
                            ("antname0", "U16"), ("bandname0", "U16"), ("antname1", "U16"),
                            ("bandname1", "U16")])
ANTENNA_DTYPE = _np.dtype([("name", "U4"), ("bx", _np.float64), ("by", _np.float64), ("bz", _np.float64)])

SIGNATURE_LEN = _avf.SIGNATURE_TEXT_LEN  # DATAssss.rrrrr, as the library reads it


# ---- Selections ---------------------------------------------------------------------------------

def _axis(sel, n, name):
    """The indices a selection of `name` picks from an axis of n: None (all), a slice, a sequence of
    indices (negative ones count from the end, as in Python) or a boolean mask of n."""
    if sel is None:
        return None
    if isinstance(sel, slice):
        try:
            return _np.arange(*sel.indices(n), dtype=_np.int64)
        except TypeError:
            raise TypeError("%s: a slice of ints or None" % name) from None
    if isinstance(sel, (str, bytes, dict, set)) or not hasattr(sel, "__len__") or _np.ndim(sel) != 1:
        raise TypeError("%s must be a slice, a sequence of indices or a boolean mask, not %s" %
                        (name, type(sel).__name__))
    try:
        a = _np.asarray(sel)
    except (ValueError, TypeError):
        raise TypeError("%s must be a slice, a sequence of indices or a boolean mask" % name) from None
    if a.dtype == bool:
        if a.shape != (n,):
            raise IndexError("%s: a boolean mask of %d values for %d" % (name, a.shape[0], n))
        return _np.flatnonzero(a).astype(_np.int64)
    if a.size == 0:
        return _np.zeros(0, _np.int64)
    if a.dtype.kind not in "iu":
        # Python ints that no one fixed-width type holds (2**64, or 2**64 - 1 beside a negative one),
        # which numpy makes objects or rounds to floats: taken one by one, as given.
        given = a if isinstance(sel, _np.ndarray) else sel
        if a.dtype.kind not in "fO" or (isinstance(sel, _np.ndarray) and a.dtype.kind == "f") or not all(
                isinstance(x, (int, _np.integer)) and not isinstance(x, (bool, _np.bool_)) for x in given):
            raise TypeError("%s must hold indices (ints), not %s" % (name, a.dtype))
        a = _np.array([int(x) for x in given], dtype=object)
    # Compared as given, before any conversion: a uint64 of 2**64 - 1 is no -1.
    bad = a >= n if a.dtype.kind == "u" else (a < -n) | (a >= n)
    if bad.any():
        raise IndexError("%s: index %d is out of range for %d" % (name, a[bad][0], n))
    a = a.astype(_np.int64)
    return a % n if n else a


def _flags_argument(flags):
    """flags as read() takes it: True, False or "decoded"."""
    if isinstance(flags, str):
        if flags != "decoded":
            raise ValueError("flags must be True, False or 'decoded', not %r" % flags)
        return flags
    if not isinstance(flags, (bool, _np.bool_)):
        raise TypeError("flags must be True, False or 'decoded', not %s" % type(flags).__name__)
    return bool(flags)


def _runs(picked):
    """The runs of consecutive indices of `picked` (increasing, without repeats): (first index,
    length, place of the first in picked)."""
    runs, start = [], 0
    for k in range(1, len(picked) + 1):
        if k == len(picked) or picked[k] != picked[k - 1] + 1:
            runs.append((int(picked[start]), k - start, start))
            start = k
    return runs


# ---- The header and the scans -------------------------------------------------------------------

class Header:
    """The global header of a file.

    recl, byte_order ('little' or 'big', the names of sys.byteorder, so that
    ``byte_order == sys.byteorder`` says the file is in the host's order; avfinfo's JSON writes
    'little-endian' and 'big-endian'), record_version (2, 3, 4, or 0 for the reference layout)
    and version_text, mjd_ref (reference epoch, MJD), integration (seconds per record),
    antennas (structured array: name, bx, by, bz), samplers (list of (antenna, band, fft_id)),
    baselines (structured array: ant0, band0, ant1, band1 and their names), baseline_pols (each
    baseline's polarisation product index, from the correlator record), channels (the channel
    numbers, in the order of the data), keywords (every keyword line of the header text: name to
    value text), layout (the record layout: offsets and sizes). Names and texts are decoded as
    UTF-8 with errors="replace".

    Parameters
    ----------
    d : dict
        The global header as the library read it (AvfFile makes a Header; a caller has no need to).
    keywords : dict of str to str
        The keyword lines of the header's text.
    """

    def __init__(self, d: dict[str, Any], keywords: dict[str, str]) -> None:
        self.recl = d["recl"]
        self.byte_order = d["byte_order"]
        self.record_version = d["record_version"]
        self.version_text = d["version_text"]
        self.mjd_ref = d["mjd_ref"]
        self.integration = d["integration"]
        self.header_records = d["header_records"]
        self.scan_header_records = d["scan_header_records"]
        self.antennas = _np.array([tuple(a) for a in d["antennas"]], dtype=ANTENNA_DTYPE)
        self.samplers = [tuple(s) for s in d["samplers"]]
        self.baselines = _np.array([tuple(b) for b in d["baselines"]], dtype=BASELINE_DTYPE)
        self.baseline_pols = _np.array(d["baseline_pols"], dtype=_np.uint8)
        self.channels = list(d["channels"])
        self.layout = dict(d["layout"])
        self.keywords = keywords

    def baseline_labels(self) -> list[str]:
        """A label for every baseline.

        Returns
        -------
        list of str
            For each baseline, in order, 'antenna/band-antenna/band' (as A00/USB-130-A01/USB-130).
        """
        b = self.baselines
        return ["%s/%s-%s/%s" % (x["antname0"], x["bandname0"], x["antname1"], x["bandname1"]) for x in b]

    def _end_mask(self, end, side, name):
        b = self.baselines
        if end is None:
            return _np.ones(len(b), bool)
        if isinstance(end, str):
            ant, band = end, None
        elif isinstance(end, tuple) and len(end) == 2 and all(isinstance(x, str) for x in end):
            ant, band = end
        else:
            raise TypeError("%s must be an antenna name, an (antenna, band) pair of names or None, not %r" %
                            (name, end))
        known = set(b["antname0"]) | set(b["antname1"])
        if ant not in known:
            raise ValueError("%s: no baseline has the antenna %r; the antennas are %s" %
                             (name, ant, ", ".join(sorted(known))))
        mask = b["antname%d" % side] == ant
        if band is not None:
            bands = set(b["bandname0"]) | set(b["bandname1"])
            if band not in bands:
                raise ValueError("%s: no baseline has the band %r; the bands are %s" %
                                 (name, band, ", ".join(sorted(bands))))
            mask &= b["bandname%d" % side] == band
        return mask

    def pick_baselines(self, end0: str | tuple[str, str] | None = None, end1: str | tuple[str, str] | None = None,
                       band: str | Sequence[str] | None = None) -> _np.ndarray:
        """The indices (increasing) of the baselines between end0 and end1, in either order, for
        read(..., baselines=...).

        pick_baselines('A00') gives every baseline of A00; pick_baselines('A00', 'A01') those
        between A00 and A01; pick_baselines('A00', 'A00') A00's own (auto-correlation) ones.

        Parameters
        ----------
        end0, end1 : str, (str, str) or None
            An end is an antenna name ('A01'), an antenna and a band (('A01', 'USB-130')), or None
            for any.
        band : str, list of str or None
            A band name or a list of them: keeps only the baselines whose two ends are both in
            those bands.

        Returns
        -------
        numpy.ndarray
            The baselines' indices (int64, increasing).

        Raises
        ------
        TypeError
            An end or band that is not names.
        ValueError
            A name that no baseline has (the message lists those there are).
        """
        a0, a1 = self._end_mask(end0, 0, "end0"), self._end_mask(end1, 1, "end1")
        b0, b1 = self._end_mask(end0, 1, "end0"), self._end_mask(end1, 0, "end1")
        mask = (a0 & a1) | (b0 & b1)
        if band is not None:
            names = [band] if isinstance(band, str) else band
            if not isinstance(names, (list, tuple)) or not all(isinstance(x, str) for x in names):
                raise TypeError("band must be a band name or a list of them, not %r" % (band,))
            b = self.baselines
            mask &= _np.isin(b["bandname0"], names) & _np.isin(b["bandname1"], names)
        return _np.flatnonzero(mask).astype(_np.int64)

    def __repr__(self) -> str:
        return ("Header(recl=%d, byte_order=%r, record_version=%d, antennas=%d, baselines=%d, channels=%d)" %
                (self.recl, self.byte_order, self.record_version, len(self.antennas), len(self.baselines),
                 len(self.channels)))


class Scan:
    """One scan of the file.

    number (its index in the file's scans), object, date_obs (a datetime, from DATE-OBS) and
    date_obs_text, ra_app/dec_app and ra_mean/dec_mean (radians, from the scan record), freq,
    first_lo, bb_lo (the two bands, Hz), ch_width (Hz), net_sign (four, one per band index),
    records (data records), header_offset and header_record (byte offset and record number of its
    scan header), offset and first_record (of its first data record), signature_scan (the scan
    number its records' signatures carry). A record number is None where the byte offset is no
    whole number of records (a file that lost bytes before it).

    Parameters
    ----------
    d : dict
        The scan as the library found it (AvfFile makes its Scan entries; a caller has no need to).
    """

    def __init__(self, d: dict[str, Any]) -> None:
        self._runs = [tuple(r) for r in d.pop("runs")]
        self._gaps = [tuple(g) for g in d.pop("gaps")]
        # Records that lost bytes: (record, byte offset, where the signature after it begins).
        self._cuts = [tuple(c) for c in d.pop("cuts", ())]
        for k, v in d.items():
            setattr(self, k, v)
        secs = d["seconds_of_day"]
        try:
            self.date_obs = (_dt.datetime(d["year"], d["month"], d["day"]) + _dt.timedelta(seconds=secs))
        except (ValueError, OverflowError):
            self.date_obs = None

    def __repr__(self) -> str:
        return "Scan(%d, %r, records=%d, date_obs=%s)" % (self.number, self.object, self.records, self.date_obs)


def _header_keywords(r):
    """Every keyword line of the global header's text of the file open in r (a FileReader), as
    the library finds and reads them (a line with '=' in column 8, up to END_OF_HEADER): the
    keyword in columns 0 to 7, its value from column 10, the first of each keyword."""
    keys = {}
    for key, value in r.keyword_lines():
        keys.setdefault(key.decode("utf-8", "replace").strip(), value.decode("utf-8", "replace").strip())
    return keys


def _open_regular(path):
    """The file at `path` open for reading, by the library's rule for inputs; OSError (with errno
    and filename) when it cannot be opened or is no regular file. A pipe is not waited on."""
    return _os.fdopen(_avf.open_regular(_os.fsencode(path), path), "rb")


def _printable(raw):
    return "".join(chr(c) if 32 <= c < 127 else "?" for c in raw)


def _listed(items, most=8):
    shown = ", ".join(items[:most])
    return shown + (", and %d more" % (len(items) - most) if len(items) > most else "")


# ---- The file -----------------------------------------------------------------------------------

class AvfFile:
    """An open AVF file: its header, its scans and their data. Use it in a ``with`` statement.

    len(f) is the number of scans, f[i] the scan entry (negative i counts from the end, slices give
    lists), and iterating over f gives the scans in order. ``index`` says how the scans were found:
    'table' (the scan table from the end of the file, as avfmerge builds it) or 'walk' (the file
    walked as avfmend walks it, where the table cannot be built: the scans and records then are
    those avfmend's repair would write). ``messages`` holds what the library said meanwhile.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file; raises as open() does.
    """

    # Records are read straight into the arrays returned. Bytes between two parts of records that
    # are read, where there are fewer than GAP_BYTES of them, are read too rather than skipped: on
    # this kind of machine a system call costs more than copying that much from the page cache.
    GAP_BYTES = 32 << 10
    # Layouts whose areas overlap are read in whole records, this many bytes at a time (at least
    # one record) into one buffer that is reused.
    READ_BYTES = 8 << 20
    # Selections of more pieces a record than this are read in whole records too.
    MAX_PIECES = 256
    # Pieces of records smaller than this are read into a buffer, with their neighbours, and
    # copied from there; larger ones go straight into their arrays (at most 1 MiB).
    SMALL_BYTES = 4096
    # False only to measure what checking the signatures costs (bench/python_read.py).
    _CHECKED = True

    def __init__(self, path: str | bytes | _os.PathLike) -> None:
        self.path = _fspath(path, "path")
        name = _os.fsencode(self.path)
        try:
            self._r = _avf.FileReader(name, name, self.path)
        except FormatError as err:
            err.filename = self.path
            raise
        try:
            d = self._r.index
            self.messages = d["messages"]
            self.index = d["index"]
            self._held = self._r.held  # the global header as the library read it, for comparisons
            hd = d["header"]
            keywords = _header_keywords(self._r)
            self.header = Header(hd, keywords)
            self.scans = [Scan(s) for s in d["scans"]]
        except BaseException:
            self.close()
            raise
        e = ">" if self.header.byte_order == "big" else "<"
        self._f64, self._u32, self._f32 = _np.dtype(e + "f8"), _np.dtype(e + "u4"), _np.dtype(e + "f4")
        self._swap = not self._f32.isnative
        self._whole_plan = (None, None)  # the plan of reading every baseline and channel, once made

    def close(self) -> None:
        """Closes the file; reads then raise ValueError. Closing again does nothing."""
        if self._r is not None:
            self._r.close()
            self._r = None

    def __enter__(self) -> AvfFile:
        return self

    def __exit__(self, *exc: Any) -> bool:
        self.close()
        return False

    def __repr__(self) -> str:
        return "AvfFile(%r, scans=%d)" % (self.path, len(self.scans))

    def __len__(self) -> int:
        return len(self.scans)

    def __iter__(self) -> Iterator[Scan]:
        return iter(self.scans)

    def __getitem__(self, i: int | slice) -> Scan | list[Scan]:
        if isinstance(i, slice):
            return self.scans[i]
        return self._scan(i)

    @property
    def baselines(self) -> _np.ndarray:
        """The baselines (header.baselines): ant0, band0, ant1, band1 and their names."""
        return self.header.baselines

    def pick_baselines(self, end0: str | tuple[str, str] | None = None, end1: str | tuple[str, str] | None = None,
                       band: str | Sequence[str] | None = None) -> _np.ndarray:
        """header.pick_baselines: the baselines between two ends, by antenna and band names.

        Parameters
        ----------
        end0, end1 : str, (str, str) or None
            An antenna name, an (antenna, band) pair of names, or None for any.
        band : str, list of str or None
            Keeps only the baselines whose two ends are both in these bands.

        Returns
        -------
        numpy.ndarray
            The baselines' indices (int64, increasing), for read(..., baselines=...).
        """
        return self.header.pick_baselines(end0, end1, band)

    def _scan(self, scan):
        if isinstance(scan, Scan):
            if 0 <= scan.number < len(self.scans) and self.scans[scan.number] is scan:
                return scan
            scan = scan.number  # an entry of another AvfFile: the scan of that number here
        try:
            i = _operator.index(scan)
        except TypeError:
            raise TypeError("scan must be an int or a Scan, not %s" % type(scan).__name__) from None
        if not -len(self.scans) <= i < len(self.scans):
            raise IndexError("scan %d: the file has %d scans" % (i, len(self.scans)))
        return self.scans[i]

    # ---- Reading ----

    def _areas(self, flags, fwords=None):
        """(name, byte offset, bytes, bytes of a number to reverse, byte in a row of the array) of
        the areas read besides the data, the flag areas only when `flags`. Of the data flags, the
        whole area ("flag_dat") when fwords is None, else only the runs of words fwords names
        (first word, words, word in a row of "_fdat"). The signature is checked as it is stored;
        the rest become arrays of host order."""
        lay = self.header.layout
        if self._CHECKED:
            yield "_sig", 0, SIGNATURE_LEN, 0, 0
        yield "time", lay["time_off"], 8, 8, 0
        yield "weight", lay["wt_off"], 4, 4, 0
        if not flags:
            return
        for name, key in _FLAG_AREAS:
            if name != "flag_dat":
                yield name, lay[key + "_off"], lay[key + "_size"] // 4 * 4, 4, 0
            elif fwords is None:
                yield name, lay[key + "_off"], lay[key + "_size"] // 4 * 4, 4, 0
            else:
                for first, words, col in fwords:
                    yield "_fdat", lay[key + "_off"] + 4 * first, 4 * words, 4, 4 * col

    def _empty(self, n, nb, nc, flags, fwords=None):
        """The arrays of n records, to be filled: the data of nb baselines and nc channels, and the
        flag areas when `flags` (of the data flags, the words fwords names when it is not None)."""
        lay = self.header.layout
        out = {"time": _np.empty(n, _np.float64),
               "weight": _np.empty(n, _np.uint32)}
        for name, key in _FLAG_AREAS if flags else ():
            if name == "flag_dat" and fwords is not None:
                out["_fdat"] = _np.empty((n, sum(w for _, w, _ in fwords)), _np.uint32)
            else:
                out[name] = _np.empty((n, lay[key + "_size"] // 4), _np.uint32)
        out["data"] = _np.empty((n, nb, nc), _np.complex64)
        return out

    def _data_flag_words(self, ub, uc):
        """Where the 4-bit data flags of baselines ub and channels uc (increasing; None: all) lie:
        the runs of words to read (first word, words, word in a row of the words read; None: the
        whole area) and the runs of nibbles to take from the words read (nibble, count, column
        of flag_data's row). None for both when the area is too short to hold a flag for every
        baseline and channel (a layout no writer of the format makes)."""
        h = self.header
        nb, nc = len(h.baselines), len(h.channels)
        if h.layout["flg_dat_size"] // 4 * 8 < nb * nc:
            return None, None
        bases = range(nb) if ub is None else [int(b) for b in ub]
        chans = [(0, nc, 0)] if uc is None else _runs(uc)
        width = nc if uc is None else len(uc)
        fwords = None
        shift = [0] * len(bases)  # where each baseline's nibbles moved to in the words read
        if ub is not None or uc is not None:
            fwords = []
            for j, b in enumerate(bases):
                first, end = b * nc // 8, ((b + 1) * nc - 1) // 8 + 1
                if fwords and first <= fwords[-1][0] + fwords[-1][1]:
                    last = fwords[-1]
                    fwords[-1] = (last[0], max(last[1], end - last[0]), last[2])
                else:
                    col = fwords[-1][1] + fwords[-1][2] if fwords else 0
                    fwords.append((first, end - first, col))
                shift[j] = 8 * (fwords[-1][2] - fwords[-1][0])
        nibbles = [(b * nc + c0 + shift[j], k, j * width + col) for j, b in enumerate(bases) for c0, k, col in chans]
        return fwords, _np.array(nibbles, _np.int64).reshape(-1, 3)

    def _flag_values(self, n, nb, nc):
        """The array (n, nb, nc) of uint8 that the decoded data flags of n records are unpacked
        into, by the library in the read itself."""
        return _np.empty((n, nb, nc), _np.uint8)

    def _data_pieces(self, ub, uc):
        """(byte offset, bytes, byte in a row of the data array) of the data of baselines ub and
        channels uc (increasing, without repeats; None: all), with runs that follow each other in
        the record and in the array joined."""
        nc = len(self.header.channels)
        off = self.header.layout["data_off"]
        bases = range(len(self.header.baselines)) if ub is None else ub
        runs = [(0, nc, 0)] if uc is None else _runs(uc)
        width = nc if uc is None else len(uc)
        pieces = []
        for j, b in enumerate(bases):
            for c0, k, col in runs:
                at, length, dest = off + (int(b) * nc + c0) * 8, 8 * k, (j * width + col) * 8
                last = pieces[-1] if pieces else None
                if last and last[0] + last[1] == at and last[2] + last[1] == dest:
                    pieces[-1] = (last[0], last[1] + length, last[2])
                else:
                    pieces.append((at, length, dest))
        return pieces

    def _plan(self, ub, uc, flags, fwords=None, data=True):
        """The pieces (off, size, name, col, bytes of a number to reverse) of every record to read,
        and whether the records are read whole: when the pieces overlap (odd layouts) or are too
        many. The data are left out where not `data`. The plan of a whole read is made once."""
        key = (self._CHECKED, self.MAX_PIECES, flags, data)
        if ub is None and uc is None and self._whole_plan[0] == key:
            return self._whole_plan[1]
        plan = self._make_plan(ub, uc, flags, fwords, data)
        if ub is None and uc is None:
            self._whole_plan = (key, plan)
        return plan

    def _make_plan(self, ub, uc, flags, fwords, data=True):
        data = self._data_pieces(ub, uc) if data else []
        plan = [(off, size, name, col, swap) for name, off, size, swap, col in self._areas(flags, fwords) if size > 0]
        plan += [(off, size, "data", col, 4) for off, size, col in data]
        plan.sort()
        whole = (len(data) + len(fwords or ()) > self.MAX_PIECES or
                 any(a[0] + a[1] > b[0] for a, b in zip(plan, plan[1:])))
        if not self._swap:
            plan = [p[:4] + (0,) for p in plan]
        # The library reads and checks the signatures itself.
        return [p for p in plan if p[2] != "_sig"], whole

    def _read_rows(self, s, start, stop, ub, uc, flags, fwords, out, data=True, nibbles=None):
        """Reads records [start, stop) of scan s into the rows of out, in one call of the library
        (the data only where `data`; with `nibbles` (words, runs, values) the 4-bit data flags
        unpacked too). Returns how many rows were filled (fewer when the file ends), which rows
        hold a record (a scan's runs may leave numbers out, where the file lost records), the
        records' byte offsets, which bear their own signature, and the signatures."""
        r = self._r  # once: another thread may close the file meanwhile
        if r is None:
            raise ValueError("I/O operation on a closed AVF file")
        plan, whole = self._plan(ub, uc, flags, fwords, data)
        pieces = [(off, size, out[name], col, swap) for off, size, name, col, swap in plan]
        return r.read_rows(s.number, start, stop, pieces, whole, self.GAP_BYTES, self.SMALL_BYTES,
                           self.READ_BYTES, self._CHECKED, nibbles)

    def _left_out(self, s, start, stop, sig, bad, offsets, cut=(), missing=0):
        """The text that names what a read of records [start, stop) of scan s leaves out: records
        whose signature is not their own, records that lost bytes (`cut`: record, byte offset,
        where the next signature begins), bytes of the scan that hold no data record, and the
        `missing` records at the end of the range that the file no longer holds."""
        parts = []
        if bad.any():
            records = []
            for i in _np.flatnonzero(bad):
                records.append("record %d at byte offset %d (it bears %r)" %
                               (start + i, offsets[i], _printable(sig[i].tobytes())))
            parts.append("%d record%s that do%s not bear %s own signature (DATA%04d.<record>): %s" %
                         (len(records), "" if len(records) == 1 else "s", "es" if len(records) == 1 else "",
                          "its" if len(records) == 1 else "their", s.signature_scan % 10000, _listed(records)))
        if cut:
            recl = self.header.recl
            records = ["record %d at byte offset %d (the next signature begins at byte offset %d, %d bytes before "
                       "its end)" % (k, pos, nxt, pos + recl - nxt) for k, pos, nxt in cut]
            parts.append("%d record%s that lost bytes, whose last bytes are the head of what follows: %s" %
                         (len(records), "" if len(records) == 1 else "s", _listed(records)))
        n = s.records
        gaps = []
        for after, pos, size in s._gaps:
            k = after + 1
            if start <= k < stop or (k == n and stop == n and (start < stop or n == 0)):
                gaps.append("%d bytes at byte offset %d (%.2f records)" % (size, pos, size / self.header.recl))
        if gaps:
            parts.append("bytes that hold no data record of the scan: %s" % _listed(gaps))
        if missing:
            try:
                size = "now ends at byte offset %d" % self._r.size()
            except (OSError, ValueError, AttributeError):  # closed meanwhile
                size = "ends"
            parts.append("record%s %d to %d, which the file no longer holds: it %s, shorter than when it was "
                         "opened" % ("" if missing == 1 else "s", stop - missing, stop - 1, size))
        if not parts:
            return None
        return "%s, scan %d (%s): left out %s" % (self.path, s.number, s.object, "; and ".join(parts))

    def read(self, scan: int | Scan, start: int | None = 0, stop: int | None = None, baselines: Selection = None,
             channels: Selection = None, strict: bool = False, flags: bool | str = True) -> dict[str, Any]:
        """The records [start, stop) of a scan as numpy arrays in a dict, all in host byte order.

        Every record is checked: one whose signature is not "DATA" with its own scan and record
        numbers is left out, and one AvfWarning names what was left out (with the scan's bytes
        that hold no data record, in a file indexed by a walk); with strict=True, FormatError is
        raised instead. So is a record that lost bytes (the walk found the next signature before
        its end: its last bytes belong to the record after it). A file that has become shorter
        than it was when opened gives its whole records only: the warning names the records it
        no longer holds (strict=True raises), and the dict's 'short' entry says how many they
        are.

        Parameters
        ----------
        scan : int or Scan
            The scan: its number or entry (negative numbers count from the end, as in Python).
        start, stop : int or None
            The records' bounds in the scan (negative ones count from the end, as in Python).
        baselines, channels : slice, sequence of int, boolean mask or None
            Pick parts of the data: a slice, a sequence of indices or a boolean mask over the
            baseline or channel axis (pick_baselines gives baselines by antenna and band names).
            data is then (records, picked baselines, picked channels), and of each record only its
            signature, time, weight, the four other flag areas, the data flag words of the picked
            baselines and the picked data are read from the file (with any gap of fewer than
            GAP_BYTES between them). The data flags then come as flag_data alone, the picked
            baselines' and channels' (with flags True or "decoded"): flag_dat, the stored words of
            every baseline, is not returned. Of a file whose data flag area (FLGDATSZ) is too short
            to hold four bits for every baseline and channel, flag_data is not returned and
            flag_dat is, whole.
        strict : bool
            Raise FormatError, rather than warn, where records are left out.
        flags : bool or "decoded"
            With False the flag areas are neither read nor returned (of a long record they may be
            the largest part after the data). With "decoded" the dict also holds flag_data (uint8,
            shaped like data: the 4-bit data flag of each baseline and channel, decoded from the
            words of flag_dat as the package's text says); it is not made unless asked for, as it
            costs a whole read about a third more.

        Returns
        -------
        dict of str to numpy.ndarray
            time (float64, seconds from the reference epoch), mjd, weight and the five flag areas
            flag_rec, flag_ant, flag_smp, flag_bas, flag_dat (uint32, the words stored), data
            (complex64, (records, baselines, channels): the two 32-bit values of each baseline and
            channel as IEEE single-precision real and imaginary parts, baseline by baseline, each
            baseline's channels in the order of header.channels), record (int64: each record's
            index in its scan), offset (int64: its byte offset in the file), and short (int: the
            records of the range that the file no longer holds).

        Raises
        ------
        FormatError
            With strict=True, where a record is left out.
        ValueError
            The file is closed.
        IndexError, TypeError
            A scan or selection out of range or of the wrong type.
        """
        return self._read(scan, start, stop, baselines, channels, strict, flags, True, 3)

    def _read(self, scan, start, stop, baselines, channels, strict, flags, data, stacklevel=2):
        """read(), without the data where not `data` (the dict then has no 'data'): the flags
        of records alone, of which a long record holds a small part. A warning is given at
        `stacklevel` from here."""
        if self._r is None:
            raise ValueError("I/O operation on a closed AVF file")
        s = self._scan(scan)
        start, stop, _ = slice(_optional_integer(start, "start"), _optional_integer(stop, "stop")).indices(s.records)
        stop = max(stop, start)
        h = self.header
        bsel = _axis(baselines, len(h.baselines), "baselines")
        csel = _axis(channels, len(h.channels), "channels")
        ub = None if bsel is None else _np.unique(bsel)
        uc = None if csel is None else _np.unique(csel)
        if ub is not None and len(ub) == len(h.baselines):
            ub = None
        if uc is not None and len(uc) == len(h.channels):
            uc = None
        n = stop - start
        decoded = _flags_argument(flags) == "decoded"
        flags = bool(flags)
        nb, nc = len(h.baselines) if ub is None else len(ub), len(h.channels) if uc is None else len(uc)
        fwords, fat = self._data_flag_words(ub, uc) if flags else (None, None)
        out = self._empty(n, nb if data else 0, nc if data else 0, flags, fwords)
        nibbles = None
        if fat is not None and (decoded or fwords is not None):
            values = self._flag_values(n, nb, nc)
            out["_flag_data"] = values
            nibbles = (out["flag_dat"] if fwords is None else out["_fdat"], fat, values.reshape(n, nb * nc))
        done, present, offsets, good, sig = self._read_rows(s, start, stop, ub, uc, flags, fwords, out, data, nibbles)
        if done < n:
            out = {k: v[:done] for k, v in out.items()}
        # A record that lost bytes may bear its own signature: its tail is another's.
        cut = [c for c in s._cuts if start <= c[0] < start + done and good[c[0] - start]]
        bad = present & ~good
        if cut:
            good = good.copy()
        for k, _, _ in cut:
            good[k - start] = False
        text = self._left_out(s, start, stop, sig, bad, offsets, cut, n - done)
        if text is not None:
            if strict:
                raise FormatError(text)
            _warnings.warn(AvfWarning(text), stacklevel=stacklevel)
        if good.all():
            record = _np.arange(start, start + done, dtype=_np.int64)
        else:
            out = {k: v[good] for k, v in out.items()}
            offsets = offsets[good]
            record = start + _np.flatnonzero(good).astype(_np.int64)
        def as_picked(a):
            """a, of the baselines ub and channels uc read, in the order and repeats asked for."""
            if bsel is not None and ub is not None and not _np.array_equal(bsel, ub):
                a = a[:, _np.searchsorted(ub, bsel)]
            elif bsel is not None and ub is None and not _np.array_equal(bsel, _np.arange(len(h.baselines))):
                a = a[:, bsel]
            if csel is not None and uc is not None and not _np.array_equal(csel, uc):
                a = a[:, :, _np.searchsorted(uc, csel)]
            elif csel is not None and uc is None and not _np.array_equal(csel, _np.arange(len(h.channels))):
                a = a[:, :, csel]
            return a

        result = {"time": out["time"], "weight": out["weight"]}
        for name, _ in _FLAG_AREAS if flags else ():
            if name in out:
                result[name] = out[name]
        if "_flag_data" in out:
            result["flag_data"] = as_picked(out["_flag_data"])
        if data:
            result["data"] = as_picked(out["data"])
        result["mjd"] = h.mjd_ref + result["time"] / 86400.0
        result["record"] = record
        result["offset"] = offsets
        result["short"] = n - done
        return result

    def iter_records(self, chunk: int = 1024, baselines: Selection = None, channels: Selection = None,
                     strict: bool = False, flags: bool | str = True) -> Iterator[dict[str, Any]]:
        """Every data record of the file, scan by scan, in dicts like read()'s of at most `chunk`
        records each. Memory stays that of two chunks at most (the one read and the one the caller
        still holds), whatever the size of the file.

        Parameters
        ----------
        chunk : int
            The records of a dict at most (1 or more).
        baselines, channels, strict, flags
            As for read().

        Returns
        -------
        iterator of dict
            read()'s dicts, with 'scan' (the number) and 'start' (the first record's index in the
            scan) added.
        """
        chunk = _integer(chunk, "chunk", 1)
        _flags_argument(flags)
        h = self.header
        _axis(baselines, len(h.baselines), "baselines")
        _axis(channels, len(h.channels), "channels")
        return self._chunks(chunk, baselines, channels, strict, flags)

    def _chunks(self, chunk, baselines, channels, strict, flags):
        for s in self.scans:
            for start in range(0, s.records, chunk):
                out = self.read(s, start, min(start + chunk, s.records), baselines, channels, strict, flags)
                out["scan"] = s.number
                out["start"] = start
                yield out


def open(path: str | bytes | _os.PathLike) -> AvfFile:
    """Opens an AVF file: reads its global header and finds its scans.

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.

    Returns
    -------
    AvfFile
        The open file (use it in a ``with`` statement).

    Raises
    ------
    OSError
        The matching OSError when the path cannot be opened or is no regular file.
    FormatError
        With the library's reason as one line, when the global header cannot be read or no scan
        can be found.
    """
    return AvfFile(path)

"""AVF visibility files as numpy arrays, and their repair and merge from a script.

The global header and the scan table are read by the format library itself (the compiled module
``avf._avf``), the same readers avfmerge uses; the data records are then read in pieces of a few
megabytes and gathered with numpy straight into the arrays returned, with no Python loop per record.

Reading of a data record (its areas lie where the global header's offset keywords say):

* ``time``: the double at TIME_OFF, seconds from the reference epoch ``header.mjd_ref``;
  ``mjd`` is ``mjd_ref + time / 86400``.
* ``weight``: the first 32-bit word at WT_OFF, as the word stored (uint32).
* ``flag_rec``, ``flag_ant``, ``flag_smp``, ``flag_bas``, ``flag_dat``: the five flag areas, as
  the 32-bit words stored (uint32, one row per record).
* ``data``: complex64 of shape (records, baselines, channels). From DATA_OFF the record holds two
  32-bit values per baseline and channel, read as IEEE single-precision real and imaginary parts,
  baseline by baseline, each baseline's channels in the order of ``header.channels``.

Every array is in the host's byte order, whatever the byte order of the file.
"""

import builtins as _builtins
import datetime as _dt
import json as _json
import os as _os

import numpy as _np

from . import _avf
from ._avf import AvfError

__all__ = ["AvfError", "open", "AvfFile", "Header", "Scan", "mend", "merge", "check", "MendResult", "MergeResult"]

_FLAG_AREAS = (("flag_rec", "flg_rec"), ("flag_ant", "flg_ant"), ("flag_smp", "flg_smp"),
               ("flag_bas", "flg_bas"), ("flag_dat", "flg_dat"))

BASELINE_DTYPE = _np.dtype([("ant0", _np.int16), ("band0", _np.int16), ("ant1", _np.int16), ("band1", _np.int16),
                            ("antname0", "U16"), ("bandname0", "U16"), ("antname1", "U16"),
                            ("bandname1", "U16")])
ANTENNA_DTYPE = _np.dtype([("name", "U4"), ("bx", _np.float64), ("by", _np.float64), ("bz", _np.float64)])


class Header:
    """The global header of a file.

    recl, byte_order ('little' or 'big'), record_version (2, 3, 4, or 0 for the reference layout)
    and version_text, mjd_ref (reference epoch, MJD), integration (seconds per record),
    antennas (structured array: name, bx, by, bz), samplers (list of (antenna, band, fft_id)),
    baselines (structured array: ant0, band0, ant1, band1 and their names), channels (the channel
    numbers, in the order of the data), keywords (every keyword line of the header text: name to
    value text), layout (the record layout: offsets and sizes).
    """

    def __init__(self, d, keywords):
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
        self.channels = list(d["channels"])
        self.layout = dict(d["layout"])
        self.keywords = keywords

    def __repr__(self):
        return ("Header(recl=%d, byte_order=%r, record_version=%d, antennas=%d, baselines=%d, channels=%d)" %
                (self.recl, self.byte_order, self.record_version, len(self.antennas), len(self.baselines),
                 len(self.channels)))


class Scan:
    """One scan of the scan table.

    number, object, date_obs (a datetime, from DATE-OBS) and date_obs_text, ra_app/dec_app and
    ra_mean/dec_mean (radians, from the scan record), freq, first_lo, bb_lo (the two bands, Hz),
    ch_width (Hz), records (data records), header_record (record number of the scan header),
    first_record (record number of the first data record) and offset (its byte offset).
    """

    def __init__(self, d):
        for k, v in d.items():
            setattr(self, k, v)
        secs = d["seconds_of_day"]
        try:
            self.date_obs = (_dt.datetime(d["year"], d["month"], d["day"]) + _dt.timedelta(seconds=secs))
        except (ValueError, OverflowError):
            self.date_obs = None

    def __repr__(self):
        return "Scan(%d, %r, records=%d, date_obs=%s)" % (self.number, self.object, self.records, self.date_obs)


def _header_keywords(f, recl, text_records):
    """Every keyword line of the global header's text: the keyword in columns 0 to 7, '=' in 8."""
    keys = {}
    raw = f.read(recl * text_records)
    end = raw.find(b"END_OF_HEADER")
    if end >= 0:
        raw = raw[:end]
    for line in raw.split(b"\n"):
        if len(line) > 9 and line[8:9] == b"=":
            key = line[:8].decode("ascii", "replace").strip()
            keys.setdefault(key, line[10:].decode("ascii", "replace").strip())
    return keys


class AvfFile:
    """An open AVF file: its header, its scan table and its data. Use it in a ``with`` statement."""

    def __init__(self, path):
        self.path = _os.fspath(path)
        d = _avf.read_file(self.path)
        self.messages = d["messages"]
        self._f = _builtins.open(self.path, "rb")
        hd = d["header"]
        self._f.seek(0)
        keywords = _header_keywords(self._f, hd["recl"], hd["header_records"] - hd["binary_header_records"])
        self.header = Header(hd, keywords)
        self.scans = [Scan(s) for s in d["scans"]]
        e = ">" if self.header.byte_order == "big" else "<"
        self._f64, self._u32, self._f32 = _np.dtype(e + "f8"), _np.dtype(e + "u4"), _np.dtype(e + "f4")
        self._plan_scatter()

    def close(self):
        if self._f is not None:
            self._f.close()
            self._f = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        return "AvfFile(%r, scans=%d)" % (self.path, len(self.scans))

    # Records are read this many bytes at a time (at least one record) into one buffer that is
    # reused, so reading a scan needs the arrays asked for and this much beside them.
    READ_BYTES = 8 << 20

    def _areas(self):
        """(name, byte offset, values, dtype) of every area but the data."""
        lay = self.header.layout
        yield "time", lay["time_off"], 1, self._f64
        yield "weight", lay["wt_off"], 1, self._u32
        for name, key in _FLAG_AREAS:
            yield name, lay[key + "_off"], lay[key + "_size"] // 4, self._u32

    def _plan_scatter(self):
        """Whether the data area can be read straight into the data array: no other area lies
        within it. Then a record is read as three pieces: before the data, the data, after it."""
        lay, h = self.header.layout, self.header
        self._data_off, self._data_len = lay["data_off"], 8 * len(h.baselines) * len(h.channels)
        end = self._data_off + self._data_len
        self._scatter = all(off + count * dtype.itemsize <= self._data_off or off >= end or count == 0
                            for _, off, count, dtype in self._areas())

    def _empty(self, n):
        """The arrays of n records, to be filled."""
        h, lay = self.header, self.header.layout
        out = {"time": _np.empty(n, _np.float64), "weight": _np.empty(n, _np.uint32)}
        for name, key in _FLAG_AREAS:
            out[name] = _np.empty((n, lay[key + "_size"] // 4), _np.uint32)
        out["data"] = _np.empty((n, len(h.baselines), len(h.channels)), _np.complex64)
        return out

    @staticmethod
    def _gather(raw, off, words, dtype, into):
        """Copies `words` words of `dtype` at byte `off` of every row of `raw` into `into` (one row
        per record), converting to the host's byte order on the way."""
        n = raw.shape[0]
        if n and words:
            view = _np.ndarray((n, words), dtype=dtype, buffer=raw, offset=off, strides=(raw.shape[1], dtype.itemsize))
            into.reshape(n, words)[...] = view

    def _gather_areas(self, raw, out, rows, moved=0):
        """The areas but the data, from the rows of `raw`, into the rows `rows` of `out`; an area
        past the data lies `moved` bytes earlier in `raw`."""
        for name, off, count, dtype in self._areas():
            at = off - moved if off >= self._data_off + self._data_len else off
            self._gather(raw, at, count, dtype, out[name][rows])

    def _fill_split(self, scan, start, n, out):
        """Reads n records, each one's data area straight into the data array (its words reversed
        there by the module when the file's byte order is not the host's) and its other bytes into
        a small buffer that is reused. Returns the number of whole records read."""
        recl, dlen = self.header.recl, self._data_len
        rest_len = recl - dlen
        per_read = max(1, min(n, self.READ_BYTES // recl))
        rest = _np.empty((per_read, rest_len), _np.uint8)
        data = out["data"].reshape(n, -1).view(_np.uint8) if n and dlen else _np.empty((n, 0), _np.uint8)
        swap = not self._f32.isnative
        fd, base = self._f.fileno(), scan.offset + start * recl
        done = 0
        while done < n:
            k = min(per_read, n - done)
            got = _avf.scatter_records(fd, base + done * recl, k, recl, self._data_off, dlen, data[done:done + k],
                                       rest[:k], swap)
            rows = slice(done, done + got)
            self._gather_areas(rest[:got], out, rows, moved=dlen)
            done += got
            if got < k:
                break
        return done

    def _fill_whole(self, scan, start, n, out):
        """Reads n records whole, in pieces of READ_BYTES, and gathers every area from them."""
        recl = self.header.recl
        per_read = max(1, min(n, self.READ_BYTES // recl))
        buf = bytearray(per_read * recl)
        self._f.seek(scan.offset + start * recl)
        done = 0
        while done < n:
            want = min(per_read, n - done) * recl
            view = memoryview(buf)[:want]
            got = 0
            while got < want:
                k = self._f.readinto(view[got:])
                if not k:
                    break
                got += k
            k = got // recl
            raw = _np.frombuffer(buf, dtype=_np.uint8, count=k * recl).reshape(k, recl)
            rows = slice(done, done + k)
            self._gather_areas(raw, out, rows)
            self._gather(raw, self._data_off, 2 * out["data"][0].size if k else 0, self._f32,
                         out["data"][rows].view(_np.float32))
            done += k
            if got < want:
                break
        return done

    def _read_records(self, scan, start, stop):
        """The records [start, stop) of a scan, read straight into their arrays. A file that ends
        early gives its whole records only."""
        n = stop - start
        out = self._empty(n)
        done = (self._fill_split if self._scatter else self._fill_whole)(scan, start, n, out)
        if done < n:
            out = {k: v[:done] for k, v in out.items()}
        out["mjd"] = self.header.mjd_ref + out["time"] / 86400.0
        return out, done

    def _scan(self, scan):
        if isinstance(scan, Scan):
            return scan
        if not 0 <= scan < len(self.scans):
            raise IndexError("scan %d: the file has %d scans" % (scan, len(self.scans)))
        return self.scans[scan]

    def read(self, scan, start=0, stop=None):
        """The records [start, stop) of a scan (its number or entry) as numpy arrays in a dict:
        time (float64, seconds from the reference epoch), mjd, weight and the five flag areas
        (uint32, the words stored), data (complex64, (records, baselines, channels): the two
        32-bit values of each baseline and channel as IEEE single-precision real and imaginary
        parts, baseline by baseline, each baseline's channels in the order of header.channels).
        All in host byte order. A file that ends inside the range gives its whole records only,
        and the dict's 'short' entry then says how many records were missing."""
        if self._f is None:
            raise ValueError("I/O operation on a closed AVF file")
        s = self._scan(scan)
        start, stop, _ = slice(start, stop).indices(s.records)
        stop = max(stop, start)
        out, n = self._read_records(s, start, stop)
        out["short"] = (stop - start) - n
        return out

    def iter_records(self, chunk=1024):
        """Every data record of the file, scan by scan, in dicts like read()'s of at most `chunk`
        records each, with 'scan' (the number) and 'start' (the first record's index in the scan)
        added. Memory stays that of two chunks at most (the one read and the one the caller still
        holds), whatever the size of the file."""
        if chunk < 1:
            raise ValueError("chunk must be 1 or more")
        for s in self.scans:
            for start in range(0, s.records, chunk):
                out = self.read(s, start, min(start + chunk, s.records))
                out["scan"] = s.number
                out["start"] = start
                yield out


def open(path):
    """Opens an AVF file: reads its global header and scan table. Raises AvfError, with the
    library's messages, when the header cannot be read, the scan table cannot be built, or the
    header places an area of the records (time, weight, flags, data) outside them."""
    return AvfFile(path)


class _Result:
    def __init__(self, d):
        for k, v in d.items():
            setattr(self, k, v)

    @property
    def stdout(self):
        """The lines the program prints on its standard output."""
        return "".join(t for s, t in self.lines if s == "out")

    @property
    def messages(self):
        """The library's messages and the lines the program prints on its standard error, in order."""
        return "".join(t for s, t in self.lines if s == "err")

    def __repr__(self):
        return "%s(status=%d, scans=%d)" % (type(self).__name__, self.status, len(self.scans))


class MendResult(_Result):
    """status (0, 1 or 255, as avfmend's), scans (dicts: scan, object, records, recovered),
    lost_scan_records, unplaced, output (the path written), lines ((stream, text) in order),
    stdout and messages."""


class MergeResult(_Result):
    """status (0, 1 or 255, as avfmerge's), scans (dicts: scan, object, records), time_shifts,
    output (the path written), lines ((stream, text) in order), stdout and messages."""


def mend(path, workdir=".", eat=0, maxscans=64):
    """Repairs `path` as avfmend does, into workdir/avfmend_out.avf (the same bytes)."""
    return MendResult(_avf.mend(_os.fspath(path), _os.fspath(workdir), int(eat), int(maxscans)))


def merge(paths, workdir="."):
    """Merges the files, in order, as avfmerge does, into workdir/avfmerge_out.avf (the same bytes)."""
    if isinstance(paths, (str, bytes, _os.PathLike)):
        paths = [paths]
    return MergeResult(_avf.merge([_os.fspath(p) for p in paths], _os.fspath(workdir)))


def check(path, quick=False):
    """avfinfo's verdict on a file, as a dict with the content of its ``avfinfo --json`` object:
    file, status (0 intact, 2 damaged, 1 unreadable), verdict, reason, open_error, checked, header,
    scans, data_records, faults, repair (what avfmend would do, from a dry run of its engine) and
    merge.
    With quick=True only the scan table from the end is built, as ``avfinfo -q``. Never raises for
    a damaged or unreadable file: the verdict says so."""
    return _json.loads(_avf.check(_os.fsencode(path), bool(quick)))

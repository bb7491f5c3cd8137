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
from typing import Any as _Any
from typing import Sequence as _Sequence

import numpy as _np
import xarray as _xr

from ._arguments import _fspath, _path_list
# The backend is split as xarray's own are: the store (the open files, the records that pass their
# check, the variables and attributes), the lazily indexed arrays of the variables, and the entry
# point xarray calls.
from .backend import AvfBackendEntrypoint, looks_like_avf
from .lazyarray import AvfArray
from .store import AvfStore

__all__ = ["open_dataset", "open_mfdataset", "AvfBackendEntrypoint", "looks_like_avf", "SCAN_VARIABLES"]

# The variables of the scans dimension: files of one night differ in their number of scans, so
# xr.open_mfdataset, which concatenates along time only, is given drop_variables=SCAN_VARIABLES
# (avf.open_mfdataset keeps them, one after the other).
SCAN_VARIABLES = ("scan_number", "scan_object", "rf", "first_lo", "bb_lo", "f_step", "net_sign")


def _split_chunks(chunks: _Any) -> "tuple[dict[str, _Any] | None, int | None]":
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



def _open(store: AvfStore, chunks: "dict[str, _Any] | None") -> _xr.Dataset:
    """The store's data set, chunked by xarray as it chunks the data sets it opens; the store is
    closed where that fails."""
    try:
        return _xr.open_dataset(store, engine=AvfBackendEntrypoint, chunks=chunks)
    except BaseException:
        store.close()
        raise


def open_dataset(path: "str | bytes | _os.PathLike", chunks: "dict[str, _Any] | None" = None) -> _xr.Dataset:
    """An AVF file as an xarray Dataset (see this module's text).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.
    chunks : dict or None
        None gives lazily indexed variables backed by numpy; {} dask arrays with a chunk a scan;
        {"time": n} chunks of at most n records within a scan (other dimensions may be given too,
        as xarray takes them).

    Returns
    -------
    xarray.Dataset
        The data set; close it, or use it in a ``with`` statement, to close the file.

    Raises
    ------
    OSError
        The matching OSError when the file cannot be opened.
    FormatError
        A file the library cannot read.
    TypeError, ValueError
        A path or chunks of the wrong type or value.
    """
    path = _fspath(path, "path")
    chunks, n = _split_chunks(chunks)
    return _open(AvfStore([path], n), chunks)


def open_mfdataset(paths: "str | bytes | _os.PathLike | _Sequence[str | bytes | _os.PathLike]",
                   chunks: "dict[str, _Any] | None" = None) -> _xr.Dataset:
    """Files of one correlator configuration as one Dataset along time, in the order given. Every
    file's global header is first compared with the first file's, as a merge compares them
    (configuration and record layout): FormatError names the first file that differs, before any
    data record is read. Times are absolute, so no file's times are shifted.

    Parameters
    ----------
    paths : list of paths, or one path
        The files, in order.
    chunks : dict or None
        As for open_dataset.

    Returns
    -------
    xarray.Dataset
        The data set; close it, or use it in a ``with`` statement, to close the files.

    Raises
    ------
    OSError
        The matching OSError when a file cannot be opened.
    FormatError
        A file the library cannot read, or one of another configuration or record layout than
        the first.
    TypeError, ValueError
        Paths or chunks of the wrong type or value, or no path.
    """
    paths = _path_list(paths)
    chunks, n = _split_chunks(chunks)
    return _open(AvfStore(paths, n), chunks)

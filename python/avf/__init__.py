"""AVF visibility files as numpy arrays, and their repair and merge from a script.

The global header and the scans are indexed by the format library itself (the compiled module
``avf._avf``): the scan table from the end of the file, as avfmerge builds it, or, where that
cannot be built, the file walked as avfmend walks it. Records are then read straight into the
arrays returned, many records a system call, with no Python loop per record.

Reading of a data record (its areas lie where the global header's offset keywords say):

* ``time``: the double at TIME_OFF, seconds from the reference epoch ``header.mjd_ref``;
  ``mjd`` is ``mjd_ref + time / 86400``.
* ``weight``: the first 32-bit word at WT_OFF, as the word stored (uint32).
* ``flag_rec``, ``flag_ant``, ``flag_smp``, ``flag_bas``, ``flag_dat``: the five flag areas, as
  the 32-bit words stored (uint32, one row per record).
* ``flag_data`` (with ``flags="decoded"``, or with a selection of baselines or channels): the
  data flags decoded, uint8 of shape (records, baselines, channels) like ``data``: the area at FLGDATOF holds four bits per baseline and channel, baseline by baseline,
  in 32-bit words, each word's least significant bits first; the flag of baseline b and channel
  index c is nibble k = b * channels + c, bits 4 (k % 8) to 4 (k % 8) + 3 of word k // 8.
* ``data``: complex64 of shape (records, baselines, channels). From DATA_OFF the record holds two
  32-bit values per baseline and channel, read as IEEE single-precision real and imaginary parts,
  baseline by baseline, each baseline's channels in the order of ``header.channels``.

Every array is in the host's byte order, whatever the byte order of the file.

Every record returned is checked: it begins with the signature "DATA" and its own scan and record
numbers (DATAssss.rrrrr). A record that does not, or one that lost bytes (in a file indexed by a
walk, the next signature was found before its end), is never returned as data: it is left out,
with one ``AvfWarning`` naming it, or ``read(..., strict=True)`` raises ``FormatError``.

Errors: a path that cannot be opened raises the matching ``OSError`` (``FileNotFoundError``,
``PermissionError``, ``IsADirectoryError``, ...) with ``errno`` and ``filename`` set; a file the
library cannot read raises ``FormatError``, an ``AvfError`` and a ``ValueError``, with the
library's reason as one line. Text taken from a file (source names, antenna and band names,
keywords, dates, the library's messages) is decoded as UTF-8 with ``errors="replace"``: a byte
that is not UTF-8 shows as U+FFFD, and no file makes a call raise ``UnicodeDecodeError``.
"""

# The package is split by job: the reader (reader), the repair, merge and check calls (engines),
# and the xarray backend (dataset, with its store, lazily indexed arrays and entry point), which
# imports xarray and so is imported on first use. Every name is reachable from here as before.
import os as _os
from typing import TYPE_CHECKING as _TYPE_CHECKING
from typing import Any as _Any
from typing import Sequence as _Sequence

from . import _avf
from ._arguments import _INT_MAX, _fspath, _integer, _optional_integer, _path_list
from ._avf import AvfError, FormatError, __version__
from .engines import MendResult, MergeResult, _output, _raise_refusal, _Result, check, mend, merge
from .reader import (_FLAG_AREAS, ANTENNA_DTYPE, BASELINE_DTYPE, SIGNATURE_LEN, AvfFile, AvfWarning, Header, Scan,
                     _axis, _flags_argument, _header_keywords, _listed, _open_regular, _printable, _runs, open)

if _TYPE_CHECKING:
    import xarray

__all__ = ["AvfError", "FormatError", "AvfWarning", "open", "AvfFile", "Header", "Scan", "mend", "merge", "check",
           "MendResult", "MergeResult", "open_dataset", "open_mfdataset", "__version__"]


# ---- As xarray data sets (avf.dataset, which needs xarray) ------------------------------------

def __getattr__(name: str) -> _Any:
    """avf.dataset after a plain ``import avf``: imported on first use, as it imports xarray, which
    takes longer than the rest of the package together."""
    if name == "dataset":
        import importlib
        return importlib.import_module(".dataset", __name__)
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def open_dataset(path: "str | bytes | _os.PathLike", chunks: "dict[str, _Any] | None" = None) -> "xarray.Dataset":
    """avf.dataset.open_dataset: the file as a lazy xarray Dataset (dimensions time, baseline,
    channel; see avf.dataset).

    Parameters
    ----------
    path : str, bytes or os.PathLike
        The file.
    chunks : dict or None
        As avf.dataset.open_dataset takes them: None, {} or {"time": n}.

    Returns
    -------
    xarray.Dataset
        The data set; close it, or use it in a ``with`` statement, to close the file.
    """
    from .dataset import open_dataset as _open_dataset
    return _open_dataset(path, chunks)


def open_mfdataset(paths: "str | bytes | _os.PathLike | _Sequence[str | bytes | _os.PathLike]",
                   chunks: "dict[str, _Any] | None" = None) -> "xarray.Dataset":
    """avf.dataset.open_mfdataset: files of one correlator configuration as one lazy Dataset along
    time, their headers compared first as a merge compares them.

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
    """
    from .dataset import open_mfdataset as _open_mfdataset
    return _open_mfdataset(paths, chunks)

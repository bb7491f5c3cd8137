"""An AVF file, or a night of them, written as one Zarr store or netCDF file.

    python3 -m avf.convert [--chunk N] [--overwrite] IN.avf [IN2.avf ...] OUT.zarr|OUT.nc

One input is opened with avf.open_dataset, several with avf.open_mfdataset (their headers are
compared first, as a merge compares them). The data set is written chunk by chunk, one chunk in
memory at a time: a chunk is a scan, or at most N records of one with --chunk (never more than the
records there are). OUT ending in .zarr is written as a Zarr store, OUT ending in .nc as a
netCDF-4 file by h5netcdf (invalid_netcdf=True, which lets vis stay complex64); vis goes into
either bit for bit. The output is written under a temporary name beside it and put in place when
it is whole. A progress bar runs on the standard error stream when that is a terminal; at the end
one line on the standard output says what was written:

    OUTPUT  : OUT, R recs, B bytes, S sec

An output that exists is replaced only with --overwrite, and only when it is what the converter
writes: a Zarr store (a directory with Zarr's metadata at its top) for .zarr, a regular file for
.nc. An output that is or holds an input is never touched.

Exit status 0 written, 1 not (the reason in one line on the standard error stream, nothing left
behind and an output that was there left as it was); interrupted (SIGINT, SIGTERM), it removes
what it wrote and ends with 130 or 143.
"""

from __future__ import annotations

import argparse
import contextlib
import itertools
import os
import shutil
import signal
import stat
import sys
import threading
import time
from typing import Any, Callable, Sequence

# What marks a directory as a Zarr store: the metadata Zarr writes at a store's top (a group's or
# an array's; zarr.json for the newer format). Only such a directory is ever removed.
_STORE_MARKS = (".zgroup", ".zarray", "zarr.json")


def _tasks_callback(progress: bool, stop: Callable[[], None]):
    """A dask callback that moves a tqdm bar by the tasks done (when progress) and calls stop()
    after each task: stop raises to end the computation there."""
    from dask.callbacks import Callback

    class Tasks(Callback):
        bar = None

        def _start_state(self, dsk, state):
            if progress:
                from tqdm import tqdm
                # Erased at the end, as the programs' progress lines are: the summary line stays.
                self.bar = tqdm(total=len(state["ready"]) + len(state["waiting"]), unit="task", desc="writing",
                                file=sys.stderr, leave=False)

        def _posttask(self, key, result, dsk, state, worker_id):
            if self.bar is not None:
                self.bar.update(1)
            stop()

        def _finish(self, dsk, state, errored):
            if self.bar is not None:
                self.bar.close()

    return Tasks()


class _NetCDFSink:
    """The temporary netCDF file as the HDF5 library sees it (h5py's file-object driver).

    A write that fails (a full disk, a file-size limit) is kept here, not reported to the library:
    HDF5 that has failed a write fails to flush when the file is closed, and a file whose close
    failed is left half freed, so that the next look at it (h5py names it when the error is
    printed, or when it is collected) crashes the interpreter. From the first failure on, writes
    are dropped; the conversion stops after the task that failed (check) and the failure is raised
    once the library has closed the file cleanly."""

    def __init__(self, path):
        self._fd = os.open(path, os.O_RDWR | os.O_CLOEXEC)
        self._pos = 0
        self._size = 0
        self.error: OSError | None = None

    # The calls h5py's driver makes.
    def seek(self, offset, whence=os.SEEK_SET):
        self._pos = offset + (0 if whence == os.SEEK_SET else self._pos if whence == os.SEEK_CUR else self._size)
        return self._pos

    def tell(self):
        return self._pos

    def write(self, data):
        view = memoryview(data).cast("B")
        if self.error is None:
            try:
                done = 0
                while done < len(view):
                    done += os.pwrite(self._fd, view[done:], self._pos + done)
            except OSError as err:
                self.error = err
        self._pos += len(view)
        self._size = max(self._size, self._pos)
        return len(view)

    def readinto(self, buffer):
        n = os.preadv(self._fd, [buffer], self._pos)
        self._pos += n
        return n

    def read(self, size=-1):
        if size < 0:
            size = max(self._size - self._pos, 0)
        data = os.pread(self._fd, size, self._pos)
        self._pos += len(data)
        return data

    def truncate(self, size=None):
        size = self._pos if size is None else size
        if self.error is None:
            try:
                os.ftruncate(self._fd, size)
            except OSError as err:
                self.error = err
        self._size = size
        return size

    def flush(self):
        pass

    def close(self):
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1

    def check(self):
        """Raises the first write's failure, if one failed."""
        if self.error is not None:
            raise self.error


def _output_kind(out):
    if out.endswith(".zarr"):
        return "zarr"
    if out.endswith(".nc"):
        return "nc"
    raise ValueError("%s: the output must end in .zarr or .nc" % out)


def _is_store(path):
    return any(os.path.isfile(os.path.join(path, mark)) and not os.path.islink(os.path.join(path, mark))
               for mark in _STORE_MARKS)


def _refusal(inputs, out, kind, overwrite):
    """Why out may not be written, or None. Paths are compared as the system resolves them, so
    that no spelling of a path, no link, lets the output reach an input."""
    real_out = os.path.realpath(out)
    for p in inputs:
        real = os.path.realpath(os.fsdecode(p))
        if real == real_out:
            return "%s is an input: not overwriting it" % out
        if os.path.commonpath([real, real_out]) == real_out:
            return "%s holds the input %s: not overwriting it" % (out, os.fsdecode(p))
    try:
        st = os.lstat(out)
    except FileNotFoundError:
        return None
    except OSError as err:
        return "cannot look at %s: %s" % (out, err.strerror or err)
    if stat.S_ISLNK(st.st_mode):
        return "%s is a symbolic link: not replacing it" % out
    if kind == "zarr" and not (stat.S_ISDIR(st.st_mode) and _is_store(out)):
        return "%s is not a Zarr store: not replacing it" % out
    if kind == "nc" and stat.S_ISDIR(st.st_mode):
        return "%s is a directory: not replacing it" % out
    if kind == "nc" and not stat.S_ISREG(st.st_mode):
        return "%s is not a regular file: not replacing it" % out
    if not overwrite:
        return "%s exists: give --overwrite to replace it" % out
    return None


def _sibling(out, tag):
    """A name beside out that nothing has: .NAME.PID.TAG, or .NAME.PID.K.TAG."""
    d, name = os.path.split(os.path.abspath(out))
    for k in itertools.count():
        path = os.path.join(d, ".%s.%d%s.%s" % (name, os.getpid(), ".%d" % k if k else "", tag))
        if not os.path.lexists(path):
            return path


def _temporary(out, kind):
    """The temporary output, created here (exclusively: nothing that is there is written over).
    A store's folder is made with the folders above it that are missing, as Zarr makes them."""
    if kind == "zarr":
        os.makedirs(os.path.dirname(os.path.abspath(out)), exist_ok=True)
    while True:
        tmp = _sibling(out, "part")
        try:
            if kind == "zarr":
                os.mkdir(tmp)
            else:
                os.close(os.open(tmp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666))
            return tmp
        except FileExistsError:
            continue


def _remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.remove(path)


@contextlib.contextmanager
def _signals_held():
    """SIGINT and SIGTERM wait while the whole output is put in place: stopped halfway, the old
    store would be neither in place nor gone. One that came meanwhile is dropped: the output it
    would have saved the user from is written by then."""
    if threading.current_thread() is not threading.main_thread():
        yield
        return
    held = {}
    try:
        for s in (signal.SIGINT, signal.SIGTERM):
            held[s] = signal.signal(s, lambda signum, frame: None)
        yield
    finally:
        for s, handler in held.items():
            signal.signal(s, signal.SIG_DFL if handler is None else handler)


def _put_in_place(tmp, out, kind):
    """Moves the whole temporary output to out. A store that is there is moved aside first and
    removed only once the new one is in its place; should the move fail, it goes back."""
    with _signals_held():
        if kind == "zarr" and os.path.isdir(out) and not os.path.islink(out):
            aside = _sibling(out, "old")
            os.rename(out, aside)
            try:
                os.rename(tmp, out)
            except BaseException:
                os.rename(aside, out)
                raise
            shutil.rmtree(aside, ignore_errors=True)
        else:
            os.replace(tmp, out)


def _compute(job, progress, stop=lambda: None):
    import dask

    if job is None:
        return
    # One task at a time: a chunk is read, written and let go before the next is read.
    with dask.config.set(scheduler="synchronous"), _tasks_callback(progress, stop):
        job.compute()


def _write_zarr(ds, tmp, progress):
    # Zarr's chunks are of one size: the longest chunk along time, which is a whole scan or n
    # records (of --chunk) when the scans are longer. The scans' chunks that straddle two of them
    # are written one after the other (one task at a time), so none overwrites another's part.
    along = max(ds.vis.chunks[0]) if ds.sizes["time"] else 1
    for v in ds.variables.values():
        if v.dims[:1] == ("time",) and v.chunks is not None:
            v.encoding["chunks"] = (along,) + tuple(v.shape[1:])
    _compute(ds.to_zarr(tmp, mode="w", compute=False, consolidated=True, safe_chunks=False), progress)


def _write_netcdf(ds, tmp, progress):
    # What Dataset.to_netcdf(tmp, engine="h5netcdf", invalid_netcdf=True) does, with the file
    # opened through _NetCDFSink so that no failed write reaches the HDF5 library.
    import h5netcdf
    from xarray.backends import H5NetCDFStore
    from xarray.backends.api import _validate_attrs, _validate_dataset_names, dump_to_store
    from xarray.backends.common import ArrayWriter

    _validate_dataset_names(ds)
    _validate_attrs(ds, invalid_netcdf=True)
    sink = _NetCDFSink(tmp)
    try:
        nc = h5netcdf.File(sink, "w", invalid_netcdf=True, decode_vlen_strings=True)
        try:
            writer = ArrayWriter()
            dump_to_store(ds, H5NetCDFStore(nc, mode="w"), writer, unlimited_dims=ds.encoding.get("unlimited_dims"))
            _compute(writer.sync(compute=False), progress, sink.check)
        finally:
            nc.close()
    finally:
        sink.close()
    sink.check()


def convert(inputs: str | bytes | os.PathLike | Sequence[str | bytes | os.PathLike], out: str,
            chunk: int | None = None, progress: bool = True, overwrite: bool = False) -> int:
    """Writes the AVF files `inputs` (one path or a list) as one data set into out (.zarr or .nc),
    a chunk at a time.

    Parameters
    ----------
    inputs : path or list of paths
        One file (avf.open_dataset) or several of one configuration (avf.open_mfdataset).
    out : str
        The output: a Zarr store (.zarr) or a netCDF-4 file (.nc), written under a temporary name
        beside it and put in place when it is whole.
    chunk : int or None
        At most this many records a chunk (and never more than the longest scan's); None: a chunk
        a scan.
    progress : bool
        Show a progress bar on the standard error stream.
    overwrite : bool
        Replace an output that is there: a Zarr store for .zarr, a regular file for .nc.

    Returns
    -------
    int
        The data records written.

    Raises
    ------
    ValueError
        An output that is not .zarr or .nc, that is or holds an input, that is there (without
        overwrite) or that is not what the converter would replace; nothing is touched.
    OSError, FormatError
        As avf.open_dataset and avf.open_mfdataset raise, or a write that failed; nothing is left
        behind and an output that was there is as it was.
    """
    import avf

    kind = _output_kind(out)
    inputs = [inputs] if isinstance(inputs, (str, bytes, os.PathLike)) else list(inputs)
    why = _refusal(inputs, out, kind, overwrite)
    if why:
        raise ValueError(why)
    chunks = {} if chunk is None else {"time": chunk}
    ds = avf.open_dataset(inputs[0], chunks) if len(inputs) == 1 else avf.open_mfdataset(inputs, chunks)
    tmp = None
    try:
        with ds:
            for v in ds.variables.values():
                v.encoding.pop("preferred_chunks", None)
            records = ds.sizes["time"]
            tmp = _temporary(out, kind)
            (_write_zarr if kind == "zarr" else _write_netcdf)(ds, tmp, progress)
        _put_in_place(tmp, out, kind)
    except BaseException:
        if tmp is not None:
            _remove(tmp)
        raise
    return records


def _size(path):
    """The bytes of a file, or of every file in a directory."""
    files = [path] if not os.path.isdir(path) else [os.path.join(d, f) for d, _, names in os.walk(path) for f in names]
    total = 0
    for f in files:
        with contextlib.suppress(OSError):  # the output is written: a count short of a file is no failure
            total += os.lstat(f).st_size
    return total


def _one_line(err: Any) -> str:
    return " ".join(str(err).split("\n")).strip()


def main(argv: Sequence[str] | None = None) -> int:
    """python3 -m avf.convert.

    Parameters
    ----------
    argv : list of str or None
        The arguments; None: the command line's.

    Returns
    -------
    int
        The exit status: 0 written, 1 not, 130 or 143 interrupted.
    """
    parser = argparse.ArgumentParser(prog="python3 -m avf.convert",
                                     description="Writes AVF files as one Zarr store or netCDF file.")
    parser.add_argument("files", nargs="+", metavar="IN.avf ... OUT", help="the inputs, then the output")
    parser.add_argument("--chunk", type=int, metavar="N", help="at most N records a chunk (default: a scan)")
    parser.add_argument("--overwrite", action="store_true",
                        help="replace an output that is there (a Zarr store, or a .nc file)")
    try:
        args = parser.parse_args(argv)
    except SystemExit as e:
        return 1 if e.code else 0
    if len(args.files) < 2:
        print("avf.convert: give one or more inputs and the output", file=sys.stderr)
        return 1
    if args.chunk is not None and args.chunk < 1:
        print("avf.convert: --chunk must be 1 or more", file=sys.stderr)
        return 1
    *inputs, out = args.files

    def terminated(signum, frame):
        raise SystemExit(128 + signum)  # unwinds through convert, which removes its temporary output

    signal.signal(signal.SIGTERM, terminated)
    # A write past a file-size limit must fail with EFBIG and be reported, not end the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    start = time.monotonic()
    try:
        records = convert(inputs, out, args.chunk, progress=sys.stderr.isatty(), overwrite=args.overwrite)
    except (OSError, ValueError, TypeError) as err:
        print("avf.convert: %s" % _one_line(err), file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("avf.convert: interrupted, nothing written", file=sys.stderr)
        return 130
    seconds = time.monotonic() - start
    print("OUTPUT  : %s, %d recs, %d bytes, %.1f sec" % (out, records, _size(out), seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())

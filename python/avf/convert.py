"""An AVF file, or a night of them, written as one Zarr store or netCDF file.

    python3 -m avf.convert [--chunk N] [--overwrite] [--threads N | --scheduler ADDRESS]
                           [--compressor lz4|none] IN.avf [IN2.avf ...] OUT.zarr|OUT.nc

One input is opened with avf.open_dataset, several with avf.open_mfdataset (their headers are
compared first, as a merge compares them). A Zarr store's chunks along time are of one length: a
scan (the longest), or N records with --chunk (never more than the records there are). Each is
read and written by a task of its own, side by side on N threads (--threads; default one a core)
or, with --scheduler, on the workers of a dask.distributed cluster, which must see the inputs and
the output at the same paths; the store is the same, byte for byte, whichever writes it. Memory
holds a few chunks a thread. The arrays along time are compressed with LZ4 in Blosc (fast, and
lossless for every value), or not at all with --compressor none. OUT ending in .nc is written as a
netCDF-4 file by h5netcdf (invalid_netcdf=True, which lets vis stay complex64), a chunk at a time
(a scan, or N records); vis goes into either bit for bit. The output is written under a temporary
name beside it and put in place when it is whole. A progress bar runs on the standard error stream
when that is a terminal; at the end one line on the standard output says what was written:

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
import errno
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
    elif not os.path.isdir(os.path.dirname(os.path.abspath(out))):
        # Said of the output asked for, not of the temporary name beside it.
        raise FileNotFoundError(errno.ENOENT, "no such folder", out)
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


def _compute(job, progress, stop=lambda: None, workers=0):
    """Runs the dask job in this thread, one task at a time (workers 0: a chunk read, written and
    let go before the next is read), on a pool of `workers` threads, or on the cluster of the
    client that is current (workers None)."""
    import dask

    if job is None:
        return
    if workers is None:
        _compute_on_cluster(job, progress)
        return
    scheduler = {"scheduler": "synchronous"} if workers == 0 else {"scheduler": "threads", "num_workers": workers}
    with dask.config.set(**scheduler), _tasks_callback(progress, stop):
        job.compute()


def _compute_on_cluster(job, progress):
    """Runs the job on the cluster: its workers read the inputs and write the chunks themselves,
    at the same paths; a bar (on a terminal) follows the tasks."""
    from distributed import futures_of, wait

    future = job.persist()
    if progress:
        from distributed.diagnostics.progressbar import progress as bar
        bar(future)
    wait(future)
    for f in futures_of(future):
        if f.status == "error":
            f.result()  # raises what the task raised


@contextlib.contextmanager
def _client(address):
    """A client of the scheduler at address, current while the block runs."""
    from distributed import Client

    try:
        client = Client(address, timeout="10s", set_as_default=True)
    except Exception as err:  # noqa: BLE001 (an address it cannot parse or reach, in any of its ways)
        raise OSError("cannot reach the scheduler %s: %s" % (address, _one_line(err) or type(err).__name__)) from None
    try:
        yield client
    finally:
        client.close()


def _write_zarr(ds, tmp, progress, workers=1, compressor="lz4"):
    # Zarr's chunks are of one size along time: the longest chunk of the data set, a whole scan or n
    # records (of --chunk) when the scans are longer. The data set's chunks follow the scans;
    # rechunked to Zarr's, every task reads the records of one Zarr chunk and writes that chunk
    # alone, so that tasks run side by side (threads, or a cluster's workers) and none overwrites
    # another's part.
    along = max(ds.vis.chunks[0]) if ds.sizes["time"] else 1
    if ds.sizes["time"]:
        ds = ds.chunk({"time": along})
    for v in ds.variables.values():
        if v.dims[:1] == ("time",) and v.chunks is not None:
            v.encoding["chunks"] = (along,) + tuple(v.shape[1:])
            v.encoding["compressor"] = _compressor(compressor)
    _name_coordinates(ds)
    # The chunks are written on a pool's threads even one at a time: Blosc takes threads of its
    # own on the main thread alone, and cuts a chunk into blocks of another size there, so that a
    # store written on it would differ, byte for byte, from one a pool or a cluster writes.
    _compute(ds.to_zarr(tmp, mode="w", compute=False, consolidated=True), progress, workers=workers)


COMPRESSORS = ("lz4", "none")


def _compressor(name):
    """The codec of the arrays along time. lz4: LZ4 in Blosc at its fastest level, the bytes of
    each value shuffled together (a fifth smaller on visibilities of noise and sky). none: the
    values as they are, at the speed of the disk. Both keep every value of every type, bit for
    bit."""
    from numcodecs import Blosc

    if name == "none":
        return None
    return Blosc(cname="lz4", clevel=1, shuffle=Blosc.SHUFFLE)


def _name_coordinates(ds):
    """Names each variable's coordinates in one order (sorted): the writer takes them from a set,
    whose order changes from one process to the next, and so would the stores' bytes."""
    extra = [c for c in ds.coords if c not in ds.dims]
    for name, v in ds.data_vars.items():
        if "coordinates" not in v.encoding and "coordinates" not in v.attrs:
            names = sorted(str(c) for c in extra if set(ds[c].dims) <= set(v.dims))
            if names:
                v.encoding["coordinates"] = " ".join(names)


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
            chunk: int | None = None, progress: bool = True, overwrite: bool = False,
            scheduler: str | None = None, threads: int | None = None, compressor: str = "lz4") -> int:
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
    scheduler : str or None
        The address of a dask.distributed scheduler: its workers write the Zarr store's chunks,
        reading the inputs and writing the output at the same paths as here. None: this process
        writes them, on `threads` threads.
    threads : int or None
        The threads that write a Zarr store's chunks side by side (None: one a core). A netCDF
        file is written one chunk at a time.
    compressor : str
        Of a Zarr store: "lz4" (Blosc's LZ4, fast and lossless) or "none".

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
    if compressor not in COMPRESSORS:
        raise ValueError("compressor must be one of %s, not %r" % (", ".join(COMPRESSORS), compressor))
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
            if kind == "nc":
                _write_netcdf(ds, tmp, progress)
            elif scheduler is None:
                _write_zarr(ds, tmp, progress, threads or os.cpu_count() or 1, compressor)
            else:
                with _client(scheduler):
                    _write_zarr(ds, tmp, progress, None, compressor)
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
    parser.add_argument("--scheduler", metavar="ADDRESS",
                        help="a dask scheduler whose workers write the Zarr store (default: this process)")
    parser.add_argument("--threads", type=int, metavar="N",
                        help="threads writing a Zarr store's chunks side by side (default: one a core)")
    parser.add_argument("--compressor", choices=COMPRESSORS, default="lz4",
                        help="of a Zarr store: lz4 (Blosc's LZ4, the default) or none")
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
    if args.threads is not None and args.threads < 1:
        print("avf.convert: --threads must be 1 or more", file=sys.stderr)
        return 1
    if args.scheduler is not None and not args.files[-1].endswith(".zarr"):
        print("avf.convert: --scheduler writes Zarr stores only (a netCDF file is written here)", file=sys.stderr)
        return 1
    *inputs, out = args.files

    def terminated(signum, frame):
        raise SystemExit(128 + signum)  # unwinds through convert, which removes its temporary output

    signal.signal(signal.SIGTERM, terminated)
    # A write past a file-size limit must fail with EFBIG and be reported, not end the process.
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    start = time.monotonic()
    try:
        records = convert(inputs, out, args.chunk, progress=sys.stderr.isatty(), overwrite=args.overwrite,
                          scheduler=args.scheduler, threads=args.threads, compressor=args.compressor)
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

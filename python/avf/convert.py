"""An AVF file, or a night of them, written as one Zarr store or netCDF file.

    python3 -m avf.convert [--chunk N] IN.avf [IN2.avf ...] OUT.zarr|OUT.nc

One input is opened with avf.open_dataset, several with avf.open_mfdataset (their headers are
compared first, as a merge compares them). The data set is written chunk by chunk, one chunk in
memory at a time, with a progress bar on the standard error stream: a chunk is a scan, or at most
N records of one with --chunk. OUT ending in .zarr is written as a Zarr store (replacing one that
is there), OUT ending in .nc as a netCDF-4 file by h5netcdf (invalid_netcdf=True, which lets
vis stay complex64); vis goes into either bit for bit. The output is written under a temporary
name beside it and renamed when it is whole.

Exit status 0 written, 1 not (the reason on the standard error stream, nothing left behind);
interrupted (SIGINT, SIGTERM), it removes what it wrote and ends with 130 or 143.
"""

from __future__ import annotations

import argparse
import os
import shutil
import signal
import sys
from typing import Sequence


def _progress_callback(total):
    """A dask callback that moves a tqdm bar by the tasks done."""
    from dask.callbacks import Callback
    from tqdm import tqdm

    class Bar(Callback):
        def _start_state(self, dsk, state):
            self.bar = tqdm(total=len(state["ready"]) + len(state["waiting"]), unit="task", desc="writing",
                            file=sys.stderr)

        def _posttask(self, key, result, dsk, state, worker_id):
            self.bar.update(1)

        def _finish(self, dsk, state, errored):
            self.bar.close()

    return Bar()


def _output_kind(out):
    if out.endswith(".zarr"):
        return "zarr"
    if out.endswith(".nc"):
        return "nc"
    raise ValueError("%s: the output must end in .zarr or .nc" % out)


def _temporary(out):
    d, name = os.path.split(os.path.abspath(out))
    return os.path.join(d, ".%s.%d.part" % (name, os.getpid()))


def _remove(path):
    if os.path.isdir(path) and not os.path.islink(path):
        shutil.rmtree(path, ignore_errors=True)
    elif os.path.lexists(path):
        os.remove(path)


def convert(inputs: str | bytes | os.PathLike | Sequence[str | bytes | os.PathLike], out: str,
            chunk: int | None = None, progress: bool = True) -> None:
    """Writes the AVF files `inputs` (one path or a list) as one data set into out (.zarr or .nc),
    a chunk at a time.

    Parameters
    ----------
    inputs : path or list of paths
        One file (avf.open_dataset) or several of one configuration (avf.open_mfdataset).
    out : str
        The output: a Zarr store (.zarr) or a netCDF-4 file (.nc), written under a temporary name
        beside it and renamed when it is whole.
    chunk : int or None
        At most this many records a chunk; None: a chunk a scan.
    progress : bool
        Show a progress bar on the standard error stream.

    Raises
    ------
    ValueError
        An output that is not .zarr or .nc, or that is an input.
    OSError, FormatError
        As avf.open_dataset and avf.open_mfdataset raise; nothing is left behind.
    """
    import dask

    import avf

    kind = _output_kind(out)
    inputs = [inputs] if isinstance(inputs, (str, bytes, os.PathLike)) else list(inputs)
    for p in inputs:
        if os.path.exists(out) and os.path.exists(p) and os.path.samefile(p, out):
            raise ValueError("%s is an input: not overwriting it" % out)
    chunks = {} if chunk is None else {"time": chunk}
    ds = avf.open_dataset(inputs[0], chunks) if len(inputs) == 1 else avf.open_mfdataset(inputs, chunks)
    tmp = _temporary(out)
    try:
        with ds:
            for v in ds.variables.values():
                v.encoding.pop("preferred_chunks", None)
            if kind == "zarr":
                # Zarr's chunks are of one size: n records, or the longest scan's records. The
                # scans' chunks that straddle two of them are written one after the other (one
                # task at a time, below), so none overwrites another's part.
                along = chunk or (max(ds.vis.chunks[0]) if ds.sizes["time"] else 1)
                for v in ds.variables.values():
                    if v.dims[:1] == ("time",) and v.chunks is not None:
                        v.encoding["chunks"] = (along,) + tuple(v.shape[1:])
                job = ds.to_zarr(tmp, mode="w", compute=False, consolidated=True, safe_chunks=False)
            else:
                job = ds.to_netcdf(tmp, engine="h5netcdf", invalid_netcdf=True, compute=False)
            # One task at a time: a chunk is read, written and let go before the next is read.
            with dask.config.set(scheduler="synchronous"):
                if progress:
                    with _progress_callback(None):
                        job.compute()
                else:
                    job.compute()
        if kind == "zarr" and os.path.isdir(out) and not os.path.islink(out):
            shutil.rmtree(out)
        os.replace(tmp, out)
    except BaseException:
        _remove(tmp)
        raise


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
    try:
        convert(inputs, out, args.chunk)
    except (OSError, ValueError, TypeError) as err:
        print("avf.convert: %s" % err, file=sys.stderr)
        return 1
    except KeyboardInterrupt:
        print("avf.convert: interrupted, nothing written", file=sys.stderr)
        return 130
    return 0


if __name__ == "__main__":
    sys.exit(main())

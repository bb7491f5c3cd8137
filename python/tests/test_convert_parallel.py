"""A Zarr store written side by side: on threads of this process, one at a time, or on the workers
of a cluster, the store is the same byte for byte, each Zarr chunk written by one task; it reads
back as the data set; --chunk cuts it the same way everywhere; the codec keeps every value."""

import hashlib
import os
import subprocess
import sys

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
distributed = pytest.importorskip("distributed")
zarr = pytest.importorskip("zarr")

import avf  # noqa: E402
from avf import convert  # noqa: E402
from support import bits, gen, needs_programs  # noqa: E402

pytestmark = needs_programs


def listing(top):
    """Every file under top by its path in it, with its bytes' digest."""
    out = {}
    for d, _, files in os.walk(top):
        for f in files:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, top)] = hashlib.sha256(fh.read()).hexdigest()
    return out


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    """Two files of scans of unequal length (chunks of the store straddle scans), one in each byte
    order, one with its records' data in the sky model when avfgen has it."""
    d = tmp_path_factory.mktemp("parallel")
    return [gen(d / ("n%d.avf" % i), "-n", 3, "-r", "5,2,7", "-a", 3, "-c", 16, "-j", 60000 + i, "-S", i + 3,
                "-B", i) for i in range(2)]


@pytest.fixture(scope="module")
def scheduler():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        yield c.scheduler_address


def write(night, out, **kwargs):
    convert.convert(night, str(out), progress=False, **kwargs)
    return listing(out)


@pytest.mark.parametrize("chunk", [None, 3, 1000])
def test_threads_one_at_a_time_and_a_cluster_write_the_same_store(tmp_path, night, scheduler, chunk):
    one = write(night, tmp_path / "one.zarr", chunk=chunk, threads=1)
    assert write(night, tmp_path / "two.zarr", chunk=chunk, threads=2) == one
    assert write(night, tmp_path / "cluster.zarr", chunk=chunk, scheduler=scheduler) == one
    # Each chunk along time is written by one task: the store holds every record.
    with xr.open_zarr(tmp_path / "cluster.zarr") as z, avf.open_mfdataset(night) as ds:
        assert z.vis.encoding["chunks"][0] == (7 if chunk in (None, 1000) else 3)
        for name in ("vis", "flag_data", "weight", "mjd", "scan", "record"):
            assert bits(z[name].values) == bits(ds[name].values), name


def test_a_process_of_its_own_writes_the_store_of_another(tmp_path, night, scheduler):
    """The names of each variable's coordinates come in one order, whatever the process's hashing."""
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    outs = []
    for i, seed in enumerate(["1", "2"]):
        out = tmp_path / ("p%d.zarr" % i)
        args = [*night, str(out)] + (["--scheduler", scheduler] if i else [])
        p = subprocess.run([sys.executable, "-m", "avf.convert", *args], capture_output=True, text=True,
                           env=dict(env, PYTHONHASHSEED=seed), timeout=300)
        assert p.returncode == 0, p.stderr
        outs.append(listing(out))
    assert outs[0] == outs[1]


@pytest.mark.parametrize("compressor", ["lz4", "none"])
def test_the_codec_keeps_every_value(tmp_path, night, compressor):
    out = tmp_path / "c.zarr"
    convert.convert(night, str(out), progress=False, compressor=compressor)
    z = zarr.open(str(out), "r")
    assert (z["vis"].compressor is None) == (compressor == "none")
    with avf.open_mfdataset(night) as ds:
        got = z["vis"][:]
        assert bits(got) == bits(ds.vis.values)  # NaNs and infinities of the random bits included


@pytest.mark.parametrize("args, says", [
    (["--scheduler", "nonsense"], "cannot reach the scheduler nonsense"),
    (["--scheduler", "tcp://127.0.0.1:9"], "cannot reach the scheduler"),
    (["--threads", "0"], "--threads must be 1 or more"),
    (["--compressor", "zip"], "invalid choice"),
])
def test_a_bad_cluster_thread_count_or_codec_is_one_line(tmp_path, night, args, says):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    out = tmp_path / "x.zarr"
    p = subprocess.run([sys.executable, "-m", "avf.convert", *args, *night, str(out)], capture_output=True,
                       text=True, env=env, timeout=120)
    assert p.returncode == 1
    assert says in p.stderr and "Traceback" not in p.stderr
    assert not os.path.exists(out) and sorted(os.listdir(tmp_path)) == []


def test_a_netcdf_file_is_not_written_on_a_cluster(tmp_path, night, scheduler):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    p = subprocess.run([sys.executable, "-m", "avf.convert", "--scheduler", scheduler, *night,
                        str(tmp_path / "x.nc")], capture_output=True, text=True, env=env, timeout=120)
    assert (p.returncode, p.stderr.count("\n")) == (1, 1) and "Zarr stores only" in p.stderr
    assert os.listdir(tmp_path) == []

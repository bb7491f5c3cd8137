"""The data sets on dask.distributed, exported to Zarr and netCDF, and the survey of a folder: a
computation on a local cluster of two worker processes gives numpy's result, the exports keep vis
bit for bit, and the survey finds the intact, damaged and unreadable files and ends with the worst
status, on a local cluster of its own or on a scheduler it is pointed at."""

import json
import os
import signal
import subprocess
import sys
import time

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
distributed = pytest.importorskip("distributed")
pytest.importorskip("zarr")
pytest.importorskip("h5netcdf")

import avf  # noqa: E402
from avf import convert, survey  # noqa: E402
from support import bits, gen, needs_programs  # noqa: E402

pytestmark = needs_programs


@pytest.fixture(scope="module")
def client():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        with distributed.Client(c) as cl:
            yield cl


@pytest.fixture(scope="module")
def night(tmp_path_factory):
    d = tmp_path_factory.mktemp("night")
    return [gen(d / ("n%d.avf" % i), "-n", 2, "-r", "4,3", "-a", 3, "-c", 16, "-j", 60000 + i, "-S", i + 7,
                "-B", i) for i in range(2)]


def test_a_computation_on_two_worker_processes_gives_numpy_s_result(client, night):
    assert len(client.scheduler_info()["workers"]) == 2
    with avf.open_mfdataset(night, chunks={"time": 3}) as ds:
        # The generated data are random bits: the mean of the finite amplitudes, in float64.
        amp = abs(ds.vis).astype(np.float64)
        got = client.compute(amp.where(np.isfinite(amp)).mean(dim=("time", "channel"))).result()
    parts = []
    for p in night:
        with avf.open(p) as f:
            parts += [f.read(s)["data"] for s in f.scans]
    amp = np.abs(np.concatenate(parts)).astype(np.float64)
    amp[~np.isfinite(amp)] = np.nan
    assert got.dims == ("baseline",)
    assert np.allclose(got.values, np.nanmean(amp, axis=(0, 2)), rtol=1e-12, atol=0)


@pytest.mark.parametrize("out", ["night.zarr", "night.nc"])
def test_an_export_keeps_vis_bit_for_bit(tmp_path, night, out):
    target = str(tmp_path / out)
    convert.convert([str(p) for p in night], target, chunk=2, progress=False)
    engine = "zarr" if out.endswith(".zarr") else "h5netcdf"
    with avf.open_mfdataset(night) as ds, xr.open_dataset(target, engine=engine) as back:
        for name in ("vis", "flag_data", "flag_antenna", "weight", "time", "mjd", "record", "rf", "net_sign"):
            assert back[name].dtype == ds[name].dtype and bits(back[name].values) == bits(ds[name].values), name
        assert back.source.values.tolist() == ds.source.values.tolist()
        assert back.attrs["version_text"] == ds.attrs["version_text"]
    assert sorted(os.listdir(tmp_path)) == [out]  # nothing but the output is left


def test_to_netcdf_and_to_zarr_round_trip_a_file(tmp_path, night):
    with avf.open_dataset(night[1]) as ds:
        ds.to_netcdf(tmp_path / "f.nc", engine="h5netcdf", invalid_netcdf=True)
        ds.to_zarr(tmp_path / "f.zarr")
        for back in (xr.open_dataset(tmp_path / "f.nc", engine="h5netcdf"), xr.open_zarr(tmp_path / "f.zarr")):
            with back:
                assert bits(back.vis.values) == bits(ds.vis.values)


def test_the_convert_command_refuses_what_it_cannot_write(tmp_path, night):
    run = [sys.executable, "-m", "avf.convert"]
    env = dict(os.environ)
    for args, says in [([str(night[0]), str(tmp_path / "x.txt")], "must end in .zarr or .nc"),
                       ([str(tmp_path / "missing.avf"), str(tmp_path / "x.nc")], "No such file"),
                       ([str(night[0])], "give one or more inputs")]:
        p = subprocess.run(run + args, capture_output=True, text=True, env=env)
        assert p.returncode == 1 and says in p.stderr, (args, p.stderr)
    assert not any(n.startswith("x") or n.startswith(".x") for n in os.listdir(tmp_path))
    p = subprocess.run(run + [str(night[0]), str(tmp_path / "one.nc")], capture_output=True, text=True, env=env)
    assert p.returncode == 0, p.stderr
    with xr.open_dataset(tmp_path / "one.nc", engine="h5netcdf") as back, avf.open_dataset(night[0]) as ds:
        assert bits(back.vis.values) == bits(ds.vis.values)


def test_a_terminated_convert_leaves_nothing(tmp_path):
    src = gen(tmp_path / "long.avf", "-n", 1, "-r", 600, "-a", 4, "-c", 64)
    p = subprocess.Popen([sys.executable, "-m", "avf.convert", "--chunk", "1", str(src), str(tmp_path / "x.zarr")],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 60
    while not any(n.endswith(".part") for n in os.listdir(tmp_path)) and p.poll() is None:
        assert time.monotonic() < deadline
        time.sleep(0.02)
    p.send_signal(signal.SIGTERM)
    assert p.wait(60) == 128 + signal.SIGTERM, p.stderr.read()
    assert os.listdir(tmp_path) == ["long.avf"]


@pytest.fixture(scope="module")
def folder(tmp_path_factory):
    d = tmp_path_factory.mktemp("survey")
    gen(d / "good.avf", "-n", 2, "-r", 2, "-a", 2, "-c", 4)
    (d / "sub").mkdir()
    gen(d / "sub" / "damaged.avf", "-n", 2, "-r", 3, "-a", 2, "-c", 4, "-I", "1:1")
    (d / "junk.avf").write_bytes(b"not an AVF file at all\n" * 40)
    (d / "notes.txt").write_text("not looked at")
    return d


def test_the_survey_finds_intact_damaged_and_unreadable_files(client, folder, tmp_path):
    lines = tmp_path / "out.jsonl"
    p = subprocess.run([sys.executable, "-m", "avf.survey", str(folder), "--scheduler", client.scheduler.address,
                        "--json-lines", str(lines)], capture_output=True, text=True)
    assert p.returncode == 1, p.stderr
    rows = {line.split()[0]: line.split()[1] for line in p.stdout.splitlines()[1:-1]}
    assert rows == {"good.avf": "intact", "junk.avf": "unreadable", os.path.join("sub", "damaged.avf"): "damaged"}
    assert p.stdout.splitlines()[-1] == "3 files: 1 intact, 1 damaged, 1 unreadable"
    reports = [json.loads(line) for line in lines.read_text().splitlines()]
    assert [r["status"] for r in reports] == [0, 1, 2]
    assert reports[2] == avf.check(str(folder / "sub" / "damaged.avf"))


def test_the_survey_does_not_open_what_is_no_regular_file(client, folder, tmp_path):
    """A FIFO would hold the worker that opened it until something wrote to it."""
    os.mkfifo(tmp_path / "pipe.avf")
    os.symlink(folder / "good.avf", tmp_path / "link.avf")
    lines = tmp_path / "out.jsonl"
    p = subprocess.run([sys.executable, "-m", "avf.survey", str(tmp_path), "--scheduler", client.scheduler.address,
                        "--json-lines", str(lines)], capture_output=True, text=True, timeout=120)
    assert p.returncode == 1, p.stderr
    rows = {line.split()[0]: line.split()[1] for line in p.stdout.splitlines()[1:-1]}
    assert rows == {"link.avf": "intact", "pipe.avf": "unreadable"}
    assert json.loads(lines.read_text().splitlines()[1])["reason"] == "not a regular file"


def test_the_survey_on_its_own_local_cluster_and_its_statuses(folder, tmp_path):
    p = subprocess.run([sys.executable, "-m", "avf.survey", str(folder / "sub"), "--workers", "1"],
                       capture_output=True, text=True)
    assert p.returncode == 2 and p.stdout.splitlines()[-1] == "1 files: 0 intact, 1 damaged, 0 unreadable", p.stderr
    assert "checking" in p.stderr  # the progress bar
    assert survey.worst([0, 2, 0]) == 2 and survey.worst([2, 1]) == 1 and survey.worst([]) == 0
    for args in ([str(tmp_path / "missing")], [str(folder), "--bogus"], [str(folder), "--workers", "0"],
                 [str(folder), "--scheduler", "tcp://127.0.0.1:9"]):
        p = subprocess.run([sys.executable, "-m", "avf.survey", *args], capture_output=True, text=True)
        assert p.returncode == 1 and p.stdout == "", (args, p.stdout)


README = os.path.join(os.path.dirname(__file__), "..", "..", "README.md")


def test_the_readme_local_cluster_example_runs_as_a_script(tmp_path):
    # The block that starts with "import glob", as a user saves it.
    text = open(README).read()
    start = text.index("```\nimport glob\n") + 4
    script = text[start:text.index("```", start)]
    assert 'if __name__ == "__main__":' in script and "import avf\n" in script
    (tmp_path / "night").mkdir()
    for i in range(2):
        gen(tmp_path / "night" / ("n%d.avf" % i), "-n", 2, "-r", 5, "-a", 2, "-c", 4)
    (tmp_path / "night.py").write_text(script)
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    r = subprocess.run([sys.executable, "night.py"], cwd=tmp_path, env=env, capture_output=True, text=True,
                       timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("[") and len(r.stdout.strip("[]\n").split()) == 10  # one value a baseline


def test_import_avf_reaches_avf_dataset_without_importing_xarray_first():
    code = ("import sys, avf; assert 'xarray' not in sys.modules; "
            "assert avf.dataset.open_dataset is not None and 'xarray' in sys.modules")
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    subprocess.run([sys.executable, "-c", code], env=env, check=True, timeout=120)

"""What python3 -m avf.convert may write over, how it fails and what it says.

It never removes or replaces what it did not write: an output that is or holds an input, a
folder that is no Zarr store, a file where a store is asked for (or the other way round), a link,
and without --overwrite anything that is there; each refusal is one line, status 1, and every
byte in the folder as it was. A write that fails (a file-size limit here, as a full disk does)
ends with status 1 and one line for both kinds, leaving nothing new and an output it was to
replace as it was. A --chunk larger than the file is bounded by the records there are. The
progress bar is for a terminal only; the run ends with one summary line."""

import os
import re
import resource
import stat
import subprocess
import sys

import pytest

xr = pytest.importorskip("xarray")
zarr = pytest.importorskip("zarr")
pytest.importorskip("h5netcdf")

import avf  # noqa: E402
from avf import convert  # noqa: E402
from support import bits, gen, needs_programs  # noqa: E402

pytestmark = needs_programs

ENGINE = {"zarr": "zarr", "nc": "h5netcdf"}


def run(*args, limit=None, **kwargs):
    """python3 -m avf.convert in a process of its own; limit: its file-size limit in bytes."""
    preexec = None
    if limit is not None:
        def preexec():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    streams = {"stdout": subprocess.PIPE, "stderr": subprocess.PIPE, **kwargs}
    return subprocess.run([sys.executable, "-m", "avf.convert", *map(str, args)], text=True, env=env,
                          preexec_fn=preexec, timeout=300, **streams)


def snapshot(folder):
    """Every name under folder, what it is and, for a file, its bytes (links not followed)."""
    seen = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(root, name)
            st = os.lstat(path)
            what = stat.S_IFMT(st.st_mode)
            if stat.S_ISREG(st.st_mode):
                what = (what, open(path, "rb").read())
            elif stat.S_ISLNK(st.st_mode):
                what = (what, os.readlink(path))
            seen[os.path.relpath(path, folder)] = what
    return seen


def same_data(a, b):
    """Two written data sets hold the same variables, bit for bit, and the same attributes."""
    assert sorted(a.variables) == sorted(b.variables)
    for name in a.variables:
        assert a[name].dtype == b[name].dtype and a[name].shape == b[name].shape, name
        if a[name].dtype.kind in "OUS":
            assert a[name].values.tolist() == b[name].values.tolist(), name
        else:
            assert bits(a[name].values) == bits(b[name].values), name
    assert a.attrs == b.attrs


@pytest.fixture(scope="module")
def src(tmp_path_factory):
    """A file of three scans of 5, 9 and 2 records, about 0.7 MB."""
    return gen(tmp_path_factory.mktemp("src") / "mid.avf", "-n", 3, "-r", "5,9,2", "-a", 4, "-c", 64)


@pytest.fixture
def store(tmp_path, src):
    """A folder holding an input and a Zarr store the converter wrote."""
    (tmp_path / "a.avf").write_bytes(src.read_bytes())
    convert.convert(str(tmp_path / "a.avf"), str(tmp_path / "old.zarr"), progress=False)
    return tmp_path


def make_dir(p):
    p.mkdir()
    (p / "keep.txt").write_text("mine")


def make_dir_holding_input(p):
    p.mkdir()
    os.link(p.parent / "a.avf", p / "a.avf")
    (p / "keep.txt").write_text("mine")


def make_store_holding_input(p):
    make_dir_holding_input(p)
    (p / ".zgroup").write_text('{"zarr_format": 2}')


def make_input(p):
    os.link(p.parent / "a.avf", p)  # an AVF file whose name is the output's


def make_file(p):
    p.write_bytes(b"not ours")


def make_link_to_input(p):
    os.symlink("a.avf", p)


def make_link_to_store(p):
    os.symlink("old.zarr", p)


def make_link_to_file(p):
    (p.parent / "f.nc").write_bytes(b"not ours")
    os.symlink("f.nc", p)


# (what is made at OUT, OUT, the input, --overwrite, what the refusal says)
REFUSALS = [
    (make_dir_holding_input, "n.zarr", "n.zarr/a.avf", False, "n.zarr holds the input"),
    (make_dir_holding_input, "n.zarr", "n.zarr/a.avf", True, "n.zarr holds the input"),
    (make_store_holding_input, "s.zarr", "s.zarr/a.avf", True, "s.zarr holds the input"),
    (make_input, "i.nc", "i.nc", True, "i.nc is an input"),
    (make_link_to_input, "l.nc", "a.avf", True, "l.nc is an input"),
    (make_dir, "n.zarr", "a.avf", True, "n.zarr is not a Zarr store"),
    (make_file, "f.zarr", "a.avf", True, "f.zarr is not a Zarr store"),
    (make_link_to_store, "l.zarr", "a.avf", True, "l.zarr is a symbolic link"),
    (None, "old.zarr", "a.avf", False, "old.zarr exists: give --overwrite to replace it"),
    (make_file, "f.nc", "a.avf", False, "f.nc exists: give --overwrite to replace it"),
    (make_dir, "d.nc", "a.avf", True, "d.nc is a directory"),
    (make_dir, "d.nc", "a.avf", False, "d.nc is a directory"),
    (os.mkfifo, "p.nc", "a.avf", True, "p.nc is not a regular file"),
    (make_link_to_file, "l.nc", "a.avf", True, "l.nc is a symbolic link"),
]


@pytest.mark.parametrize("make, out, given, overwrite, says", REFUSALS,
                         ids=["%s%s: %s" % (c[1], " --overwrite" if c[3] else "", " ".join(c[4].split()[1:]))
                              for c in REFUSALS])
def test_a_refused_output_leaves_every_byte_as_it_was(store, make, out, given, overwrite, says):
    if make is not None:
        make(store / out)
    before = snapshot(store)
    with pytest.raises(ValueError, match=re.escape(says)):
        convert.convert(str(store / given), str(store / out), progress=False, overwrite=overwrite)
    assert snapshot(store) == before


def test_a_netcdf_file_in_a_missing_folder_is_refused_by_its_own_name(tmp_path, src):
    before = snapshot(tmp_path)
    p = run(src, tmp_path / "nowhere" / "o.nc")
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr.count("\n") == 1 and "nowhere/o.nc" in p.stderr and ".part" not in p.stderr, p.stderr
    assert snapshot(tmp_path) == before


def test_the_command_refuses_an_output_that_holds_its_input_in_one_line(tmp_path, src):
    """The folder named as the output holds the input and a file of the user's: both stay."""
    (tmp_path / "n.zarr").mkdir()
    (tmp_path / "n.zarr" / "a.avf").write_bytes(src.read_bytes())
    (tmp_path / "n.zarr" / "notes.txt").write_text("mine")
    before = snapshot(tmp_path)
    for extra in ([], ["--overwrite"]):
        p = run(*extra, tmp_path / "n.zarr" / "a.avf", tmp_path / "n.zarr", cwd=tmp_path)
        assert (p.returncode, p.stdout) == (1, ""), p.stderr
        assert p.stderr.count("\n") == 1 and p.stderr.startswith("avf.convert: ") and "holds the input" in p.stderr
        assert snapshot(tmp_path) == before


@pytest.mark.parametrize("kind", ["zarr", "nc"])
def test_overwrite_replaces_what_the_converter_writes(store, src, kind):
    out = store / ("out." + kind)
    convert.convert(str(store / "a.avf"), str(out), chunk=2, progress=False)
    if kind == "zarr":
        (out / "stale").write_text("from the run before")
    with pytest.raises(ValueError, match="give --overwrite"):
        convert.convert(str(store / "a.avf"), str(out), progress=False)
    assert convert.convert(str(store / "a.avf"), str(out), progress=False, overwrite=True) == 16
    assert not (kind == "zarr" and (out / "stale").exists())
    with xr.open_dataset(out, engine=ENGINE[kind]) as back, avf.open_dataset(src) as ds:
        assert bits(back.vis.values) == bits(ds.vis.values)
    assert sorted(os.listdir(store)) == sorted(["a.avf", "old.zarr", out.name])  # nothing else left


@pytest.mark.parametrize("replacing", [False, True], ids=["new", "replacing"])
@pytest.mark.parametrize("kind", ["zarr", "nc"])
def test_a_write_that_fails_ends_with_one_line_and_leaves_nothing(store, kind, replacing):
    """A file-size limit fails the writes (EFBIG) as a full disk does (ENOSPC). HDF5 that has
    failed a write used to fail its close and crash the interpreter (status 139)."""
    out = store / ("out." + kind)
    if replacing:
        convert.convert(str(store / "a.avf"), str(out), progress=False)
    before = snapshot(store)
    p = run(*(["--overwrite"] if replacing else []), "a.avf", out.name, limit=48 * 1024, cwd=store)
    assert p.returncode == 1, p.stderr
    assert p.stdout == "" and p.stderr.count("\n") == 1, p.stderr
    assert re.fullmatch(r"avf\.convert: \[Errno 27\] File too large\n", p.stderr), p.stderr
    assert snapshot(store) == before


@pytest.mark.parametrize("chunk, along", [(None, 9), (3, 3), (9, 9), (10, 9), (10**6, 9), (2**40, 9)])
@pytest.mark.parametrize("kind", ["zarr", "nc"])
def test_a_chunk_is_at_most_the_records_there_are(tmp_path, src, kind, chunk, along):
    """The longest scan has 9 records: a Zarr chunk along time is never longer (a chunk of a
    million records was one of 2**31 bytes and more, and failed), and what is written is the
    default conversion's."""
    out, default = tmp_path / ("c." + kind), tmp_path / ("d." + kind)
    convert.convert(str(src), str(out), chunk=chunk, progress=False)
    convert.convert(str(src), str(default), progress=False)
    if kind == "zarr":
        assert zarr.open_group(str(out), mode="r")["vis"].chunks[0] == along
    with xr.open_dataset(out, engine=ENGINE[kind]) as a, xr.open_dataset(default, engine=ENGINE[kind]) as b:
        same_data(a, b)


SUMMARY = re.compile(r"OUTPUT  : (\S+), (\d+) recs, (\d+) bytes, \d+\.\d sec\n")


@pytest.mark.parametrize("kind", ["zarr", "nc"])
def test_no_bar_off_a_terminal_and_one_summary_line(tmp_path, src, kind):
    p = run(src, tmp_path / ("o." + kind))
    assert (p.returncode, p.stderr) == (0, "")
    m = SUMMARY.fullmatch(p.stdout)
    assert m, p.stdout
    out = m.group(1)
    size = os.path.getsize(out) if kind == "nc" else sum(
        os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(out) for f in files)
    assert (out, int(m.group(2)), int(m.group(3))) == (str(tmp_path / ("o." + kind)), 16, size)


def test_the_bar_is_on_a_terminal_and_erased_at_the_end(tmp_path, src):
    pty = pytest.importorskip("pty")
    master, slave = pty.openpty()
    try:
        p = run(src, tmp_path / "o.zarr", stderr=slave)
    finally:
        os.close(slave)
    seen = b""
    try:
        while True:
            try:
                got = os.read(master, 65536)
            except OSError:  # EIO: the other end is closed and everything is read
                break
            if not got:
                break
            seen += got
    finally:
        os.close(master)
    assert p.returncode == 0 and SUMMARY.fullmatch(p.stdout), p.stdout
    assert b"writing" in seen
    assert seen.endswith(b"\r") and seen.split(b"\r")[-2].strip() == b"", seen[-200:]  # blanked out

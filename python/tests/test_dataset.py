"""AVF files as xarray data sets: the values are avf.read's, the flags decode the stored words bit
by bit, indexing reads only what it picks, several files of one configuration are one data set and
a file of another is refused by name; records that fail their check are left out with read()'s
warning; the backend recognises AVF files by their first bytes."""

import os
import pickle
import re
import warnings

import numpy as np
import pytest

xr = pytest.importorskip("xarray")
dask = pytest.importorskip("dask")

import avf  # noqa: E402
from avf.dataset import SCAN_VARIABLES, AvfBackendEntrypoint, looks_like_avf  # noqa: E402
from support import bits, gen, needs_programs, proc_read_bytes  # noqa: E402

pytestmark = needs_programs

LAYOUTS = {
    "v4 little": ["-a", 3, "-c", 8, "-V", 4],
    "v4 big": ["-a", 3, "-c", 8, "-V", 4, "-B", 1],
    "v3 big, 5 channels": ["-a", 2, "-c", 5, "-V", 3, "-B", 1],
    "v0 little, 7 baselines": ["-a", 4, "-b", 7, "-c", 6, "-V", 0],
    "v2 big, 40 antennas' worth of samplers": ["-a", 20, "-b", 40, "-c", 3, "-V", 2, "-B", 1],
}


def words_bits(words, n):
    """Plain-Python decoding: bit i % 32 of word i // 32, for i < n."""
    return [bool((int(words[i // 32]) >> (i % 32)) & 1) for i in range(n)]


def words_nibbles(words, n):
    """Plain-Python decoding: bits 4 (k % 8) to 4 (k % 8) + 3 of word k // 8, for k < n."""
    return [(int(words[k // 8]) >> (4 * (k % 8))) & 0xF for k in range(n)]


def read_all(path):
    """Every scan's read(), concatenated, with each record's scan number and source."""
    with avf.open(path) as f:
        parts = [(s, f.read(s)) for s in f.scans]
    out = {k: np.concatenate([r[k] for _, r in parts]) for k in parts[0][1] if k != "short"}
    out["scan"] = np.concatenate([np.full(len(r["time"]), s.number) for s, r in parts])
    out["source"] = np.concatenate([np.full(len(r["time"]), s.object) for s, r in parts])
    return out


def assert_flags_decode(ds, r):
    nb, nc = ds.sizes["baseline"], ds.sizes["channel"]
    for i in range(ds.sizes["time"]):
        assert bool(ds.flag_record[i]) == any(int(w) != 0 for w in r["flag_rec"][i])
        assert ds.flag_antenna[i].values.tolist() == words_bits(r["flag_ant"][i], ds.sizes["antenna"])
        assert ds.flag_sampler[i].values.tolist() == words_bits(r["flag_smp"][i], ds.sizes["sampler"])
        assert ds.flag_baseline[i].values.tolist() == words_bits(r["flag_bas"][i], nb)
        assert ds.flag_data[i].values.reshape(-1).tolist() == words_nibbles(r["flag_dat"][i], nb * nc)


@pytest.fixture(scope="module", params=LAYOUTS.values(), ids=LAYOUTS.keys())
def layout(request, tmp_path_factory):
    return gen(tmp_path_factory.mktemp("ds") / "f.avf", "-n", 3, "-r", "4,0,3", *request.param)


def test_the_data_set_holds_what_read_gives(layout):
    r = read_all(layout)
    with avf.open(layout) as f:
        h, scans = f.header, f.scans
    with avf.open_dataset(layout) as ds:
        assert dict(ds.sizes) == {"time": 7, "baseline": len(h.baselines), "channel": len(h.channels),
                                  "antenna": len(h.antennas), "sampler": len(h.samplers), "scans": 3, "pair": 2,
                                  "band_index": 4}
        assert ds.vis.dtype == np.complex64 and bits(ds.vis.values) == bits(r["data"])
        assert bits(ds.weight.values) == bits(r["weight"]) and bits(ds.mjd.values) == bits(r["mjd"])
        seconds = (ds.time.values - np.datetime64("1858-11-17T00:00", "ns")) / np.timedelta64(1, "s")
        assert np.allclose(seconds, r["mjd"] * 86400, rtol=0, atol=1e-6)
        assert ds.scan.values.tolist() == r["scan"].tolist() and ds.record.values.tolist() == r["record"].tolist()
        assert ds.source.values.tolist() == r["source"].tolist()
        assert ds.channel.values.tolist() == h.channels
        assert ds.antenna1.values.tolist() == h.baselines["antname0"].tolist()
        assert ds.band2.values.tolist() == h.baselines["bandname1"].tolist()
        assert ds.antenna.values.tolist() == h.antennas["name"].tolist()
        assert bits(ds.bz.values) == bits(h.antennas["bz"])
        assert ds.rf.values.tolist() == [list(s.freq) for s in scans]
        assert ds.f_step.values.tolist() == [s.ch_width for s in scans]
        assert ds.net_sign.values.tolist() == [list(s.net_sign) for s in scans]
        assert ds.attrs["version_text"] == h.version_text and ds.attrs["RECL"] == h.keywords["RECL"]
        assert_flags_decode(ds, r)


def header_offsets(path):
    """RECL and the flag areas' offsets, from the header's own text."""
    with open(path, "rb") as f:
        text = f.read(1 << 16).split(b"END_OF_HEADER")[0].decode("ascii", "replace")
    keys = dict(re.findall(r"^(\S+)\s*= (\S+)", text, re.M))
    return int(text.split()[1]), {k: int(keys[k]) for k in ("FLGRECOF", "FLGANTOF", "FLGSMPOF", "FLGBASOF", "FLGDATOF",
                                                             "FLGDATSZ")}


@pytest.mark.parametrize("big", [0, 1])
def test_flags_set_by_hand_decode_bit_by_bit(tmp_path, big):
    path = gen(tmp_path / "flags.avf", "-n", 2, "-r", 3, "-a", 3, "-c", 5, "-B", big)
    recl, off = header_offsets(path)
    first = path.read_bytes().index(b"DATA0001.00001")  # scan 1, record 1
    assert first % recl == 0
    order = ">" if big else "<"
    words = {"FLGRECOF": [0x100], "FLGANTOF": [0b101], "FLGSMPOF": [0x80000020], "FLGBASOF": [1 << 13],
             "FLGDATOF": [0x0000F0A1] + [0] * (off["FLGDATSZ"] // 4 - 2) + [0x30000000]}
    with open(path, "r+b") as f:
        for key, values in words.items():
            f.seek(first + off[key])
            f.write(np.array(values, dtype=order + "u4").tobytes())
    with avf.open_dataset(path) as ds:
        row = int(np.flatnonzero((ds.scan.values == 1) & (ds.record.values == 1))[0])
        assert ds.flag_record.values.tolist() == [i == row for i in range(6)]
        assert np.flatnonzero(ds.flag_antenna[row]).tolist() == [0, 2]
        assert np.flatnonzero(ds.flag_sampler[row]).tolist() == [5]  # bit 31 lies beyond the 6 samplers
        assert np.flatnonzero(ds.flag_baseline[row]).tolist() == [13]
        nib = ds.flag_data[row].values.reshape(-1)
        n = ds.sizes["baseline"] * ds.sizes["channel"]
        expected = [0] * n
        expected[0], expected[1], expected[3] = 1, 0xA, 0xF
        last = (off["FLGDATSZ"] // 4 - 1) * 8 + 7
        if last < n:
            expected[last] = 3
        assert nib.tolist() == expected
        assert not ds.flag_antenna.values[np.arange(6) != row].any()


SELECTIONS = [
    {"baseline": 3},
    {"channel": slice(1, 4)},
    {"time": [5, 0, 2], "baseline": [4, 1, 1]},
    {"time": 2, "channel": -1},
    {"baseline": slice(None, None, 2), "time": slice(1, None, 3)},
    {"time": slice(0, 0)},
]


@pytest.mark.parametrize("sel", SELECTIONS, ids=[str(s) for s in SELECTIONS])
def test_indexing_gives_the_whole_array_indexed_alike(layout, sel):
    with avf.open_dataset(layout) as whole, avf.open_dataset(layout) as lazy:
        for name in ("vis", "flag_data", "flag_baseline", "flag_record"):
            full = whole[name].values
            part = lazy[name].isel({k: v for k, v in sel.items() if k in lazy[name].dims}).values
            expected = whole[name].copy(data=full).isel({k: v for k, v in sel.items() if k in whole[name].dims})
            assert part.shape == expected.shape and bits(part) == bits(expected.values), name


# What a variable's read takes from the file, against the whole data's: a baseline of the data, or
# the flags (whose areas are a sixteenth of the data or less), not the data around them.
@pytest.mark.parametrize("name, sel", [("vis", {"baseline": 3}), ("flag_data", {}), ("flag_data", {"baseline": 3}),
                                       ("flag_record", {}), ("flag_baseline", {})])
def test_a_baseline_or_the_flags_read_fewer_bytes(tmp_path, name, sel):
    path = gen(tmp_path / "wide.avf", "-a", 8, "-c", 128, "-n", 2, "-r", 6)
    with avf.open_dataset(path) as ds:
        ds.vis[0, 0, 0].values  # the file opened and indexed first: only the reads are counted
        before = proc_read_bytes()
        one = ds[name].isel(sel).values
        part = proc_read_bytes() - before
    with avf.open_dataset(path) as ds:
        ds.vis[0, 0, 0].values
        before = proc_read_bytes()
        everything = ds.vis.values.nbytes and proc_read_bytes() - before
        full = ds[name].isel(sel).values
    assert bits(one) == bits(full)
    assert part * 10 < everything, (part, everything)


def test_chunks_follow_scans_or_record_ranges(layout):
    r = read_all(layout)
    with avf.open_dataset(layout, chunks={}) as ds:
        assert ds.vis.chunks[0] == (4, 3) and bits(ds.vis.values) == bits(r["data"])
    with avf.open_dataset(layout, chunks={"time": 3}) as ds:
        assert ds.vis.chunks[0] == (3, 1, 3) and ds.flag_antenna.chunks[0] == (3, 1, 3)
        assert bits(ds.vis.isel(baseline=[1, 0]).values) == bits(r["data"][:, [1, 0]])
    # A chunk a record, read by many threads at once from one open file; and by a copy of the
    # array that crossed a pickle, which opens the file itself.
    with avf.open_dataset(layout, chunks={"time": 1, "baseline": 2}) as ds:
        with dask.config.set(scheduler="threads", num_workers=8):
            for _ in range(3):
                assert bits(ds.vis.values) == bits(r["data"])
                assert bits(ds.flag_data.values) == bits(ds.flag_data.compute().values)
        copy = pickle.loads(pickle.dumps(ds.vis.data))
        assert bits(copy.compute(scheduler="threads")) == bits(r["data"])


def night(tmp_path, n=3, *extra):
    return [gen(tmp_path / ("n%d.avf" % i), "-n", 2, "-r", "3,2", "-a", 3, "-c", 4, "-j", 60000 + i, "-S", i + 1,
                "-B", i % 2, *extra) for i in range(n)]


def test_many_files_are_the_files_one_after_the_other(tmp_path):
    paths = night(tmp_path)
    with avf.open_mfdataset(paths, chunks={"time": 2}) as ds:
        singles = [avf.open_dataset(p) for p in paths]
        expected = xr.concat([s.drop_dims("scans") for s in singles], dim="time")
        assert ds.sizes["time"] == 15 and ds.sizes["scans"] == 6
        for name in ("vis", "flag_data", "flag_sampler", "weight", "time", "mjd", "scan", "record", "source"):
            assert bits(ds[name].values) == bits(expected[name].values), name
        assert ds.scan_object.values.tolist() == sum((s.scan_object.values.tolist() for s in singles), [])
        assert (np.diff(ds.time.values) > np.timedelta64(0)).all()  # absolute times: one day a file
        with xr.open_mfdataset(paths, engine=AvfBackendEntrypoint, join="exact",
                               drop_variables=SCAN_VARIABLES) as by_xarray:
            assert "scans" not in by_xarray.dims
            for name in ("vis", "flag_data", "time", "scan"):
                assert bits(by_xarray[name].values) == bits(ds[name].values), name
        for s in singles:
            s.close()


@pytest.mark.parametrize("odd, says", [(["-c", 5], "other.avf has 5 channels, the first input 4"),
                                       (["-a", 4], "other.avf has 4 antennas (mask 0xf), the first input 3 (mask 0x7)"),
                                       (["-V", 3], "Record layout of")])
def test_a_file_of_another_configuration_is_refused_by_name(tmp_path, odd, says):
    paths = night(tmp_path, 2)
    other = gen(tmp_path / "other.avf", "-n", 1, "-r", 2, "-a", 3, "-c", 4, *odd)
    with pytest.raises(avf.FormatError) as e:
        avf.open_mfdataset(paths + [other])
    assert str(other) in str(e.value) and says in str(e.value) and e.value.filename == str(other)
    with pytest.raises(FileNotFoundError):
        avf.open_mfdataset(paths + [tmp_path / "missing.avf"])


def test_records_that_fail_their_check_are_left_out_with_the_warning(tmp_path):
    path = gen(tmp_path / "d.avf", "-n", 2, "-r", 4, "-a", 2, "-c", 4, "-g", "1:1")
    with pytest.warns(avf.AvfWarning, match="record 1 at byte offset"):
        r = read_all(path)
    with pytest.warns(avf.AvfWarning, match="record 1 at byte offset"):
        ds = avf.open_dataset(path, chunks={"time": 2})
    with ds, warnings.catch_warnings():
        warnings.simplefilter("error")
        assert ds.record.values.tolist() == [0, 1, 2, 3, 0, 2, 3]
        assert bits(ds.vis.values) == bits(r["data"]) and bits(ds.vis[5:].values) == bits(r["data"][5:])


def test_a_file_that_changes_under_the_data_set_is_not_read_as_another(tmp_path):
    path = gen(tmp_path / "c.avf", "-n", 1, "-r", 5, "-a", 2, "-c", 4)
    with avf.open_dataset(path) as ds:
        ds.vis[0].values
        size = os.path.getsize(path)
        os.truncate(path, size - 2 * (size // 20))
        with pytest.raises(avf.FormatError, match="changed since the data set was opened"):
            ds.vis.values


def test_the_backend_knows_an_avf_file_by_its_first_bytes(tmp_path):
    path = gen(tmp_path / "x.data", "-n", 1, "-r", 1, "-a", 2, "-c", 2)
    (tmp_path / "text.avf").write_bytes(b"HDR of a letter\n")
    (tmp_path / "empty.avf").write_bytes(b"")
    assert looks_like_avf(path) and AvfBackendEntrypoint().guess_can_open(str(path))
    for other in ("text.avf", "empty.avf", "missing.avf", "."):
        assert not AvfBackendEntrypoint().guess_can_open(str(tmp_path / other)), other
    with xr.open_dataset(path, engine=AvfBackendEntrypoint) as ds:
        assert ds.sizes["time"] == 1 and ds.vis.dtype == np.complex64
    with pytest.raises(avf.FormatError):
        avf.open_dataset(tmp_path / "text.avf")
    with pytest.raises(IsADirectoryError):
        avf.open_dataset(tmp_path)


@pytest.mark.parametrize("call, error", [
    (lambda p: avf.open_dataset(p, chunks=5), TypeError),
    (lambda p: avf.open_dataset(p, chunks={"time": 0}), ValueError),
    (lambda p: avf.open_mfdataset([]), ValueError),
    (lambda p: avf.open_mfdataset(5), TypeError),
    (lambda p: avf.open_mfdataset([p, "a\0b"]), ValueError),
])
def test_bad_arguments_are_refused(tmp_path, call, error):
    path = gen(tmp_path / "f.avf", "-n", 1, "-r", 1, "-a", 2, "-c", 2)
    with pytest.raises(error):
        call(path)

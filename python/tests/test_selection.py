"""Reading parts of records: baselines and channels picked by slice, indices or mask give the slices
of a whole read bit for bit, in every layout, byte order and record version and whichever way the
records are read; only the picked bytes are read; baselines are picked by antenna and band names."""

import numpy as np
import pytest

import avf
from support import bits, gen, needs_programs

pytestmark = needs_programs

FILES = {
    "v4 little": ["-a", 3, "-c", 8, "-V", 4],
    "v4 big": ["-a", 3, "-c", 8, "-V", 4, "-B", 1],
    "v3 big, 5 channels": ["-a", 2, "-c", 5, "-V", 3, "-B", 1],
    "v0 little, 7 baselines": ["-a", 4, "-b", 7, "-c", 6, "-V", 0],
    "v2 big, 3 channels": ["-a", 2, "-c", 3, "-V", 2, "-B", 1],
}

SELECTIONS = [
    (slice(1, 5), None),
    (None, slice(None, None, -2)),
    ([0], [0]),
    ([-1, 0, 0], [2, -1]),
    (slice(0, 0), None),
    ("mask", "mask"),
    (slice(-3, None), [0, 1, 2]),
]

# The ways records are read: pieces straight into the arrays and small ones through a buffer (as
# set); every piece through a buffer; every piece straight; whole records gathered with numpy.
WAYS = {"as set": {}, "buffered": {"SMALL_BYTES": 1 << 20}, "straight": {"SMALL_BYTES": 0},
        "whole records": {"MAX_PIECES": 0}}


@pytest.fixture(scope="module", params=FILES.values(), ids=FILES.keys())
def layout(request, tmp_path_factory):
    return gen(tmp_path_factory.mktemp("sel") / "f.avf", "-n", 2, "-r", "5,3", *request.param)


def picked(sel, n):
    if isinstance(sel, str):
        return np.arange(n) % 3 != 1
    return sel


@pytest.mark.parametrize("way", WAYS.values(), ids=WAYS.keys())
def test_a_selection_is_the_slice_of_the_whole_read(layout, way):
    with avf.open(layout) as f:
        for k, v in way.items():
            setattr(f, k, v)
        nb, nc = len(f.baselines), len(f.header.channels)
        for scan, start, stop in [(0, 0, None), (0, 1, -1), (1, 0, None)]:
            whole = f.read(scan, start, stop)
            for b, c in SELECTIONS:
                b, c = picked(b, nb), picked(c, nc)
                part = f.read(scan, start, stop, baselines=b, channels=c)
                expected = whole["data"][:, slice(None) if b is None else b]
                expected = expected[:, :, slice(None) if c is None else c]
                assert part["data"].shape == expected.shape and bits(part["data"]) == bits(expected), (b, c)
                for key in whole:
                    if key != "data" and isinstance(whole[key], np.ndarray):
                        assert bits(part[key]) == bits(whole[key]), key
            bare = f.read(scan, start, stop, baselines=b, channels=c, flags=False)
            assert bits(bare["data"]) == bits(part["data"]) and not any(k.startswith("flag_") for k in bare)


def proc_read_bytes():
    with open("/proc/self/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])


def test_a_selection_reads_only_its_bytes(tmp_path):
    path = gen(tmp_path / "wide.avf", "-a", 8, "-c", 64, "-n", 1, "-r", 40)
    with avf.open(path) as f:
        recl, data_off = f.header.recl, f.header.layout["data_off"]
        nb, nc = len(f.baselines), len(f.header.channels)
        one = nb * nc * 8 // nb
        assert recl > data_off + f.GAP_BYTES + 4 * one
        before = proc_read_bytes()
        r = f.read(0, baselines=[nb - 2], channels=slice(0, nc // 2))
        read = proc_read_bytes() - before
        assert len(r["time"]) == 40
        # The areas before the data, the half baseline asked for, and at most a gap between them.
        assert read <= 40 * (data_off + f.GAP_BYTES + one // 2)


PICKS = [
    ((), list(range(21))),
    (("A00", "A01"), [2, 3, 7, 8]),
    (("A01", "A00"), [2, 3, 7, 8]),
    (("A01", "A01"), [11, 12, 15]),
    ((("A00", "USB-175"), ("A02", "USB-130")), [9]),
    (("A02",), [4, 5, 9, 10, 13, 14, 16, 17, 18, 19, 20]),
]


@pytest.mark.parametrize("ends, indices", PICKS)
def test_baselines_are_picked_by_antenna_and_band_names(tmp_path, ends, indices):
    path = gen(tmp_path / "a3.avf", "-a", 3, "-c", 4, "-n", 1, "-r", 2)
    with avf.open(path) as f:
        assert f.pick_baselines(*ends).tolist() == indices
        labels = f.header.baseline_labels()
        assert labels[9] == "A00/USB-175-A02/USB-130"
        in_band = f.pick_baselines(*ends, band="USB-130").tolist()
        assert in_band == [i for i in indices if labels[i].count("USB-130") == 2]
        assert bits(f.read(0, baselines=f.pick_baselines(*ends))["data"]) == bits(f.read(0)["data"][:, indices])

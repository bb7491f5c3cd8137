"""Reading parts of records: baselines and channels picked by slice, indices or mask give the slices
of a whole read bit for bit, data and data flags, in every layout, byte order and record version
and whichever way the records are read; only the picked bytes are read; the data flags are the
nibbles of the stored words; baselines are picked by antenna and band names."""

import struct

import numpy as np
import pytest

import avf
from support import bits, gen, needs_programs, proc_read_bytes, records_of, set_flags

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
    return set_flags(gen(tmp_path_factory.mktemp("sel") / "f.avf", "-n", 2, "-r", "5,3", *request.param))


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
            whole = f.read(scan, start, stop, flags="decoded")
            for b, c in SELECTIONS:
                b, c = picked(b, nb), picked(c, nc)
                part = f.read(scan, start, stop, baselines=b, channels=c)
                for key in ("data", "flag_data") if "flag_data" in part else ("data",):
                    expected = whole[key][:, slice(None) if b is None else b]
                    expected = expected[:, :, slice(None) if c is None else c]
                    assert part[key].shape == expected.shape and bits(part[key]) == bits(expected), (key, b, c)
                # The stored words of the data flags come with a read of every baseline and channel,
                # decoded only when asked; a selection gives them decoded.
                assert ("flag_dat" in part) == (b is None and c is None) != ("flag_data" in part)
                for key in whole:
                    if key not in ("data", "flag_data", "flag_dat") and isinstance(whole[key], np.ndarray):
                        assert bits(part[key]) == bits(whole[key]), key
            bare = f.read(scan, start, stop, baselines=b, channels=c, flags=False)
            assert bits(bare["data"]) == bits(part["data"]) and not any(k.startswith("flag_") for k in bare)


def test_data_flags_are_the_nibbles_of_the_stored_words(layout):
    """Four bits per baseline and channel, baseline by baseline, in 32-bit words of the file's byte
    order, each word's least significant bits first."""
    offsets, keys, e = records_of(layout)
    raw = open(layout, "rb").read()
    nb, nc = int(keys["BASELINE"]), int(keys["CHANNELS"])
    words = int(keys["FLGDATSZ"]) // 4
    with avf.open(layout) as f:
        got = np.concatenate([f.read(s, flags="decoded")["flag_data"] for s in range(len(f))])
        picked = f.read(1, baselines=[nb - 1, 0], channels=[nc - 1])["flag_data"]
    assert got.shape == (len(offsets), nb, nc)
    for i, off in enumerate(offsets):
        w = struct.unpack_from(e + "%dI" % words, raw, off + int(keys["FLGDATOF"]))
        expected = [[(w[(b * nc + c) // 8] >> 4 * ((b * nc + c) % 8)) & 15 for c in range(nc)] for b in range(nb)]
        assert got[i].tolist() == expected, i
    assert picked.tolist() == got[5:, [nb - 1, 0]][:, :, [nc - 1]].tolist()
    assert got.any() and got.max() <= 15


class _Counted:
    """A FileReader whose calls are counted, by name."""

    def __init__(self, r):
        self._r, self.calls = r, []

    def __getattr__(self, name):
        attr = getattr(self._r, name)
        if callable(attr):
            def counted(*args, **kwargs):
                self.calls.append(name)
                return attr(*args, **kwargs)
            return counted
        return attr


@pytest.mark.parametrize("sel", [(None, None), ([0, -1], None), (None, [0, -1])], ids=["whole", "baselines", "channels"])
def test_a_read_crosses_into_the_library_once(layout, sel, monkeypatch):
    """Data, flag areas and decoded data flags of a range of records, a selection or all: one call
    of the library's reader, which unpacks the flags itself."""
    monkeypatch.setattr(avf._avf, "unpack_nibbles", None)  # a second crossing would fail
    with avf.open(layout) as f:
        whole = f.read(0, flags="decoded")
        counted = _Counted(f._r)
        f._r = counted
        try:
            part = f.read(0, baselines=sel[0], channels=sel[1], flags="decoded")
        finally:
            f._r = counted._r
    assert counted.calls == ["read_rows"]
    b = slice(None) if sel[0] is None else sel[0]
    c = slice(None) if sel[1] is None else sel[1]
    assert bits(part["flag_data"]) == bits(whole["flag_data"][:, b][:, :, c])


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


def test_a_selection_reads_only_the_data_flags_of_its_baselines(tmp_path):
    path = gen(tmp_path / "flags.avf", "-a", 16, "-c", 256, "-n", 1, "-r", 10)
    with avf.open(path) as f:
        f.GAP_BYTES = 0
        lay, nc = f.header.layout, len(f.header.channels)
        assert lay["flg_dat_size"] > 8 * 1024
        before = proc_read_bytes()
        r = f.read(0, baselines=[200], channels=[3])
        read = proc_read_bytes() - before
        assert r["flag_data"].shape == (10, 1, 1)
        # The areas other than the data flags, one baseline's flag words and its data.
        others = lay["data_off"] - lay["flg_dat_size"]
        assert read <= 10 * (others + nc // 2 + 8 + 8)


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


def test_a_data_flag_area_too_short_for_every_baseline_gives_its_words_only(tmp_path):
    path = gen(tmp_path / "short.avf", "-a", 3, "-c", 16, "-n", 1, "-r", 3)
    raw = bytearray(path.read_bytes())
    at = raw.index(b"FLGDATSZ= ") + 10
    end = raw.index(b"\n", at)
    size = int(raw[at:end])
    raw[at:end] = str(size // 2).encode().ljust(end - at)
    path.write_bytes(bytes(raw))
    with avf.open(path) as f:
        for picked in (None, [1]):
            r = f.read(0, baselines=picked, flags="decoded")
            assert "flag_data" not in r and r["flag_dat"].shape == (3, size // 8)


def test_the_nibble_decoder_refuses_runs_outside_its_arrays():
    words = np.zeros((2, 3), np.uint32)
    out = np.zeros((2, 24), np.uint8)
    for runs in ([[1, 24, 0]], [[0, 1, 24]], [[-1, 1, 0]], [[0, -1, 0]]):
        with pytest.raises(ValueError):
            avf._avf.unpack_nibbles(words, np.array(runs), out)
    with pytest.raises(TypeError):  # an array it would have to copy, and so write in vain
        avf._avf.unpack_nibbles(words, np.array([[0, 1, 0]]), out[:, ::2])
    words[1, 2] = 0xF2000000
    avf._avf.unpack_nibbles(words, np.array([[22, 2, 0], [0, 1, 23]]), out)
    assert out[1, :2].tolist() == [2, 15] and out[0, :2].tolist() == [0, 0]

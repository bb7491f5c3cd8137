"""Errors a caller can catch: paths that cannot be opened raise the matching OSError with errno and
filename, files the library cannot read raise FormatError, arguments of the wrong type or range
raise TypeError, ValueError or IndexError naming the argument, and text that is not UTF-8 is
decoded, never a reason to raise."""

import errno
import os

import numpy as np
import pytest

import avf
from support import bits, gen, needs_programs

pytestmark = needs_programs


@pytest.fixture(scope="module")
def good(tmp_path_factory):
    return gen(tmp_path_factory.mktemp("good") / "g.avf", "-n", 3, "-r", "4,2,3", "-a", 2, "-c", 4)


def unreadable(path):
    path.write_bytes(b"")
    path.chmod(0)
    return path


PATHS = [
    ("missing file", lambda d, g: d / "none.avf", FileNotFoundError, errno.ENOENT),
    ("a directory", lambda d, g: d, IsADirectoryError, errno.EISDIR),
    ("no permission", lambda d, g: unreadable(d / "locked.avf"), PermissionError, errno.EACCES),
]


@pytest.mark.parametrize("make, raised, code", [p[1:] for p in PATHS], ids=[p[0] for p in PATHS])
def test_a_path_that_cannot_be_opened_raises_its_oserror(tmp_path, good, make, raised, code):
    if raised is PermissionError and os.geteuid() == 0:
        pytest.skip("root reads every file")
    path = make(tmp_path, good)
    for call in (avf.open, avf.mend, lambda p: avf.merge([good, p], out=tmp_path / "m.avf")):
        with pytest.raises(raised) as err:
            call(path)
        assert (err.value.errno, err.value.filename) == (code, str(path))
    assert not (tmp_path / "m.avf").exists() and not os.path.exists("avfmend_out.avf")


def written(path, data):
    path.write_bytes(data)
    return path


FILES = [
    ("empty file", lambda p, g: written(p, b""), "{path}: empty file"),
    ("text file", lambda p, g: written(p, b"RECL = 80\nthis is no AVF file\n" * 200),
     "No HDR keyword found!; Error reading {path}"),
    ("cut header", lambda p, g: written(p, g.read_bytes()[:3000]), "File too short; Error reading {path}"),
]


@pytest.mark.parametrize("make, says", [f[1:] for f in FILES], ids=[f[0] for f in FILES])
def test_a_file_that_is_no_avf_file_raises_format_error_giving_each_reason_once(tmp_path, good, make, says):
    path = make(tmp_path / "bad.avf", good)
    for call in (avf.open, lambda p: avf.mend(p, out=tmp_path / "out.avf"),
                 lambda p: avf.merge([good, p], out=tmp_path / "out.avf")):
        with pytest.raises(avf.FormatError) as err:
            call(path)
        assert isinstance(err.value, ValueError) and isinstance(err.value, avf.AvfError)
        assert str(err.value) == says.format(path=path) and err.value.filename == str(path)
    assert not (tmp_path / "out.avf").exists()
    assert avf.check(path)["verdict"] == "unreadable"


def test_a_path_with_a_nul_is_refused_before_anything_is_touched(tmp_path, good):
    victim = tmp_path / "important.dat"
    victim.write_bytes(b"keep")
    nul = str(victim) + "\0/sub"
    for call in (lambda: avf.open(str(good) + "\0.gz"), lambda: avf.check(str(good) + "\0.gz"),
                 lambda: avf.mend(good, workdir=nul), lambda: avf.mend(good, out=nul),
                 lambda: avf.merge([good], out=nul), lambda: avf.merge([good, str(good) + "\0"], out=tmp_path / "m"),
                 lambda: avf.mend(os.fsencode(str(good)) + b"\0")):
        with pytest.raises(ValueError, match="null byte"):
            call()
    assert victim.read_bytes() == b"keep" and not (tmp_path / "m").exists()


def test_text_that_is_not_utf8_is_decoded_with_replacement(tmp_path, good):
    raw = bytearray(good.read_bytes())
    with avf.open(good) as f:
        header_end = f.scans[0].header_offset
    raw[:header_end] = raw[:header_end].replace(b"A01", b"A\xe91")
    raw[:] = raw.replace(b"OBJECT  = SRC0001", b"OBJECT  = SRC\xff001")
    path = tmp_path / "latin.avf"
    path.write_bytes(raw)
    with avf.open(path) as f:
        assert list(f.header.antennas["name"]) == ["A00", "A\ufffd1"]
        assert "A\ufffd1/USB-130-A\ufffd1/USB-130" in f.header.baseline_labels()
        assert f.pick_baselines("A\ufffd1", "A\ufffd1").size == 3
        assert f[1].object == "SRC\ufffd001" and len(f.read(1)["time"]) == 2
    r = avf.mend(path, out=tmp_path / "mended.avf")
    assert r.ok and r.scans[1]["object"] == "SRC\ufffd001" and "SRC\ufffd001" in r.stdout
    m = avf.merge([path, path], out=tmp_path / "merged.avf")
    assert m.ok and m.scans[4]["object"] == "SRC\ufffd001"
    # avfmend writes the names its binary records hold: the text changed here is rewritten, so the
    # file is damaged; the check says so without raising on the bytes that are no UTF-8.
    assert avf.check(path)["status"] == 2


def test_arguments_of_the_wrong_type_or_range_name_the_argument(tmp_path, good):
    with avf.open(good) as f:
        calls = [
            (lambda: avf.open(3), TypeError, "path"),
            (lambda: f.read("0"), TypeError, "scan"),
            (lambda: f.read(1.0), TypeError, "scan"),
            (lambda: f.read(3), IndexError, "scan 3"),
            (lambda: f.read(-4), IndexError, "scan -4"),
            (lambda: f.read(0, "1"), TypeError, "start"),
            (lambda: f.read(0, 0, 2.5), TypeError, "stop"),
            (lambda: f.read(0, baselines="A00"), TypeError, "baselines"),
            (lambda: f.read(0, baselines=3), TypeError, "baselines"),
            (lambda: f.read(0, baselines=[10]), IndexError, "baselines"),
            (lambda: f.read(0, baselines=[[0]]), TypeError, "baselines"),
            (lambda: f.read(0, channels=[True, False]), IndexError, "channels"),
            (lambda: f.read(0, channels=[0.5]), TypeError, "channels"),
            (lambda: f.read(0, channels=slice("a")), TypeError, "channels"),
            (lambda: f.iter_records(chunk=0), ValueError, "chunk"),
            (lambda: f.iter_records(chunk="8"), TypeError, "chunk"),
            (lambda: f.iter_records(baselines={1}), TypeError, "baselines"),
            (lambda: f.read(0, flags="words"), ValueError, "flags"),
            (lambda: f.iter_records(flags=None), TypeError, "flags"),
            (lambda: f["0"], TypeError, "scan"),
            (lambda: f[3], IndexError, "scan 3"),
            (lambda: f.pick_baselines(5), TypeError, "end0"),
            (lambda: f.pick_baselines("A00", "B99"), ValueError, "end1"),
            (lambda: f.pick_baselines("A00", band=7), TypeError, "band"),
            (lambda: avf.mend(good, eat="1"), TypeError, "eat"),
            (lambda: avf.mend(good, eat=-1), ValueError, "eat"),
            (lambda: avf.mend(good, maxscans=0), ValueError, "maxscans"),
            (lambda: avf.mend(good, maxscans=2**40), ValueError, "maxscans"),
            (lambda: avf.mend(good, out=tmp_path / "o", workdir=tmp_path), TypeError, "workdir"),
            (lambda: avf.mend(good, out=1.5), TypeError, "out"),
            (lambda: avf.merge(5), TypeError, "paths"),
            (lambda: avf.merge([good, 5]), TypeError, r"paths\[1\]"),
            (lambda: avf.merge([]), ValueError, "paths"),
            (lambda: avf.check(None), TypeError, "path"),
        ]
        for call, raised, names in calls:
            with pytest.raises(raised, match=names):
                call()
        # Negative numbers count from the end, as in Python.
        assert f[-1] is f.scans[2] and f.read(-1)["record"].tolist() == [0, 1, 2]
        assert f.read(0, -3, -1)["record"].tolist() == [1, 2]
        assert f.read(0, baselines=[-1])["data"].shape == (4, 1, 4)
    with pytest.raises(ValueError, match="closed"):
        f.read(0)


# Indices that neither axis of the file (10 baselines, 4 channels) holds, as a caller may give them:
# each is refused with the index as given, never taken modulo 2**64 or counted from the end.
OUT_OF_RANGE = {
    "uint64 2**64 - 1": (np.array([2**64 - 1], dtype=np.uint64), "18446744073709551615"),
    "uint64 2**63": (np.array([1, 2**63], dtype=np.uint64), "9223372036854775808"),
    "int64 max": (np.array([2**63 - 1]), "9223372036854775807"),
    "list 2**64 - 1 beside -1": ([-1, 2**64 - 1], "18446744073709551615"),
    "list 2**64": ([2**64], "18446744073709551616"),
    "negative past the start": ([0, -11], "-11"),
    "list -2**64": ([-2**64], "-18446744073709551616"),
    "uint8": (np.array([200], dtype=np.uint8), "200"),
}


@pytest.mark.parametrize("sel, said", OUT_OF_RANGE.values(), ids=OUT_OF_RANGE.keys())
def test_an_index_outside_the_axis_raises_index_error_with_the_index_as_given(good, sel, said):
    with avf.open(good) as f:
        assert (len(f.header.baselines), len(f.header.channels)) == (10, 4)
        for axis in ("baselines", "channels"):
            with pytest.raises(IndexError, match=r"^%s: index %s is out of range" % (axis, said)):
                f.read(0, **{axis: sel})
            with pytest.raises(IndexError, match=r"^%s: index %s " % (axis, said)):
                f.iter_records(**{axis: sel})


def test_the_largest_indices_an_axis_holds_are_still_taken(good):
    with avf.open(good) as f:
        assert f.read(0, baselines=np.array([9], dtype=np.uint64))["record"].tolist() == [0, 1, 2, 3]
        assert bits(f.read(0, baselines=np.array([9, 0], dtype=np.uint64), channels=[-4])["data"]) == \
            bits(f.read(0)["data"][:, [9, 0]][:, :, [0]])
        with pytest.raises(IndexError, match="scan 18446744073709551615"):
            f.read(np.uint64(2**64 - 1))


def test_a_merge_says_why_it_cannot_take_an_input(tmp_path, good):
    other = gen(tmp_path / "c8.avf", "-n", 1, "-r", 2, "-a", 2, "-c", 8)
    r = avf.merge([good, other], out=tmp_path / "m.avf")
    assert not r.ok and r.reason == "%s has 8 channels, the first input 4" % other
    assert avf.merge([good, good], out=tmp_path / "m.avf").reason is None
    # A damaged input whose scans cannot be found from its end: named, with the ways on.
    damaged = gen(tmp_path / "d.avf", "-n", 3, "-r", 3, "-a", 2, "-c", 4, "-L", "0:1:100")
    with pytest.raises(avf.FormatError) as err:
        avf.merge([good, damaged], out=tmp_path / "m.avf")
    assert str(err.value).startswith("%s: its scans cannot be found from the end of the file (" % damaged)
    assert str(err.value).endswith("repair it first with avfmend, or read it with avf.open, which walks it as "
                                   "avfmend does") and err.value.filename == str(damaged)
    with avf.open(damaged) as f:
        assert f.index == "walk"


# The text's counts against the correlator record: a reader that took the text's would read the
# visibilities from the wrong places (CHANNELS 7 of 8 put every baseline but the first astray).
COUNTS = [("CHANNELS", "7", "CHANNELS is 7 in the text but 8 in the correlator record"),
          ("CHANNELS", "0", "CHANNELS is 0 in the text but 8 in the correlator record"),
          ("CHANNELS", "-5", "CHANNELS is -5 in the text but 8 in the correlator record"),
          ("BASELINE", "6", "BASELINE is 6 in the text but 36 in the correlator record")]


@pytest.mark.parametrize("key, value, said", COUNTS, ids=["%s%s" % c[:2] for c in COUNTS])
def test_text_counts_the_file_does_not_bear_out_are_refused_naming_both_values(tmp_path, key, value, said):
    path = gen(tmp_path / "c.avf", "-n", 3, "-r", "4,7,5", "-c", 8)
    raw = bytearray(path.read_bytes())
    at = raw.index(b"\n" + key.encode().ljust(8) + b"=") + 1
    raw[at:at + 79] = (key.ljust(8) + "= " + value).ljust(79).encode()
    path.write_bytes(bytes(raw))
    with pytest.raises(avf.FormatError, match=said):
        avf.open(path)
    with pytest.raises(avf.FormatError, match=said):
        avf.open_dataset(path)
    verdict = avf.check(path)
    assert verdict["verdict"] == "damaged"
    assert [f["kind"] for f in verdict["faults"]] == ["count mismatch"]
    assert said in verdict["faults"][0]["text"]

"""The avf package against files made by avfgen, decoded independently here, and against the
programs avfmend, avfmerge and avfinfo. The programs' paths come from the environment (AVFGEN,
AVFMEND, AVFMERGE, AVFINFO), as ctest sets them."""

import datetime
import json
import re
import struct
import subprocess

import numpy as np
import pytest

import avf
from support import AVFINFO, AVFMEND, AVFMERGE, gen, needs_programs

pytestmark = needs_programs

MJD = 60123.25
INTEG = 2.0
RECORDS = [4, 0, 6]


@pytest.fixture(scope="module")
def twins(tmp_path_factory):
    """The same observation in both byte orders, for each record version."""
    d = tmp_path_factory.mktemp("twins")
    out = {}
    for version in (4, 3, 0):
        for big in (0, 1):
            out[version, big] = gen(d / f"v{version}b{big}.avf", "-a", 3, "-c", 8, "-n", 3, "-r",
                                    ",".join(map(str, RECORDS)), "-j", MJD, "-t", INTEG, "-V", version, "-B", big)
    return out


def bits(a):
    """Arrays compared bit for bit (the generated data holds NaNs)."""
    return np.ascontiguousarray(a).view(np.uint8)


# ---- An independent reader: the header text and the data records' signatures -------------------

def raw_layout(path):
    data = open(path, "rb").read()
    first = data[:80].split()
    recl = int(first[1])
    text = data[: int(first[2]) * recl]
    keys = {}
    for m in re.finditer(rb"^([A-Z_]{2,8}) *= (.*?) *$", text, re.M):
        keys.setdefault(m.group(1).decode(), m.group(2).decode().strip())
    big = "Big" in keys["BYTE_SEQ"]
    records = {}
    for off in range(0, len(data) - recl + 1, recl):
        m = re.match(rb"DATA(\d{4})\.(\d{5})", data[off:off + 14])
        if m:
            records[int(m.group(1)), int(m.group(2))] = data[off:off + recl]
    return keys, (">" if big else "<"), records


def test_header_and_scans_agree_with_what_avfgen_wrote(twins):
    for (version, big), path in twins.items():
        with avf.open(path) as f:
            h = f.header
            assert h.byte_order == ("big" if big else "little")
            assert h.record_version == version
            assert h.mjd_ref == MJD
            assert len(h.antennas) == 3 and list(h.antennas["name"]) == ["A00", "A01", "A02"]
            assert h.antennas["bx"][1] == 125.5 and h.antennas["by"][1] == -310.25 and h.antennas["bz"][1] == 13.0
            assert len(h.samplers) == 6
            # Every pair of samplers, self-pairs included.
            assert len(h.baselines) == 21
            assert tuple(h.baselines[2])[:4] == (0, 0, 1, 0)
            assert h.channels == list(range(8))
            assert h.keywords["BYTE_SEQ"] == ("Big Endian" if big else "Little Endian")
            assert int(h.keywords["RECL"]) == h.recl and h.keywords["CHANNELS"] == "8"
            assert [s.records for s in f.scans] == RECORDS
            t0 = 0.0
            for i, s in enumerate(f.scans):
                assert (s.number, s.object) == (i, "SRC%04d" % i)
                assert s.ra_app == pytest.approx(0.1 * i) and s.dec_app == pytest.approx(0.5 - 0.01 * i)
                assert s.freq == (325.0e6, 325.0e6) and s.ch_width == 62500.0
                when = datetime.datetime(1858, 11, 17) + datetime.timedelta(days=MJD, seconds=t0)
                # DATE-OBS holds whole seconds, cut from the MJD avfgen computed.
                assert abs((s.date_obs - when).total_seconds()) <= 1.0
                assert s.date_obs.strftime("%b %d %H:%M:%S %Y") in s.date_obs_text
                assert s.offset == s.first_record * h.recl
                r = f.read(i)
                assert r["time"].dtype == np.float64
                np.testing.assert_allclose(r["time"], t0 + INTEG * np.arange(s.records))
                np.testing.assert_allclose(r["mjd"], MJD + r["time"] / 86400.0)
                t0 += (s.records + 1) * INTEG


def test_the_header_keywords_of_long_records_are_read_from_memory_still_held(tmp_path):
    """The keyword lines are taken from a copy of the header's text that lives until they are
    read: with freed memory given back at once and overwritten (as dask's workers set malloc), a
    header of long records gives its keywords, not a crash or garbage."""
    import os
    import sys

    path = gen(tmp_path / "long.avf", "-a", 8, "-c", 1024, "-n", 1, "-r", 1)
    code = ("import avf, json, sys; h = avf.open(sys.argv[1]).header; "
            "print(json.dumps([h.recl, sorted(h.keywords.items())]))")
    env = dict(os.environ, MALLOC_PERTURB_="165", MALLOC_TRIM_THRESHOLD_="65536",
               PYTHONPATH=os.path.dirname(avf.__path__[0]))
    p = subprocess.run([sys.executable, "-c", code, str(path)], capture_output=True, text=True, env=env, timeout=60)
    assert p.returncode == 0, p.stderr
    recl, keywords = json.loads(p.stdout)
    assert recl > 128 << 10
    with avf.open(path) as f:
        assert [list(k) for k in sorted(f.header.keywords.items())] == keywords
        assert f.header.keywords["RECL"] == str(recl)


def avfinfo_json(*args):
    p = subprocess.run([AVFINFO, "--json", *map(str, args)], capture_output=True, text=True)
    return p.returncode, json.loads(p.stdout)


def test_header_and_scans_agree_with_avfinfo(twins):
    for path in twins.values():
        rc, [info] = avfinfo_json(path)
        assert rc == 0
        with avf.open(path) as f:
            h, ih = f.header, info["header"]
            assert (h.recl, h.byte_order + "-endian", h.record_version) == (ih["recl"], ih["byte_order"],
                                                                           ih["record_version"])
            assert (h.mjd_ref, h.integration) == (ih["mjd_ref"], ih["integration"])
            assert (len(h.samplers), len(h.baselines), len(h.channels)) == (ih["samplers"], ih["baselines"],
                                                                           ih["channels"])
            assert list(h.antennas["name"]) == ih["antennas"]
            assert [(s.number, s.object, s.records, s.first_record, s.offset) for s in f.scans] == [
                (s["number"], s["object"], s["records"], s["first_record"] + h.scan_header_records,
                 s["byte_offset"] + h.scan_header_records * h.recl) for s in info["scans"]]


def test_byte_order_twins_read_the_same(twins):
    for version in (4, 3, 0):
        with avf.open(twins[version, 0]) as le, avf.open(twins[version, 1]) as be:
            assert le.header.keywords.keys() == be.header.keywords.keys()
            for k, v in le.header.keywords.items():
                if k != "BYTE_SEQ":
                    assert be.header.keywords[k] == v, k
            assert bits(le.header.baselines).tobytes() == bits(be.header.baselines).tobytes()
            assert bits(le.header.antennas).tobytes() == bits(be.header.antennas).tobytes()
            assert [vars(s) for s in le.scans] == [vars(s) for s in be.scans]
            for s in le.scans:
                a, b = le.read(s.number), be.read(s.number)
                assert a.keys() == b.keys()
                for k in a:
                    if isinstance(a[k], np.ndarray):
                        assert a[k].dtype == b[k].dtype and a[k].dtype.isnative
                        assert bits(a[k]).tobytes() == bits(b[k]).tobytes(), k


def test_a_record_reads_as_its_bytes_decoded_with_struct(twins):
    for (version, big), path in twins.items():
        keys, e, records = raw_layout(path)
        nb, nc = int(keys["BASELINE"]), int(keys["CHANNELS"])
        with avf.open(path) as f:
            for scan, rec in [(0, 0), (0, 3), (2, 1), (2, 5)]:
                raw = records[scan, rec]
                got = f.read(scan, rec, rec + 1)
                (t,) = struct.unpack_from(e + "d", raw, int(keys["TIME_OFF"]))
                (w,) = struct.unpack_from(e + "I", raw, int(keys["WT_OFF"]))
                assert got["time"][0] == t and got["weight"][0] == w
                for name, key in (("flag_rec", "FLGREC"), ("flag_ant", "FLGANT"), ("flag_dat", "FLGDAT")):
                    n = int(keys[key + "SZ"]) // 4
                    assert list(got[name][0]) == list(struct.unpack_from(e + "%dI" % n, raw, int(keys[key + "OF"])))
                vals = struct.unpack_from(e + "%dI" % (2 * nb * nc), raw, int(keys["DATA_OFF"]))
                words = got["data"][0].view(np.float32).view(np.uint32).reshape(nb, nc, 2)
                for b in (0, 7, nb - 1):
                    for c in (0, 3, nc - 1):
                        assert (words[b, c, 0], words[b, c, 1]) == vals[2 * (b * nc + c): 2 * (b * nc + c) + 2]


def test_slices_and_iter_records_cover_the_file(twins):
    with avf.open(twins[4, 1]) as f:
        whole = f.read(2)
        part = f.read(2, 2, 5)
        assert bits(part["data"]).tobytes() == bits(whole["data"][2:5]).tobytes()
        assert f.read(1)["data"].shape == (0, 21, 8)
        chunks = list(f.iter_records(chunk=4))
        assert [(c["scan"], c["start"], len(c["time"])) for c in chunks] == [(0, 0, 4), (2, 0, 4), (2, 4, 2)]
        joined = np.concatenate([c["data"] for c in chunks if c["scan"] == 2])
        assert bits(joined).tobytes() == bits(whole["data"]).tobytes()
    with pytest.raises(ValueError):
        f.read(0)


def test_both_ways_of_reading_give_the_same_arrays(twins, tmp_path):
    """Data areas read straight into the arrays, and records read whole with every area gathered
    from them (the way for layouts whose areas overlap the data), in pieces of a few records."""
    cut = gen(tmp_path / "cut.avf", "-n", 2, "-r", 7, "-c", 4, "-x", 100)
    for path in [*twins.values(), cut]:
        with avf.open(path) as a, avf.open(path) as b:
            assert a._plan(None, None, True) is not None  # avfgen's layouts keep the areas apart
            b.MAX_PIECES = 0  # every record read whole
            a.READ_BYTES = b.READ_BYTES = 3 * a.header.recl
            for s in a.scans:
                ra, rb = a.read(s), b.read(s)
                assert ra.keys() == rb.keys() and ra["short"] == rb["short"]
                for k, v in ra.items():
                    if isinstance(v, np.ndarray):
                        assert v.dtype == rb[k].dtype and bits(v).tobytes() == bits(rb[k]).tobytes(), k


@pytest.mark.parametrize("damage, zeroed, library_says", [
    (["-g", "-1:h"], [], "No HDR keyword found"),                     # the global header overwritten
    # No scan header that can be read, nor scan records to rebuild one from (records of 5012
    # bytes; the global header's 10, then scans of a 2-record header and 3 data records).
    (["-K", 0, "-k", "1,2"], [11, 16, 21], "No SCAN keyword found"),
])
def test_a_file_the_library_cannot_read_raises_format_error(tmp_path, capfd, damage, zeroed, library_says):
    path = gen(tmp_path / "bad.avf", "-n", 3, "-r", 3, *damage)
    raw = bytearray(path.read_bytes())
    for rec in zeroed:
        raw[rec * 5012:(rec + 1) * 5012] = bytes(5012)
    path.write_bytes(raw)
    with pytest.raises(avf.FormatError) as err:
        avf.open(path)
    assert isinstance(err.value, avf.AvfError) and isinstance(err.value, ValueError)
    text = str(err.value)
    assert text.startswith(library_says) and "\n" not in text and err.value.filename == str(path)
    # Taken from the library's channel: nothing reached the process's standard error.
    assert capfd.readouterr().err == ""


def run_program(program, args, cwd):
    p = subprocess.run([program, *args], cwd=cwd, capture_output=True, text=True)
    return p.returncode, p.stdout, p.stderr


MEND_CASES = [
    ([], 0, 64),
    (["-g", "1:2", "-I", "2:1"], 0, 64),  # a garbage record, an inserted one
    (["-k", 1], 0, 64),                  # a lost scan header: records join the scan before
    (["-L", "2:3:100", "-x", 7], 1, 64),  # a record short of bytes, a cut end; eat one per scan
    ([], 0, 2),                          # more scans than allowed
    (["-B", 1, "-P", "0:1:33"], 0, 64),
]


@pytest.mark.parametrize("damage, eat, maxscans", MEND_CASES)
def test_mend_writes_what_avfmend_writes(tmp_path, damage, eat, maxscans):
    src = gen(tmp_path / "in.avf", "-n", 3, "-r", "5,4,6", "-c", 4, *damage)
    prog, lib = tmp_path / "prog", tmp_path / "lib"
    prog.mkdir()
    lib.mkdir()
    rc, out, err = run_program(AVFMEND, ["-i", str(src), "-e", str(eat), "-m", str(maxscans)], prog)
    r = avf.mend(src, workdir=lib, eat=eat, maxscans=maxscans)
    assert (r.status, r.stdout, r.messages) == (rc, out, err)
    assert (lib / "avfmend_out.avf").read_bytes() == (prog / "avfmend_out.avf").read_bytes()
    assert [s["records"] for s in r.scans] == [int(x) for x in re.findall(r"\[ *(\d+) recs\]", out)]
    # Every recovered run is printed " RECOVERED:", except one that ends the input: the last line.
    marked = ["RECOVERED" in line for line in out.splitlines() if "SCAN" in line]
    recovered = [s["recovered"] for s in r.scans]
    assert marked[:-1] == recovered[:-1] and marked[-1:] <= recovered[-1:]
    assert (rc == 255) == (maxscans == 2)


# avfgen's damage to a file of 3 scans of 4 records, and the repair's scan lines: (scan, records,
# recovered). A run found after a loss of sync and appended to the scan before is recovered, also
# when it runs to the end of the input; the count is the scan's running total.
RECOVERED_CASES = {
    "garbage_in_the_last_scan": (["-g", "2:1"], [(0, 4, False), (1, 4, False), (2, 1, False), (2, 3, True)]),
    "garbage_in_a_middle_scan": (["-g", "1:1"], [(0, 4, False), (1, 1, False), (1, 3, True), (2, 4, False)]),
    "record_inserted": (["-I", "1:1"], [(0, 4, False), (1, 1, False), (1, 4, True), (2, 4, False)]),
    "bytes_lost_in_the_last_scan": (["-L", "2:1:100"], [(0, 4, False), (1, 4, False), (2, 2, False), (2, 4, True)]),
}


@pytest.mark.parametrize("big", [0, 1], ids=["little_endian", "big_endian"])
@pytest.mark.parametrize("damage, lines", RECOVERED_CASES.values(), ids=RECOVERED_CASES.keys())
def test_mend_scans_say_recovered_as_the_check_does(tmp_path, damage, lines, big):
    src = gen(tmp_path / "in.avf", "-n", 3, "-r", 4, "-B", big, *damage)
    r = avf.mend(src, workdir=tmp_path)
    assert r.status == 0
    assert [(s["scan"], s["records"], s["recovered"]) for s in r.scans] == lines
    repair = avf.check(src)["repair"]
    assert [(s["scan"], s["records"], s["recovered"]) for s in repair["scans"]] == lines
    # The lines stay as avfmend prints them: a recovered run that ends the input is not marked.
    assert [s["ends_input"] for s in repair["scans"]] == [False] * (len(lines) - 1) + [True]
    marked = [line.startswith(" RECOVERED:") for line in r.stdout.splitlines()]
    assert marked == [s["recovered"] and not s["ends_input"] for s in repair["scans"]]


def test_mend_raises_when_it_cannot_start_and_writes_nothing(tmp_path):
    src = gen(tmp_path / "in.avf", "-n", 2, "-r", 2)
    bad = gen(tmp_path / "bad.avf", "-n", 2, "-r", 2, "-g", "-1:h")
    previous = tmp_path / "avfmend_out.avf"
    previous.write_bytes(b"previous output")
    rc, out, err = run_program(AVFMEND, ["-i", str(bad)], tmp_path)
    with pytest.raises(avf.FormatError) as e:
        avf.mend(bad, workdir=tmp_path)
    assert rc == 1 and str(e.value) == "; ".join(err.splitlines()) and e.value.filename == str(bad)
    for args, raised in [((tmp_path / "none.avf",), FileNotFoundError),
                         ((tmp_path,), IsADirectoryError),
                         ((src, tmp_path / "no" / "out.avf"), FileNotFoundError),
                         ((previous,), ValueError),                     # the input is the output
                         ((src, previous, -1), ValueError)]:            # a negative eat
        with pytest.raises(raised):
            avf.mend(*args, workdir=tmp_path) if len(args) == 1 else avf.mend(*args)
        assert previous.read_bytes() == b"previous output"


@pytest.mark.parametrize("second", [[], ["-B", 1, "-j", 60001.5], ["-c", 8], ["-k", 1]])
def test_merge_writes_what_avfmerge_writes(tmp_path, second):
    a = gen(tmp_path / "a.avf", "-n", 2, "-r", "3,2", "-c", 4)
    b = gen(tmp_path / "b.avf", "-n", 3, "-r", "1,0,2", "-c", 4, "-S", 9, *second)
    prog, lib = tmp_path / "prog", tmp_path / "lib"
    prog.mkdir()
    lib.mkdir()
    rc, out, err = run_program(AVFMERGE, ["-i", f"{a},{b}"], prog)
    if "-k" in second:  # b cannot be indexed: the merge cannot start
        with pytest.raises(avf.FormatError) as e:
            avf.merge([a, b], workdir=lib)
        # avfmerge's reasons, with the file and the ways on.
        assert rc == 1 and e.value.filename == str(b) and str(e.value) == (
            "%s: its scans cannot be found from the end of the file (%s): it is damaged; repair it first with "
            "avfmend, or read it with avf.open, which walks it as avfmend does" % (b, "; ".join(err.splitlines())))
        assert not (lib / "avfmerge_out.avf").exists()
        return
    r = avf.merge([a, b], workdir=lib)
    assert (r.status, r.ok, r.stdout, r.messages) == (rc, rc == 0, out, err)
    assert (lib / "avfmerge_out.avf").exists() == (prog / "avfmerge_out.avf").exists()
    if rc == 0:
        assert (lib / "avfmerge_out.avf").read_bytes() == (prog / "avfmerge_out.avf").read_bytes()
        assert [s["records"] for s in r.scans] == [3, 2, 1, 0, 2]
        with avf.open(lib / "avfmerge_out.avf") as m, avf.open(b) as fb:
            assert bits(m.read(4)["data"]).tobytes() == bits(fb.read(2)["data"]).tobytes()
    else:
        assert r.messages


def test_a_file_cut_inside_its_last_record_reads_its_whole_records(tmp_path):
    path = gen(tmp_path / "cut.avf", "-n", 2, "-r", 4, "-c", 4, "-x", 100)
    whole = gen(tmp_path / "whole.avf", "-n", 2, "-r", 4, "-c", 4)
    with avf.open(path) as f, avf.open(whole) as w:
        assert [s.records for s in f.scans] == [4, 3]
        r = f.read(1)
        assert r["short"] == 0 and len(r["time"]) == 3
        assert bits(r["data"]).tobytes() == bits(w.read(1, 0, 3)["data"]).tobytes()
        # The integration the scan headers state: without avfgen's -t, the correlator's.
        assert w.header.integration == pytest.approx(131072e-6)


@pytest.mark.parametrize("damage", [
    [],                    # intact
    ["-g", "1:2"],         # a garbage record: damaged, with a repair
    ["-k", 1],             # a lost scan header: avfmerge cannot index it
    ["-g", "-1:h"],        # no readable global header: unreadable
    ["-x", 100],           # cut inside its last record
])
def test_check_gives_avfinfos_verdict(tmp_path, damage):
    path = gen(tmp_path / "f.avf", "-n", 3, "-r", "4,3,5", "-c", 4, *damage)
    for quick in (False, True):
        rc, [info] = avfinfo_json(*(["-q"] if quick else []), path)
        verdict = avf.check(path, quick=quick)
        assert verdict == info and verdict["status"] == rc
    assert (verdict["verdict"] == "unreadable") == (damage == ["-g", "-1:h"])


def test_check_of_a_file_that_cannot_be_opened(tmp_path):
    verdict = avf.check(tmp_path / "missing.avf")
    assert (verdict["status"], verdict["verdict"], verdict["reason"]) == (1, "unreadable", "cannot be opened")


def test_read_pieces_refuses_more_records_than_its_arrays_hold(twins):
    """Counts whose products overflow are refused, not read past the arrays."""
    data, rest = np.empty((2, 4), np.uint8), np.empty((2, 4), np.uint8)
    with open(twins[4, 0], "rb") as f:
        for count in (3, 2**62, 2**61 + 1):
            with pytest.raises(ValueError):
                avf._avf.read_pieces(f.fileno(), 0, count, 8, [(0, 4, rest, 0, 0), (4, 4, data, 0, 0)], 0, 0)
        assert avf._avf.read_pieces(f.fileno(), 0, 2, 8, [(0, 4, rest, 0, 0), (4, 4, data, 0, 0)], 0, 0) == 2
        head = twins[4, 0].read_bytes()[:16]
        assert rest.tobytes() == head[0:4] + head[8:12] and data.tobytes() == head[4:8] + head[12:16]


# The keyword lines of a header text are the library's: a line (after the first newline) of more
# than 9 characters with '=' in column 8, up to the line that begins with END_OF_HEADER.
@pytest.mark.parametrize("text, lines", [
    (b"HDR 1\nRECL    = 5012\nOBJECT  = 3C286  \n", [(b"RECL    ", b"5012"), (b"OBJECT  ", b"3C286  ")]),
    (b"RECL    = 1\n", []),                                          # the first line is no line
    (b"x\nSHORT   =\nNOEQ      5\nTAB    =  v\nKEY\t    =\tv\n", [(b"KEY\t    ", b"v")]),
    (b"x\nA       = 1\nEND_OF_HEADER\nB       = 2\n", [(b"A       ", b"1")]),
    (b"x\nA       = 1 END_OF_HEADER\nB       = 2", [(b"A       ", b"1 END_OF_HEADER"), (b"B       ", b"2")]),
    (b"x\nNAME    = \xff\xfeA\r\n", [(b"NAME    ", b"\xff\xfeA\r")]),
    (b"", []),
])
def test_keyword_lines(text, lines):
    assert avf._avf.keyword_lines(text) == lines

"""What "intact" means, as a property over seeded mutations of avfgen's files in both byte orders:
avf.check (avfinfo's check) calls a file intact when nothing is lost and no stated value changes.
Then avf.open reads it, and avf.mend (avfmend's engine, the same bytes) keeps every record and
every value: its output reads back with the same header values, scans and records. A file that
avf.mend copies as it is and avf.open reads is always intact; how a header is rendered (spacing,
host lines, fillings) never makes a file damaged.

"As it is": for a file of this host's byte order, byte for byte. A file of the other byte order is
converted by avfmend; there it is what converting it writes, that is the file with its binary
numbers reversed field by field and its BYTE_SEQ line, where it reads as a writer of that byte
order writes it, replaced by this host's. The conversion is done here, from the records' field
layouts, for files of the reference record layout (avfgen -V 0)."""

import json
import os
import random
import struct
import subprocess
import sys
import warnings

import pytest

import avf

AVFGEN = os.environ.get("AVFGEN")
pytestmark = pytest.mark.skipif(not AVFGEN, reason="AVFGEN not set")

HOST_BIG = sys.byteorder == "big"
MUTATIONS = 240  # for each byte order
CORR_SIZE, SCAN_SIZE, LINE = 31152, 320, 80


def gen(path, *args):
    subprocess.run([AVFGEN, "-o", str(path), *map(str, args)], check=True, capture_output=True)
    return path.read_bytes()


def byte_seq_line(big):
    text = "BYTE_SEQ=  %s Endian" % ("Big" if big else "Little")
    return (text.ljust(LINE - 1) + "\n").encode()


# ---- The file's structure, from its own first lines ---------------------------------------------

class Structure:
    """Where the headers and data records of a clean file lie."""

    def __init__(self, data):
        first = data[:LINE].split()
        self.recl, self.lrecs, self.lbrecs = int(first[1]), int(first[2]), int(first[3])
        scan = data[self.lrecs * self.recl:][:LINE].split()
        self.srecs, self.sbrecs = int(scan[1]), int(scan[2])
        self.scans, self.records = [], []
        pos = self.lrecs * self.recl
        while pos + self.recl <= len(data):
            if data[pos:pos + 4] == b"SCAN":
                self.scans.append(pos)
                pos += self.srecs * self.recl
            else:
                self.records.append(pos)
                pos += self.recl

    def headers(self):
        """(start, records, binary records) of every header."""
        return [(0, self.lrecs, self.lbrecs)] + [(s, self.srecs, self.sbrecs) for s in self.scans]


# ---- Conversion to the other byte order, field by field -----------------------------------------

def corr_fields():
    """(offset, width, count) of the numbers of the correlator record in its reference layout."""
    fields = []
    for a in range(32):  # antennas: name, sampler ids, then bx, by, bz, d0[4], p0[4]
        fields.append((72 + 96 * a + 8, 8, 11))
    corrpar = 72 + 32 * 96 + 120 * 4 + 2112 * 12
    fields.append((corrpar, 4, 14))  # macs .. clock
    daspar = corrpar + 60
    fields += [(daspar, 4, 7), (daspar + 28, 2, 3), (daspar + 34, 2, 1024), (daspar + 2084, 8, 5)]
    return fields


SCAN_FIELDS = [(0, 4, 2), (80, 4, 1), (84, 2, 2),  # status, t; project antmask, bandmask, seq
               (120, 4, 4), (136, 8, 18), (280, 4, 8), (312, 2, 4)]  # source: flux, doubles, ints, shorts


def reverse_fields(b, at, fields):
    for off, width, count in fields:
        for i in range(count):
            p = at + off + i * width
            b[p:p + width] = b[p:p + width][::-1]


def fits(off, size, recl):
    return off >= 0 and size >= 0 and off + size <= recl


def converted(data, st, layout):
    """The file as avfmend converts it, when every header and record is where `st` says."""
    b = bytearray(data)
    seq = data.find(b"\nBYTE_SEQ=", 0, (st.lrecs - st.lbrecs) * st.recl) + 1
    if seq and data[seq:seq + LINE] == byte_seq_line(not HOST_BIG):
        b[seq:seq + LINE] = byte_seq_line(HOST_BIG)
    corr = (st.lrecs - st.lbrecs) * st.recl
    b[corr] ^= 1  # the record's byte-order flag
    reverse_fields(b, corr, corr_fields())
    for s in st.scans:
        reverse_fields(b, s + (st.srecs - st.sbrecs) * st.recl, SCAN_FIELDS)
    for r in st.records:
        words = layout["data_size"] // 4 if layout["data_size"] >= 0 else -1
        areas = [(layout["data_off"], 4, words), (layout["wt_off"], 4, 1), (layout["time_off"], 8, 1)]
        reverse_fields(b, r, [(off, w, n) for off, w, n in areas if fits(off, w * n, st.recl)])
    return bytes(b)


# ---- Mutations of the headers -------------------------------------------------------------------

VALUES = [b"99999999999999999999", b"-1", b"abc", b"2147483647", b"0", b"0x10", b"", b"1e300"]


def keyword_edit(b, st, rng):
    start, recs, brecs = rng.choice(st.headers())
    text = bytes(b[start:start + (recs - brecs) * st.recl])
    lines = [i for i in range(0, len(text) - LINE + 1, LINE) if text[i + 8:i + 9] == b"="]
    at = start + rng.choice(lines)
    value = rng.choice(VALUES + [bytes(b[at + 10:at + 20]).rstrip() + b"1"])
    b[at + 10:at + LINE - 1] = value[:LINE - 11].ljust(LINE - 11)


def scan_line_edit(b, st, rng):
    at = rng.choice(st.scans)
    field = rng.choice([(4, 8), (16, 24), (24, 32)])  # the scan number, the two counts
    b[at + field[0]:at + field[1]] = str(rng.randrange(100)).encode().ljust(field[1] - field[0])[:field[1] - field[0]]


def binary_word(b, st, rng):
    start, recs, brecs = rng.choice(st.headers())
    size = CORR_SIZE if start == 0 else SCAN_SIZE
    at = start + (recs - brecs) * st.recl + 4 * rng.randrange(size // 4)
    b[at:at + 4] = rng.choice([b"\0\0\0\0", b"\xff\xff\xff\xff", rng.randbytes(4)])


def bit_flip(b, st, rng):
    start, recs, _ = rng.choice(st.headers() + [(r, 0, 0) for r in st.records])
    length = recs * st.recl if recs else 17  # a header whole, or a data record's signature
    b[start + rng.randrange(length)] ^= 1 << rng.randrange(8)


def swap_records(b, st, rng):
    start, recs, brecs = rng.choice(st.headers())
    i = rng.choice([recs - brecs - 1, rng.randrange(recs)])  # the last text record, or any
    j = rng.choice([i + 1, rng.randrange(recs)]) % recs
    a, c = (start + k * st.recl for k in (i, j))
    b[a:a + st.recl], b[c:c + st.recl] = b[c:c + st.recl], b[a:a + st.recl]


def text_lines(b, st, start, recs, brecs):
    text = bytes(b[start:start + (recs - brecs) * st.recl])
    end = text.find(b"\nEND_OF_HEADER")
    return text, [i for i in range(0, end if end > 0 else len(text), LINE) if i + LINE <= len(text)]


HOST_VALUES = [b"1 2 4 8 4 8", b"1 2 4 4 4 8", b"char short int long float double", b"abc", b"Big Endian",
               b"Little Endian", b"Twos Comp", b"IEEE", b""]


def host_line_edit(b, st, rng):
    """A writer's own description of its host: how a header is rendered."""
    text, lines = text_lines(b, st, 0, st.lrecs, st.lbrecs)
    hosts = [i for i in lines if text[i:i + 8].rstrip() in (b"D_TYPE", b"D_SIZE", b"D_ALIGN", b"INT_REP", b"FL_REP",
                                                             b"BYTE_SEQ")]
    at = rng.choice(hosts)
    b[at + 10:at + LINE - 1] = (b" " + rng.choice(HOST_VALUES)).ljust(LINE - 11)


def spacing_edit(b, st, rng):
    """Blanks after a keyword's "=", its value moved right."""
    start, recs, brecs = rng.choice(st.headers())
    text, lines = text_lines(b, st, start, recs, brecs)
    at = start + rng.choice([i for i in lines if text[i + 8:i + 9] == b"="])
    k = rng.randrange(1, 4)
    b[at + 9:at + LINE - 1] = (b" " * k + bytes(b[at + 9:at + LINE - 1]))[:LINE - 10]


def comment_edit(b, st, rng):
    """A comment line's words, or a NUL of the filling after END_OF_HEADER."""
    start, recs, brecs = rng.choice(st.headers())
    text, lines = text_lines(b, st, start, recs, brecs)
    comments = [i for i in lines if text[i:i + 1] == b"*"]
    if comments and rng.random() < 0.5:
        at = start + rng.choice(comments)
        b[at + 1:at + LINE - 1] = b" another writer's words".ljust(LINE - 2)
    else:
        end = text.find(b"\nEND_OF_HEADER")
        fill = text.find(b"\n", end + 1) + 1
        if 0 < fill < len(text):
            b[start + rng.randrange(fill, len(text))] ^= rng.choice([0x20, 0x01])


# Mutations that mostly change values, and mutations of how a header is rendered.
VALUE_MUTATORS = [keyword_edit, scan_line_edit, binary_word, bit_flip, swap_records]
RENDERING_MUTATORS = [host_line_edit, spacing_edit, comment_edit]
MUTATORS = VALUE_MUTATORS + RENDERING_MUTATORS


# ---- The property -------------------------------------------------------------------------------

def opens(path):
    """Whether avf.open reads the file; any exception is a refusal."""
    try:
        avf.open(path).close()
        return True
    except Exception:  # noqa: BLE001
        return False


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    """The same clean file in this host's byte order and in the other."""
    d = tmp_path_factory.mktemp("intact")
    args = ("-n", 3, "-r", "2,1,3", "-a", 3, "-c", 4, "-V", 0)
    little, big = gen(d / "le.avf", *args, "-B", int(HOST_BIG)), gen(d / "be.avf", *args, "-B", int(not HOST_BIG))
    return {"this host's": little, "the other": big}


def test_the_conversion_here_is_avfmends(files, tmp_path):
    """The conversion done here turns a clean file of the other byte order into its twin."""
    other = files["the other"]
    path = tmp_path / "other.avf"
    path.write_bytes(other)
    with avf.open(path) as f:
        layout = f.header.layout
    assert converted(other, Structure(other), layout) == files["this host's"]


# Where a header or record lies: not a value of the file.
PLACES = {"header_offset", "header_record", "offset", "first_record"}


def values(path):
    """Everything the library reads from a file: the global header's values, every scan's, and
    every record with its time, weight and flags."""
    with avf.open(path) as f:
        h = f.header
        header = (h.recl, h.record_version, h.version_text, h.mjd_ref, h.integration, h.antennas.tobytes(),
                  h.samplers, h.baselines.tobytes(), h.baseline_pols.tobytes(), h.channels,
                  sorted(h.layout.items()))
        scans = [sorted((k, v) for k, v in vars(sc).items() if not k.startswith("_") and k not in PLACES)
                 for sc in f]
        records = []
        for n in range(len(f)):
            with warnings.catch_warnings():
                warnings.simplefilter("error")  # a record left out is a value lost
                got = f.read(n)
            records.append({k: v.tobytes() if hasattr(v, "tobytes") else v for k, v in got.items()})
        return header, scans, records


@pytest.mark.parametrize("order", ["this host's", "the other"])
def test_intact_exactly_when_nothing_is_lost_and_no_value_changes(files, order, tmp_path):
    clean = files[order]
    st = Structure(clean)
    rng = random.Random(23 if order == "this host's" else 32)
    path, out = tmp_path / "m.avf", tmp_path / "avfmend_out.avf"
    seen, verdicts = {}, {}
    for n in range(MUTATIONS):
        mutate = MUTATORS[n % len(MUTATORS)]
        b = bytearray(clean)
        mutate(b, st, rng)
        data = bytes(b)
        path.write_bytes(data)
        verdict = avf.check(path)
        readable = opens(path)
        try:
            mended = avf.mend(path, workdir=tmp_path)
        except avf.AvfError:  # a run that cannot start (its global header unreadable) raises
            mended = None
        copied = False
        if readable and mended is not None and mended.status == 0:
            with avf.open(path) as f:
                other = (f.header.byte_order == "big") != HOST_BIG
                expected = converted(data, st, f.header.layout) if other else data
            copied = out.read_bytes() == expected
        intact = verdict["verdict"] == "intact"
        why = (mutate.__name__, n, verdict["faults"], verdict["notes"])
        if copied and readable:
            assert intact, why
        if intact:
            assert readable and mended is not None and mended.status == 0, why
            assert values(out) == values(path), why
            if not copied:
                assert verdict["notes"], why  # what avfmend writes otherwise is said
        seen[mutate.__name__, intact] = seen.get((mutate.__name__, intact), 0) + 1
        verdicts[verdict["verdict"]] = verdicts.get(verdict["verdict"], 0) + 1
    print("verdicts (%s byte order, %d mutations): %s; by mutation: %s" % (order, MUTATIONS, verdicts, seen))
    # Every kind of mutation of values damaged some files; renderings left files intact.
    for mutate in VALUE_MUTATORS:
        assert seen.get((mutate.__name__, False)), (mutate.__name__, seen)
    for mutate in RENDERING_MUTATORS:
        assert seen.get((mutate.__name__, True)), (mutate.__name__, seen)


# ---- Merges of intact files ---------------------------------------------------------------------

def test_merges_of_intact_files_are_intact(tmp_path):
    """The README's merge (a repaired file and the next night's, of the other byte order) and a
    merge of five intact files: a merge writes each scan header's SCAN line with the scan's index
    within its own input, which is how it is rendered, not damage. avfinfo, avf.check and
    avf.survey agree."""
    night = tmp_path / "night"
    night.mkdir()
    gen(tmp_path / "obs.avf", "-n", 3, "-r", 4, "-I", "1:2", "-x", 100)
    gen(tmp_path / "next.avf", "-n", 2, "-r", 3, "-j", 60001, "-B", 1)
    mended = avf.mend(tmp_path / "obs.avf", out=tmp_path / "obs_fixed.avf")
    assert mended.status == 0
    avf.merge([tmp_path / "obs_fixed.avf", tmp_path / "next.avf"], out=night / "readme.avf")
    parts = [tmp_path / ("p%d.avf" % i) for i in range(5)]
    for i, part in enumerate(parts):
        gen(part, "-n", 2 + i % 2, "-r", 2, "-j", 60000 + i, "-B", i % 2)
    avf.merge(parts, out=night / "five.avf")
    for name, scans in (("readme.avf", 5), ("five.avf", 12)):
        path = night / name
        verdict = avf.check(path)
        assert (verdict["verdict"], verdict["faults"]) == ("intact", []), verdict["faults"]
        assert len(verdict["scans"]) == scans
        assert verdict["notes"]  # the SCAN-line numbers a merge writes
        info = subprocess.run([os.environ.get("AVFINFO", "avfinfo"), str(path)], capture_output=True, text=True)
        assert info.returncode == 0, info.stdout
    survey = subprocess.run([sys.executable, "-m", "avf.survey", str(night), "--workers", "1", "--json-lines",
                             str(tmp_path / "survey.jsonl")], capture_output=True, text=True)
    assert survey.returncode == 0, survey.stdout + survey.stderr
    rows = [json.loads(line) for line in (tmp_path / "survey.jsonl").read_text().splitlines()]
    assert [(os.path.basename(r["file"]), r["verdict"]) for r in rows] == [("five.avf", "intact"),
                                                                           ("readme.avf", "intact")]

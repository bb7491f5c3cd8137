"""What "intact" means, as a property over seeded mutations of avfgen's files in both byte orders:
avf.check (avfinfo's check) calls a file intact exactly when avf.mend (avfmend's engine, the same
bytes) copies it as it is and avf.open reads it.

"As it is": for a file of this host's byte order, byte for byte. A file of the other byte order is
converted by avfmend; it is intact exactly when avfmend writes what converting it writes, that is
the file with its binary numbers reversed field by field and its BYTE_SEQ line, where it reads as
a writer of that byte order writes it, replaced by this host's. The conversion is done here, from
the records' field layouts, for files of the reference record layout (avfgen -V 0)."""

import os
import random
import struct
import subprocess
import sys

import pytest

import avf

AVFGEN = os.environ.get("AVFGEN")
pytestmark = pytest.mark.skipif(not AVFGEN, reason="AVFGEN not set")

HOST_BIG = sys.byteorder == "big"
MUTATIONS = 150  # for each byte order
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


MUTATORS = [keyword_edit, scan_line_edit, binary_word, bit_flip, swap_records]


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


@pytest.mark.parametrize("order", ["this host's", "the other"])
def test_intact_exactly_when_avfmend_copies_it_and_it_opens(files, order, tmp_path):
    clean = files[order]
    st = Structure(clean)
    rng = random.Random(23 if order == "this host's" else 32)
    path, out = tmp_path / "m.avf", tmp_path / "avfmend_out.avf"
    seen = {}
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
        assert intact == (copied and readable), (mutate.__name__, n, verdict["faults"])
        seen[mutate.__name__, intact] = seen.get((mutate.__name__, intact), 0) + 1
    # Every kind of mutation damaged some files, and some left files intact.
    for mutate in MUTATORS:
        assert seen.get((mutate.__name__, False)), (mutate.__name__, seen)
    assert sum(n for (_, intact), n in seen.items() if intact) > 0, seen

"""Damaged files read in full: every record returned bears its own signature, found here in the
file's bytes, and holds no bytes of another; what is left out is named in one warning, or raises
with strict=True; and the records returned are the records avfmend's repair of the file holds."""

import os
import re
import subprocess
import warnings

import numpy as np
import pytest

import avf
from support import AVFMEND, bits, gen, needs_programs

pytestmark = needs_programs

# Each damage, and whether reading the file leaves something out: a lost scan header whose scan
# record survived is rebuilt by the repair's walk, so all its records come back; a record that lost
# bytes holds the next one's first bytes, and is left out.
DAMAGE = {
    "overwritten record": (["-g", "1:1"], True),
    "inserted garbage record": (["-I", "1:2"], True),
    "lost scan header": (["-k", 1], False),
    "bytes lost inside a record": (["-L", "1:2:100"], True),
    "first record overwritten, last one too": (["-g", "1:0,1:4"], True),
}
FIELDS = ("time", "weight", "flag_rec", "flag_ant", "flag_smp", "flag_bas", "flag_dat", "flag_data", "data")


def read_with_warnings(f, *args, **kw):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        r = f.read(*args, **kw)
    return r, [str(w.message) for w in caught if issubclass(w.category, avf.AvfWarning)]


def repaired_records(src, tmp_path):
    """Every record of avfmend's repair of src, by its time (each record's time is its own)."""
    subprocess.run([AVFMEND, "-i", str(src)], cwd=tmp_path, capture_output=True)
    out = {}
    with avf.open(tmp_path / "avfmend_out.avf") as f:
        for r in f.iter_records(flags="decoded"):
            for i, t in enumerate(r["time"]):
                out[t] = {k: r[k][i] for k in FIELDS}
    return out


@pytest.mark.parametrize("big", [0, 1])
@pytest.mark.parametrize("damage, leaves_out", DAMAGE.values(), ids=DAMAGE.keys())
def test_a_damaged_file_gives_only_records_that_bear_their_own_signature(tmp_path, damage, leaves_out, big):
    path = gen(tmp_path / "d.avf", "-n", 3, "-r", "4,5,3", "-a", 2, "-c", 4, "-B", big, *damage)
    raw = path.read_bytes()
    repaired = repaired_records(path, tmp_path)
    warned = 0
    with avf.open(path) as f:
        for s in f:
            r, said = read_with_warnings(f, s, flags="decoded")
            for rec, off in zip(r["record"], r["offset"]):
                assert raw[off:off + 14] == b"DATA%04d.%05d" % (s.signature_scan, rec)
            # The records returned are the repair's, whole.
            for i, t in enumerate(r["time"]):
                assert all(bits(r[k][i]) == bits(repaired[t][k]) for k in FIELDS)
            left_out = sorted(set(range(s.records)) - set(r["record"].tolist()))
            assert len(said) <= 1
            if said:
                warned += 1
                text = said[0]
                assert text.startswith("%s, scan %d " % (path, s.number))
                named = {int(k): int(off) for k, off in re.findall(r"record (\d+) at byte offset (\d+)", text)}
                cut = {int(k): int(nxt) for k, nxt in
                       re.findall(r"record (\d+) at byte offset \d+ \(the next signature begins at byte offset (\d+)",
                                  text)}
                for k, off in named.items():
                    if k in cut:  # another signature begins within its span
                        assert off < cut[k] < off + f.header.recl and raw[cut[k]:cut[k] + 4] in (b"DATA", b"SCAN")
                    else:
                        assert raw[off:off + 14] != b"DATA%04d.%05d" % (s.signature_scan, k)
                # Every record number left out is named, or lies in bytes named as holding none.
                assert set(named) <= set(left_out) and (set(named) == set(left_out) or "bytes" in text)
                with pytest.raises(avf.FormatError, match="scan %d " % s.number):
                    f.read(s, strict=True)
            else:
                assert left_out == [] and f.read(s, strict=True)["record"].tolist() == r["record"].tolist()
            # Read in chunks, the scan gives the same records, and no chunk warns twice.
            chunks = [read_with_warnings(f, s, a, a + 2) for a in range(0, s.records, 2)]
            assert np.concatenate([c["record"] for c, _ in chunks] + [[]]).tolist() == r["record"].tolist()
            assert all(len(w) <= 1 for _, w in chunks)
    assert (warned >= 1) == leaves_out


def test_a_record_that_lost_bytes_is_left_out_and_named(tmp_path):
    # 300 bytes lost inside record 20: its span ends with the first 300 bytes of record 21.
    path = gen(tmp_path / "n4.avf", "-n", 3, "-r", 30, "-a", 6, "-c", 64, "-K", 2, "-L", "0:20:300")
    raw = path.read_bytes()
    with avf.open(path) as f:
        recl = f.header.recl
        off = f[0]._runs[0][0] + 20 * recl  # found from the start of the scan: nothing before it was lost
        assert raw[off:off + 14] == b"DATA0000.00020" and raw[off + recl - 300:off + recl - 286] == b"DATA0000.00021"
        r, said = read_with_warnings(f, 0)
        assert r["record"].tolist() == [k for k in range(30) if k != 20]
        assert len(said) == 1 and "record 20 at byte offset %d" % off in said[0]
        assert "next signature begins at byte offset %d, 300 bytes before its end" % (off + recl - 300) in said[0]
        # Records 19 and 21 around it are whole and their own.
        assert raw[r["offset"][20]:r["offset"][20] + 14] == b"DATA0000.00021"
        with pytest.raises(avf.FormatError, match="record 20 at byte offset %d" % off):
            f.read(0, strict=True)
        # A range that does not hold it says nothing; one that does, says it.
        assert read_with_warnings(f, 0, 0, 20)[1] == [] and read_with_warnings(f, 0, 21)[1] == []
        assert read_with_warnings(f, 0, 20, 21)[0]["record"].tolist() == []
        for s in f.scans[1:]:
            assert read_with_warnings(f, s)[1] == [] and f.read(s, strict=True)["record"].tolist() == list(range(30))
    # avfmend still writes it.
    subprocess.run([AVFMEND, "-i", str(path)], cwd=tmp_path, capture_output=True)
    with avf.open(tmp_path / "avfmend_out.avf") as m:
        assert m[0].records == 30 and m.read(0, strict=True)["record"].tolist() == list(range(30))
    pytest.importorskip("xarray")
    for files in ([path], [path, path]):
        with pytest.warns(avf.AvfWarning, match="record 20 at byte offset %d" % off):
            ds = avf.open_dataset(path) if len(files) == 1 else avf.open_mfdataset(files)
        with ds:
            assert ds.sizes["time"] == 89 * len(files)
            assert ds.record.values[ds.scan.values == 0].tolist() == [k for k in range(30) if k != 20] * len(files)


def test_a_file_that_shrinks_after_it_was_opened_says_what_it_no_longer_holds(tmp_path):
    path = gen(tmp_path / "s.avf", "-n", 2, "-r", "3,6", "-a", 2, "-c", 4)
    with avf.open(path) as f:
        recl, last = f.header.recl, f[1]
        os.truncate(path, os.path.getsize(path) - 2 * recl - 5)  # records 3 to 5 of scan 1 go
        r, said = read_with_warnings(f, 1)
        assert r["record"].tolist() == [0, 1, 2] and r["short"] == 3
        assert len(said) == 1 and "records 3 to 5, which the file no longer holds" in said[0]
        assert "now ends at byte offset %d" % os.path.getsize(path) in said[0]
        with pytest.raises(avf.FormatError, match="records 3 to 5, which the file no longer holds"):
            f.read(last, strict=True)
        # A range before the new end is whole, and says nothing.
        assert read_with_warnings(f, 1, 0, 3)[1] == [] and read_with_warnings(f, 0)[1] == []
        assert read_with_warnings(f, 1, 4, 5)[0]["short"] == 1

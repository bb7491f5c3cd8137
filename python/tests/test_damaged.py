"""Damaged files read in full: every record returned bears its own signature, found here in the
file's bytes; what is left out is named in one warning, or raises with strict=True; and the records
returned are the records avfmend's repair of the file holds."""

import re
import subprocess
import warnings

import numpy as np
import pytest

import avf
from support import AVFMEND, bits, gen, needs_programs

pytestmark = needs_programs

# Each damage, and whether reading the file leaves something out: a lost scan header whose scan
# record survived is rebuilt by the repair's walk, and a record that lost bytes at its end is read
# whole (with the next one's first bytes), so all their records come back.
DAMAGE = {
    "overwritten record": (["-g", "1:1"], True),
    "inserted garbage record": (["-I", "1:2"], True),
    "lost scan header": (["-k", 1], False),
    "bytes lost inside a record": (["-L", "1:2:100"], False),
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
                for k, off in named.items():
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

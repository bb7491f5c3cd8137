"""The package as a Python programmer meets it: a file is a sequence of scans, the package has a
version, and mend and merge write to the path given (or the programs' names in the current folder)
as the programs write: under a temporary name, renamed at the end."""

import os
import re
import subprocess

import avf
from support import AVFMEND, bits, gen, needs_programs

pytestmark = needs_programs

SOURCE = os.path.join(os.path.dirname(__file__), "..", "..")


def test_a_file_is_a_sequence_of_its_scans(tmp_path):
    path = gen(tmp_path / "s.avf", "-n", 3, "-r", "2,0,1", "-c", 4, "-a", 2)
    with avf.open(path) as f:
        assert len(f) == 3 and list(f) == f.scans and [s.records for s in f] == [2, 0, 1]
        assert f[0] is f.scans[0] and f[-1] is f.scans[2] and f[1:] == f.scans[1:]
        assert f.baselines is f.header.baselines


def test_the_version_is_the_projects():
    with open(os.path.join(SOURCE, "CMakeLists.txt")) as f:
        version = re.search(r"project\(avftools VERSION (\S+)", f.read()).group(1)
    assert avf.__version__ == version


def names_in(folder):
    return sorted(os.listdir(folder))


def test_mend_and_merge_write_the_path_given_as_the_programs_do(tmp_path, monkeypatch):
    src = gen(tmp_path / "in.avf", "-n", 2, "-r", 3, "-c", 4, "-B", 1)
    later = gen(tmp_path / "later.avf", "-n", 1, "-r", 2, "-c", 4, "-j", 60001)
    program = tmp_path / "program"
    program.mkdir()
    subprocess.run([AVFMEND, "-i", str(src)], cwd=program, capture_output=True)
    out = tmp_path / "sub" / "fixed.avf"
    out.parent.mkdir()
    out.write_bytes(b"previous")
    out.chmod(0o640)
    r = avf.mend(src, out)
    assert (r.ok, r.written, r.output) == (True, True, str(out))
    assert out.read_bytes() == (program / "avfmend_out.avf").read_bytes()
    assert out.stat().st_mode & 0o777 == 0o640 and names_in(out.parent) == ["fixed.avf"]
    m = avf.merge([out, later], out=out.parent / "both.avf")
    assert m.ok and [s["records"] for s in m.scans] == [3, 3, 2] and names_in(out.parent) == ["both.avf", "fixed.avf"]
    # Without out, the programs' names in the current folder.
    monkeypatch.chdir(tmp_path / "sub")
    assert avf.mend(src).output == "./avfmend_out.avf" and avf.merge([src, later]).ok
    assert names_in(".") == ["avfmend_out.avf", "avfmerge_out.avf", "both.avf", "fixed.avf"]
    with avf.open("avfmend_out.avf") as a, avf.open(out) as b:
        assert bits(a.read(1)["data"]) == bits(b.read(1)["data"])


def test_a_run_that_ends_early_returns_ok_false(tmp_path):
    src = gen(tmp_path / "in.avf", "-n", 3, "-r", 2, "-c", 4)
    other = gen(tmp_path / "other.avf", "-n", 1, "-r", 2, "-c", 8)
    r = avf.mend(src, tmp_path / "m.avf", maxscans=2)
    assert (r.status, r.ok, r.written) == (255, False, True) and "MaxScan [2] reached!" in r.messages
    with avf.open(tmp_path / "m.avf") as f:
        assert len(f) == 2
    m = avf.merge([src, other], out=tmp_path / "x.avf")
    assert (m.status, m.ok, m.written) == (1, False, False) and not (tmp_path / "x.avf").exists()

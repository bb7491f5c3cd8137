"""python3 -m avf.survey DIR --repair OUTDIR: every damaged file repaired on a cluster of two worker
processes into OUTDIR under its own name, each byte for byte what avfmend writes; the night is
only read (DIR is unchanged, byte for byte); an intact file is copied only when asked; the table
and the JSON lines say what was written and recovered; OUTDIR in the night, or over an input, is
refused."""

import hashlib
import json
import os
import subprocess
import sys

import pytest

distributed = pytest.importorskip("distributed")

import avf  # noqa: E402
from support import gen, needs_programs  # noqa: E402

pytestmark = needs_programs


def listing(top):
    out = {}
    for d, dirs, files in os.walk(top):
        for f in files + [x for x in dirs if os.path.islink(os.path.join(d, x))]:
            p = os.path.join(d, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, top)] = hashlib.sha256(fh.read()).hexdigest()
    return out


def damage(path, at=0.5, n=300):
    b = bytearray(open(path, "rb").read())
    k = int(len(b) * at)
    b[k:k + n] = b"\xa5" * n
    open(path, "wb").write(b)
    return path


def avfmend(path, cwd):
    os.makedirs(cwd, exist_ok=True)
    subprocess.run([os.environ["AVFMEND"], "-i", os.path.abspath(path)], cwd=cwd, capture_output=True)
    with open(os.path.join(cwd, "avfmend_out.avf"), "rb") as f:
        return f.read()


@pytest.fixture(scope="module")
def scheduler():
    with distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        yield c.scheduler_address


@pytest.fixture
def night(tmp_path):
    d = tmp_path / "night"
    (d / "sub").mkdir(parents=True)
    gen(d / "good.avf", "-n", 2, "-r", 4, "-a", 2, "-c", 4)
    damage(gen(d / "torn.avf", "-n", 3, "-r", 8, "-a", 2, "-c", 4, "-S", 3))  # garbage in place of records
    damage(gen(d / "sub" / "cut.avf", "-n", 3, "-r", 8, "-a", 3, "-c", 8, "-S", 5, "-B", 1), at=0.4)
    (d / "junk.avf").write_bytes(b"no header here\n" * 10)
    return d


def survey(*args):
    env = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))
    return subprocess.run([sys.executable, "-m", "avf.survey", *map(str, args)], capture_output=True, text=True,
                          env=env, timeout=300)


@pytest.mark.parametrize("copy", [False, True], ids=["damaged only", "intact copied"])
def test_a_night_is_repaired_on_the_cluster_as_avfmend_repairs_each_file(tmp_path, night, scheduler, copy):
    before = listing(night)
    out = tmp_path / "repaired"
    p = survey(night, "--repair", out, "--scheduler", scheduler, "--json-lines", tmp_path / "j", *(
        ["--copy-intact"] if copy else []))
    assert p.returncode == 1, p.stderr  # junk.avf is unreadable
    assert listing(night) == before
    expected = {"torn.avf", os.path.join("sub", "cut.avf")} | ({"good.avf"} if copy else set())
    assert set(listing(out)) == expected
    for name in ("torn.avf", os.path.join("sub", "cut.avf")):
        assert (out / name).read_bytes() == avfmend(night / name, tmp_path / ("ref-" + os.path.basename(name)))
    if copy:
        assert (out / "good.avf").read_bytes() == (night / "good.avf").read_bytes()
    rows = {line.split()[0]: line.split()[1:] for line in p.stdout.splitlines()[1:-2]}
    lines = [json.loads(x) for x in (tmp_path / "j").read_text().splitlines()]
    by_name = {os.path.relpath(x["file"], night): x for x in lines}
    for name in ("torn.avf", os.path.join("sub", "cut.avf")):
        rep = by_name[name]["repair"]
        mended = avf.mend(night / name, out=tmp_path / "again.avf")
        assert rep["status"] == mended.status == 0 and rep["output"] == str(out / name)
        # A scan's line gives its running total: a run appended to it adds the difference.
        totals, recovered = {}, 0
        for s in mended.scans:
            recovered += s["records"] - totals.get(s["scan"], 0) if s["recovered"] else 0
            totals[s["scan"]] = s["records"]
        assert (rep["written"], rep["recovered"]) == (sum(totals.values()), recovered)
        with avf.open(out / name) as f:
            assert rep["written"] == sum(s.records for s in f.scans)
        assert rows[name][-3:] == [str(rep["written"]), str(rep["recovered"]), "repaired"]
    assert by_name["junk.avf"]["repair"] is None and rows["junk.avf"][-3:] == ["-", "-", "-"]
    assert (by_name["good.avf"]["repair"] is not None) == copy
    assert rows["good.avf"][-1] == ("copied" if copy else "-")
    counts = p.stdout.splitlines()[-1]
    assert counts.startswith("2 repaired (") and counts.endswith(", %d copied, 0 failed" % (1 if copy else 0))


@pytest.mark.parametrize("where", ["the night", "inside the night", "a file"])
def test_an_output_folder_in_the_night_or_no_folder_is_refused(tmp_path, night, where):
    out = {"the night": night, "inside the night": night / "sub" / "out", "a file": night / "good.avf"}[where]
    before = listing(night)
    p = survey(night, "--repair", out, "--workers", 1)
    assert (p.returncode, p.stdout, p.stderr.count("\n")) == (1, "", 1), p.stderr
    assert listing(night) == before


def test_a_repair_is_never_written_over_an_input(tmp_path, night, scheduler):
    """A file given by name, repaired into its own folder, would replace itself: refused, as is a
    name that two files' repairs would share."""
    other = tmp_path / "other"
    other.mkdir()
    damage(gen(other / "torn.avf", "-n", 2, "-r", 8, "-a", 2, "-c", 4, "-S", 9))
    before, before_other = listing(night), listing(other)
    p = survey(other / "torn.avf", night / "torn.avf", "--repair", other, "--scheduler", scheduler)
    assert p.returncode == 1
    assert listing(night) == before and listing(other) == before_other
    assert p.stdout.splitlines()[-1] == "0 repaired (0 data records, 0 recovered after a loss of sync), 0 copied, 2 failed"

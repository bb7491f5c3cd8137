"""The rows of python3 -m avf.survey: nothing under a folder is passed over without one.

A folder below that cannot be read is a row (unreadable, with the system's reason) and the rest is
surveyed; a folder named *.avf and a link to a folder are rows, unreadable as avf.check finds them;
a name is shown as avfinfo shows it, every byte that is no printable ASCII as "?". Files are taken
as well as folders, mixed. A scheduler address it cannot use is one line and status 1, and an
interrupt ends the survey quietly with status 130."""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import pytest

distributed = pytest.importorskip("distributed")

import avf  # noqa: E402
from support import gen, needs_programs  # noqa: E402

pytestmark = needs_programs

NOBODY = 65534
ENV = dict(os.environ, PYTHONPATH=os.path.dirname(avf.__path__[0]))


def as_nobody():
    """Permissions keep nobody but root out: run as root, the survey runs as nobody."""
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)


def survey(*args, user=None, env=ENV, **kwargs):
    return subprocess.run([sys.executable, "-m", "avf.survey", *map(str, args)], capture_output=True, text=True,
                          env=env, preexec_fn=user, timeout=300, **kwargs)


def rows(stdout):
    """The table's rows: shown name to verdict (the heading and the counts left out)."""
    lines = stdout.splitlines()
    return [tuple(line.rsplit(None, 4)[:2]) for line in lines[1:-1]]


@pytest.fixture(scope="module")
def scheduler():
    with distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, dashboard_address=None) as c:
        yield c.scheduler_address


@pytest.fixture
def night():
    """A folder every user can read (pytest's own are its owner's alone), removed afterwards."""
    top = tempfile.mkdtemp(prefix="avf-survey-")
    os.chmod(top, 0o755)
    yield top
    for root, dirs, _ in os.walk(top):
        for d in dirs:
            os.chmod(os.path.join(root, d), 0o755)
    shutil.rmtree(top)


def test_every_name_under_a_folder_is_a_row(night):
    d = os.path.join(night, "night")
    os.mkdir(d)
    gen(os.path.join(d, "good.avf"), "-n", 2, "-r", 2, "-a", 2, "-c", 4)
    gen(os.path.join(d, "damaged.avf"), "-n", 2, "-r", 3, "-a", 2, "-c", 4, "-I", "1:1")
    gen(os.path.join(d, "locked.avf"), "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    os.chmod(os.path.join(d, "locked.avf"), 0)
    gen(os.path.join(d, "bad\x1b[31m.avf"), "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    gen(os.path.join(d, "two\nlines.avf"), "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    os.mkdir(os.path.join(d, "x.avf"))
    gen(os.path.join(d, "x.avf", "in.avf"), "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    os.mkdir(os.path.join(d, "sub"))
    gen(os.path.join(d, "sub", "hidden.avf"), "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    os.chmod(os.path.join(d, "sub"), 0)
    os.mkdir(os.path.join(night, "elsewhere"))
    gen(os.path.join(night, "elsewhere", "far.avf"), "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    os.symlink(os.path.join(night, "elsewhere"), os.path.join(d, "link"))
    (open(os.path.join(d, "notes.txt"), "w")).close()
    out = os.path.join(night, "out")
    os.mkdir(out)
    os.chmod(out, 0o777)
    user = as_nobody if os.geteuid() == 0 else None
    probe = subprocess.run([sys.executable, "-c", "import os, sys; os.listdir(sys.argv[1])", os.path.join(d, "sub")],
                           preexec_fn=user, capture_output=True)
    if probe.returncode == 0:
        pytest.skip("permissions do not keep this user out of a folder here")

    lines = os.path.join(out, "rows.jsonl")
    env = dict(ENV, HOME=out, DASK_TEMPORARY_DIRECTORY=out)  # dask's settings and its workers' space
    p = survey(d, "--workers", "1", "--json-lines", lines, user=user, env=env)
    assert p.returncode == 1, p.stderr
    assert "Traceback" not in p.stderr and "checking" in p.stderr
    assert rows(p.stdout) == [("bad?[31m.avf", "intact"), ("damaged.avf", "damaged"), ("good.avf", "intact"),
                              ("link", "unreadable"), ("locked.avf", "unreadable"), ("two?lines.avf", "intact"),
                              ("x.avf", "unreadable"), ("sub", "unreadable"),
                              (os.path.join("x.avf", "in.avf"), "intact")]
    assert p.stdout.splitlines()[-1] == "9 files: 4 intact, 1 damaged, 4 unreadable"
    assert "\x1b" not in p.stdout

    reports = [json.loads(line) for line in open(lines)]
    got = {os.path.relpath(r["file"], d): (r["verdict"], r["reason"], r.get("open_error")) for r in reports}
    assert got == {
        "bad\x1b[31m.avf": ("intact", None, None),
        "damaged.avf": ("damaged", None, None),
        "good.avf": ("intact", None, None),
        "link": ("unreadable", "cannot be opened", "Is a directory"),
        "locked.avf": ("unreadable", "cannot be opened", "Permission denied"),
        "two\nlines.avf": ("intact", None, None),
        "x.avf": ("unreadable", "cannot be opened", "Is a directory"),
        "sub": ("unreadable", "folder cannot be read", "Permission denied"),
        os.path.join("x.avf", "in.avf"): ("intact", None, None),
    }
    assert [r["status"] for r in reports] == [0, 2, 0, 1, 1, 0, 1, 1, 0]

    # Given itself, a folder that cannot be read is no row but the survey's refusal.
    p = survey(os.path.join(d, "sub"), "--workers", "1", user=user, env=env)
    assert (p.returncode, p.stdout) == (1, "")
    assert p.stderr == "avf.survey: cannot read %s: Permission denied\n" % os.path.join(d, "sub")


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    d = tmp_path_factory.mktemp("files")
    gen(d / "one.avf", "-n", 2, "-r", 2, "-a", 2, "-c", 4)
    (d / "two").mkdir()
    gen(d / "two" / "a.avf", "-n", 1, "-r", 3, "-a", 2, "-c", 4)
    gen(d / "two" / "b.avf", "-n", 2, "-r", 3, "-a", 2, "-c", 4, "-I", "1:1")
    gen(d / "named.other", "-n", 1, "-r", 2, "-a", 2, "-c", 4)
    return d


# (the arguments, in the folder of files; the status; the rows: a folder given alone shows its
# files' paths relative to it, else each path is shown as found)
ARGUMENTS = [
    (["one.avf"], 0, [("one.avf", "intact")]),
    (["named.other"], 0, [("named.other", "intact")]),  # a file given is checked whatever its name
    (["two"], 2, [("a.avf", "intact"), ("b.avf", "damaged")]),
    (["one.avf", "two", "named.other"], 2, [("one.avf", "intact"), ("two/a.avf", "intact"),
                                           ("two/b.avf", "damaged"), ("named.other", "intact")]),
    (["two/b.avf", "one.avf"], 2, [("two/b.avf", "damaged"), ("one.avf", "intact")]),
]


@pytest.mark.parametrize("args, status, shown", ARGUMENTS, ids=[" ".join(a[0]) for a in ARGUMENTS])
def test_files_and_folders_mixed(scheduler, files, args, status, shown):
    # The cluster's workers run elsewhere: they are given paths that name the files anywhere.
    lines = files / ("rows-%d.jsonl" % len(args))
    p = survey(*[files / a for a in args], "--scheduler", scheduler, "--json-lines", lines)
    assert p.returncode == status, p.stderr
    alone = len(args) == 1 and (files / args[0]).is_dir()
    paths = [(files / args[0] if alone else files) / name for name, _ in shown]
    assert rows(p.stdout) == [(name if alone else str(path), verdict) for path, (name, verdict) in zip(paths, shown)]
    assert p.stdout.splitlines()[-1].startswith("%d files: " % len(shown))
    assert [json.loads(line)["file"] for line in open(lines)] == [str(path) for path in paths]


REFUSED = [
    (["--scheduler", "nonsense"], "cannot reach the scheduler at nonsense: "),
    (["--scheduler", "nope://host:1"], "cannot reach the scheduler at nope://host:1: "),
    (["missing.avf"], "cannot read missing.avf: No such file or directory"),
    (["missing"], "cannot read missing: No such file or directory"),
]


@pytest.mark.parametrize("args, says", REFUSED, ids=[" ".join(a[0]) for a in REFUSED])
def test_what_it_cannot_use_is_one_line_and_status_1(files, args, says):
    p = survey("one.avf", *args, cwd=files)
    assert (p.returncode, p.stdout) == (1, ""), p.stderr
    assert p.stderr.count("\n") == 1 and p.stderr.startswith("avf.survey: " + says), p.stderr


SLOW = """if 1:
    import sys, time
    from avf import survey
    check = survey.check_one

    def slow(path):  # a check that is still running when the interrupt comes
        time.sleep(300)
        return check(path)

    survey.check_one = slow
    sys.exit(survey.main(sys.argv[1:]))
"""


def test_an_interrupt_ends_the_survey_quietly_with_130(files):
    """As a terminal's Ctrl-C does: SIGINT to the survey and every process it started."""
    p = subprocess.Popen([sys.executable, "-c", SLOW, str(files), "--workers", "1"], env=ENV,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        # The bar is drawn once the cluster is up and the checks are on their way.
        seen = b""
        os.set_blocking(p.stderr.fileno(), False)
        deadline = time.monotonic() + 120
        while b"checking" not in seen:
            assert p.poll() is None and time.monotonic() < deadline, seen
            seen += p.stderr.read() or b""
            time.sleep(0.05)
        os.killpg(p.pid, signal.SIGINT)
        assert p.wait(120) == 130
        os.set_blocking(p.stderr.fileno(), True)
        seen += p.stderr.read()
        assert b"Traceback" not in seen and b"KeyboardInterrupt" not in seen, seen.decode()
        assert p.stdout.read() == b""  # no table of a part of the files
        deadline = time.monotonic() + 60
        while True:  # the worker processes end with it
            try:
                os.killpg(p.pid, 0)
            except ProcessLookupError:
                break
            assert time.monotonic() < deadline, "worker processes left running"
            time.sleep(0.1)
    finally:
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        p.wait()

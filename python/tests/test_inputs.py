"""Every call of the package opens a file by the library's one rule: only a regular file is read,
and nothing waits on the name. A FIFO (which would hold an open until something writes to it), a
directory, a missing file and one without permission are each refused at once, with the errno and
the system's reason (a FIFO: "not a regular file"), and nothing is written."""

import errno
import os
import threading

import pytest

import avf
from support import gen, needs_programs

pytestmark = needs_programs


def fifo(d):
    os.mkfifo(d / "fifo.avf")
    return d / "fifo.avf"


def folder(d):
    (d / "dir.avf").mkdir()
    return d / "dir.avf"


def locked(d):
    p = d / "locked.avf"
    p.write_bytes(b"")
    p.chmod(0)
    return p


INPUTS = [
    ("fifo", fifo, errno.EINVAL, "not a regular file"),
    ("directory", folder, errno.EISDIR, "Is a directory"),
    ("missing", lambda d: d / "none.avf", errno.ENOENT, "No such file or directory"),
    ("no permission", locked, errno.EACCES, "Permission denied"),
]


def within_limit(path, call):
    """call(), failing the test when it still waits after a long while: a FIFO is then opened for
    writing, which lets a call that waits on it go on, so that the test ends."""
    box = {}

    def run():
        try:
            box["value"] = call()
        except BaseException as e:  # noqa: B902 - handed to the test below
            box["raised"] = e

    t = threading.Thread(target=run, daemon=True)
    t.start()
    t.join(20)
    if t.is_alive():
        if path.name == "fifo.avf":
            os.close(os.open(path, os.O_WRONLY))
        t.join()
        pytest.fail("waited on %s" % path)
    if "raised" in box:
        raise box["raised"]
    return box.get("value")


@pytest.mark.parametrize("make, code, reason", [i[1:] for i in INPUTS], ids=[i[0] for i in INPUTS])
def test_every_call_refuses_a_path_that_is_no_readable_regular_file(tmp_path, make, code, reason):
    if code == errno.EACCES and os.geteuid() == 0:
        pytest.skip("root reads every file")
    good = gen(tmp_path / "good.avf", "-n", 1, "-r", 2)
    path = make(tmp_path)
    out = tmp_path / "out.avf"
    calls = {
        "open": lambda: avf.open(path),
        "mend": lambda: avf.mend(path, out=out),
        "merge": lambda: avf.merge([good, path], out=out),
    }
    for name, call in calls.items():
        with pytest.raises(OSError) as err:
            within_limit(path, call)
        assert (err.value.errno, err.value.strerror, err.value.filename) == (code, reason, str(path)), name
    assert not out.exists()
    # The check says so in its verdict, as avfinfo does.
    r = within_limit(path, lambda: avf.check(path))
    assert r["verdict"] == "unreadable"
    assert reason in r["reason"] or reason in str(r), r


def open_descriptors():
    return len(os.listdir("/proc/self/fd"))


def test_a_closed_file_holds_no_descriptor_and_reads_that_race_a_close_end_cleanly(tmp_path):
    path = gen(tmp_path / "f.avf", "-n", 2, "-r", 50, "-c", 64)
    before = open_descriptors()
    f = avf.open(path)
    held = f._held  # the header kept for comparisons outlives the file
    f.close()
    assert open_descriptors() == before
    assert held is not None
    # Reads on threads while the file is closed under them: each read gives its records or
    # raises ValueError for a closed file; none crashes or reads through another descriptor.
    for _ in range(20):
        f = avf.open(path)
        results = []

        def reader():
            for _ in range(20):
                try:
                    results.append(len(f.read(0)["time"]))
                except ValueError:
                    results.append("closed")

        threads = [threading.Thread(target=reader) for _ in range(3)]
        for t in threads:
            t.start()
        f.close()
        for t in threads:
            t.join()
        assert set(results) <= {50, "closed"}
    assert open_descriptors() == before

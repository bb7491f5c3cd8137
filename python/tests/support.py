"""What the package's tests share: the programs' paths (AVFGEN, AVFMEND, AVFMERGE, AVFINFO, as
ctest sets them), avfgen, and a comparison of arrays bit for bit."""

import os
import subprocess

import numpy as np
import pytest

AVFGEN = os.environ.get("AVFGEN")
AVFMEND = os.environ.get("AVFMEND")
AVFMERGE = os.environ.get("AVFMERGE")
AVFINFO = os.environ.get("AVFINFO")

needs_programs = pytest.mark.skipif(not (AVFGEN and AVFMEND and AVFMERGE and AVFINFO),
                                    reason="AVFGEN, AVFMEND, AVFMERGE, AVFINFO not set")


def gen(path, *args):
    """An AVF file written by avfgen with these options."""
    subprocess.run([AVFGEN, "-o", str(path), *map(str, args)], check=True, capture_output=True)
    return path


def bits(a):
    """An array's bytes, to compare bit for bit (the generated data holds NaNs)."""
    return np.ascontiguousarray(a).view(np.uint8).tobytes()


def records_of(path):
    """The byte offset of every data record of a file avfgen wrote, found from the bytes alone
    (RECL from the first line, records at multiples of it whose first bytes are DATAssss.rrrrr),
    with the file's keywords and its byte order (a struct prefix)."""
    import re

    data = open(path, "rb").read()
    first = data[:80].split()
    recl = int(first[1])
    keys = {}
    for m in re.finditer(rb"^([A-Z_]{2,8}) *= (.*?) *$", data[:int(first[2]) * recl], re.M):
        keys.setdefault(m.group(1).decode(), m.group(2).decode().strip())
    offsets = [off for off in range(0, len(data) - recl + 1, recl)
               if re.match(rb"DATA\d{4}\.\d{5}", data[off:off + 14])]
    return offsets, keys, (">" if "Big" in keys["BYTE_SEQ"] else "<")


def set_flags(path, seed=7):
    """Fills the five flag areas of every data record with random bytes (avfgen writes them
    zero), so that reading them can be told from reading nothing."""
    offsets, keys, _ = records_of(path)
    start, size = int(keys["FLG_OFF"]), int(keys["FLG_SIZE"])
    rng = np.random.default_rng(seed)
    with open(path, "r+b") as f:
        for off in offsets:
            f.seek(off + start)
            f.write(rng.integers(0, 256, size, dtype=np.uint8).tobytes())
    return path


def proc_read_bytes():
    """The bytes this process has read so far (rchar of /proc/self/io)."""
    with open("/proc/self/io") as f:
        return int(next(line for line in f if line.startswith("rchar:")).split()[1])

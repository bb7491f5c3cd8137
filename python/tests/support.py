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

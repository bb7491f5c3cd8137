#!/usr/bin/env bash
# `pip install --no-build-isolation .` builds and installs the avf package, offline, into a fresh
# virtual environment that sees the system's packages (setuptools, wheel, numpy): from a copy of
# the sources without their build folders, so that the tree is neither written nor its builds
# reused. The installed package is then imported from outside the sources and reads a file.
#   pip_install.sh SOURCE_DIR BUILD_DIR PYTHON
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
python=${3:-/usr/bin/python3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

mkdir "$scratch/src" "$scratch/elsewhere"
tar -C "$source_dir" --exclude='./build' --exclude='./build-*' --exclude='./.git' -cf - . | tar -C "$scratch/src" -xf -
"$python" -m venv --system-site-packages "$scratch/venv"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2} PIP_NO_INDEX=1 PIP_DISABLE_PIP_VERSION_CHECK=1
if ! (cd "$scratch/src" && "$scratch/venv/bin/python" -m pip install --no-build-isolation . >"$scratch/pip.log" 2>&1); then
  echo "pip install failed:"
  tail -n 60 "$scratch/pip.log"
  exit 1
fi
"$build/avfgen" -o "$scratch/elsewhere/f.avf" -n 2 -r 3 -c 4 >/dev/null
cd "$scratch/elsewhere"
"$scratch/venv/bin/python" - "$scratch/venv" <<'PY'
import importlib.metadata
import os
import sys

import avf

where = os.path.realpath(avf.__file__)
assert where.startswith(os.path.realpath(sys.argv[1])), "avf imported from %s, not the environment" % where
assert importlib.metadata.version("avf") == avf.__version__, (importlib.metadata.version("avf"), avf.__version__)
with avf.open("f.avf") as f:
    assert [s.records for s in f] == [3, 3] and f.read(1)["data"].shape == (3, len(f.baselines), 4)
print("avf %s installed by pip into a virtual environment, imported from %s" % (avf.__version__, where))

# The installed metadata registers the xarray engine "avf": xarray finds it by its name, and
# recognises the file by its first bytes when no engine is named.
try:
    import xarray as xr
except ImportError:
    print("xarray is not installed: the engine 'avf' is not tried")
else:
    assert "avf" in xr.backends.list_engines(), sorted(xr.backends.list_engines())
    with xr.open_dataset("f.avf", engine="avf") as ds, xr.open_dataset("f.avf") as guessed:
        assert ds.vis.shape == (6, len(f.baselines), 4) and ds.scan.values.tolist() == [0, 0, 0, 1, 1, 1]
        assert (ds.vis.values.view("u1") == guessed.vis.values.view("u1")).all()
    print("xr.open_dataset(path, engine='avf') reads the file through the installed entry point")
PY

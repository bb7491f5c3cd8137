#!/usr/bin/env bash
# The README's Python lines run as they stand, pasted in the folder the demo
# makes: the demo is run into a scratch folder (its programs linked from the
# build), the first ```python block of the README is taken out and run there
# with Debian's interpreter, and what it wrote is checked.
set -euo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
python=${3:-/usr/bin/python3}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

for p in avfgen avfinfo avfmend avfmerge python; do ln -s "$build/$p" "$scratch/$p"; done
bash "$source_dir/tools/demo.sh" "$scratch" >"$scratch/demo.log" 2>&1 || {
  cat "$scratch/demo.log"
  exit 1
}
cd "$scratch/demo"
awk '/^```python$/ { inside = 1; next } /^```$/ { if (inside) exit } inside' "$source_dir/README.md" >snippet.py
[ -s snippet.py ] || { echo "no python block in the README"; exit 1; }
rm -f avfmend_out.avf avfmerge_out.avf
PYTHONPATH="$scratch/python" "$python" snippet.py >snippet.out 2>snippet.err || {
  echo "the README's Python lines failed:"; cat snippet.err; exit 1
}
fail() { echo "$*"; echo "--- output:"; cat snippet.out; exit 1; }
[ -s avfmend_out.avf ] || fail "avf.mend wrote no avfmend_out.avf"
[ -s avfmerge_out.avf ] || fail "avf.merge wrote no avfmerge_out.avf"
grep -q "^0 " snippet.out || fail "no status 0 printed"
grep -q "^damaged " snippet.out || fail "avf.check did not call damaged.avf damaged"
echo "the README's Python lines ran in the demo's folder"

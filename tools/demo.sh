#!/usr/bin/env bash
# Demonstration: a damaged big-endian file repaired, then two observations of
# one configuration merged, and a night of observations for xarray and dask.
# Run by `make demo` with the build directory. Every file holds avfgen's sky
# model (--sky): a point source of 10 Jy seen through a bandpass, with noise,
# a few records flagged and an antenna that drops out for a while.
set -euo pipefail
build=$(cd "${1:-build}" && pwd)
dir="$build/demo"
rm -rf "$dir" && mkdir -p "$dir" && cd "$dir"

say() { printf '\n== %s\n' "$*"; }
byte_seq() { grep -a -o 'BYTE_SEQ=  [A-Za-z]* Endian' "$1" | head -n 1; }

say "A big-endian observation of 4 scans, damaged"
echo "(a garbage record inside scan 1, a scan header that lost a keyword, the last 1000 bytes cut off)"
"$build/avfgen" -o damaged.avf --sky -B 1 -n 4 -r 6,8,5,7 -I 1:4 -K 2 -x 1000
echo "damaged.avf: $(stat -c %s damaged.avf) bytes, $(byte_seq damaged.avf)"

say "avfinfo damaged.avf: what is wrong, and what a repair will do"
set +e
"$build/avfinfo" damaged.avf | sed -n '/^Scan /,$p'
set -e

say "avfmend -i damaged.avf"
set +e
"$build/avfmend" -i damaged.avf
status=$?
set -e
echo "(exit status $status)"

say "The repaired file"
echo "avfmend_out.avf: $(stat -c %s avfmend_out.avf) bytes, $(byte_seq avfmend_out.avf)"
mv avfmend_out.avf repaired.avf
"$build/avfmend" -i repaired.avf >/dev/null 2>recheck.err
if cmp -s repaired.avf avfmend_out.avf && [ ! -s recheck.err ]; then
  echo "Repairing it again changes nothing and reports nothing: it is clean."
else
  echo "Repairing it again still found damage:" && cat recheck.err
fi

say "Two observations of one configuration: the second a day later, in the other byte order"
"$build/avfgen" -o day1.avf --sky -n 2 -r 3,2 -j 60000
"$build/avfgen" -o day2.avf --sky -n 3 -r 2 -j 60001 -B 1 -S 2
echo "day1.avf: $(byte_seq day1.avf); day2.avf: $(byte_seq day2.avf)"

say "avfmerge -i day1.avf,day2.avf"
"$build/avfmerge" -i day1.avf,day2.avf
echo "avfmerge_out.avf: $(stat -c %s avfmerge_out.avf) bytes, $(byte_seq avfmerge_out.avf)"

say "The repaired file merges with the day-1 observation too"
"$build/avfmerge" -i repaired.avf,day1.avf | tail -n 4

say "A night of three observations, one configuration, for xarray and dask (README)"
mkdir night
for k in 1 2 3; do
  "$build/avfgen" -o "night/obs$k.avf" --sky -n 2 -r 40 -j "60002.$k" -S "$k"
done
echo "night/: $(cd night && echo *.avf), 2 scans of 40 records each"

say "The repaired file in Python"
py=/usr/bin/python3
if [ ! -d "$build/python/avf" ]; then
  echo "Python part skipped: $build/python/avf was not built (needs python3-dev, pybind11-dev, python3-numpy)"
elif ! PYTHONPATH="$build/python" "$py" -c 'import avf._avf' 2>/dev/null; then
  echo "Python part skipped: $py cannot import the avf package in $build/python"
else
  PYTHONPATH="$build/python" "$py" - repaired.avf <<'EOF'
import sys
import avf
with avf.open(sys.argv[1]) as f:
    for s in f.scans:
        print("scan %d %s: %d records, from %s" % (s.number, s.object, s.records, s.date_obs))
    print("read(1)['data'].shape:", f.read(1)["data"].shape, "(records, baselines, channels)")
EOF
  if PYTHONPATH="$build/python" "$py" -c 'import matplotlib' 2>/dev/null; then
    PYTHONPATH="$build/python" "$py" -m avf.quicklook repaired.avf --scan 1 -o quicklook.png >/dev/null
    echo "Quick-look plot of scan 1: $dir/quicklook.png"
  else
    echo "Quick-look plot skipped: $py has no matplotlib (Debian package python3-matplotlib)"
  fi
fi
echo
echo "Files are in $dir"

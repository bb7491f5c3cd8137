#!/usr/bin/env bash
# Another project builds against an install: examples/ is configured and built
# with find_package(avf) against a scratch prefix; its avfls lists a file
# made by avfgen scan for scan as avfinfo does, and its avfrepair repairs
# files as avfmend does; pkg-config finds avf and opt.
#   example.sh BUILD_DIR SOURCE_DIR CXX_COMPILER [CXX_FLAGS]
# CXX_FLAGS must carry whatever the libraries were built with that a program
# linking them needs too (the sanitizers).
set -u
build=${1:?build directory}
source=${2:?source directory}
cxx=${3:?C++ compiler}
flags=${4:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }

# The example builds warning-free against the installed headers alone: it is
# given no path into the source tree.
cmake -S "$source/examples" -B "$work/build" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_CXX_FLAGS="-Wall -Wextra -Werror $flags" >"$work/configure.log" 2>&1 ||
  { echo "configuring examples/ failed:"; cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" >"$work/build.log" 2>&1 || { echo "building examples/ failed:"; cat "$work/build.log"; exit 1; }
avfls=$work/build/avfls

# Every installed header compiles on its own with the installed folders alone:
# none leans on a header that stayed behind in the source tree.
for header in "$prefix"/include/avf/*.h; do
  printf '#include <avf/%s>\n' "$(basename "$header")" >"$work/one.cpp"
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$work/one.cpp" >"$work/one.log" 2>&1 ||
    { echo "installed ${header#"$prefix"/} alone:"; cat "$work/one.log"; exit 1; }
done
for header in "$prefix"/include/opt/*.h; do
  printf '#include "%s"\n' "$(basename "$header")" >"$work/one.cpp"
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$(dirname "$header")" "$work/one.cpp" >"$work/one.log" 2>&1 ||
    { echo "installed ${header#"$prefix"/} alone:"; cat "$work/one.log"; exit 1; }
done

cd "$work" || exit 1
"$build/avfgen" -o x.avf -n 2 -r 3 >/dev/null 2>&1 || { echo "avfgen failed"; exit 1; }
status=0
out=$("$avfls" x.avf 2>"$work/err"); rc=$?
[ $rc -eq 0 ] && [ ! -s "$work/err" ] || { echo "avfls x.avf: status $rc"; cat "$work/err"; status=1; }
# Its scan lines are avfinfo's without the byte offset column.
got=$(grep -E '^ +[0-9]+  ' <<<"$out")
want=$("$build/avfinfo" x.avf | grep -E '^ +[0-9]+  ' | sed -E 's/  +[0-9]+$//')
if [ "$got" != "$want" ] || [ "$(wc -l <<<"$got")" -ne 2 ]; then
  printf 'avfls scan lines:\n%s\nexpected (from avfinfo):\n%s\n' "$got" "$want"; status=1
fi
awk '$(NF - 1) != 3 { bad = 1 } END { exit bad }' <<<"$got" ||
  { echo "avfls: a scan without its 3 records: $got"; status=1; }
grep -q '^Record length: [0-9][0-9]* bytes$' <<<"$out" || { echo "avfls: no record length: $out"; status=1; }
grep -qE '^Byte order   : (big|little)-endian$' <<<"$out" || { echo "avfls: no byte order: $out"; status=1; }

# A file with no scan table: the library's reasons under the program's name, status 1.
head -c 1000 x.avf >cut.avf
"$avfls" cut.avf >/dev/null 2>"$work/err"; rc=$?
if [ $rc -ne 1 ] || [ ! -s "$work/err" ] || grep -qv '^avfls: ' "$work/err"; then
  echo "avfls cut.avf: status $rc, stderr:"; cat "$work/err"; status=1
fi

# A damaged file (scan 1's header signature spoilt): its scans found by the walk, and a
# selection of its records read through the Reader, each checked by its signature.
"$build/avfgen" -o walked.avf -n 3 -r 4 -c 4 -k 1 >/dev/null 2>&1
out=$("$avfls" walked.avf 2>"$work/err"); rc=$?
if [ $rc -ne 0 ] || ! grep -q '^Scans found  : by a walk (damaged)$' <<<"$out" ||
  ! grep -q '^scan 0: 4 records read, times ' <<<"$out"; then
  echo "avfls walked.avf: status $rc:"; echo "$out"; cat "$work/err"; status=1
fi

# avfrepair repairs a damaged file and a file of the other byte order through
# the library's calls, and writes what avfmend writes, byte for byte; it reads
# every record of the result back with the handle, and the check calls it
# intact. Its check of the input gives avfinfo's verdict, and its report
# avfinfo -s's line.
avfrepair=$work/build/avfrepair
for damage in "-n 3 -r 4 -I 1:2 -x 100" "-n 2 -r 5 -B 1"; do
  mkdir -p "$work/r" && rm -f "$work"/r/* && cd "$work/r" || exit 1
  # shellcheck disable=SC2086
  "$build/avfgen" -o in.avf $damage >/dev/null 2>&1 || { echo "avfgen $damage failed"; status=1; continue; }
  "$build/avfmend" -i in.avf >/dev/null 2>&1
  out=$("$avfrepair" in.avf mine.avf 2>&1); rc=$?
  want_line=$("$build/avfinfo" -s in.avf 2>/dev/null)
  want_status=$?
  if ! grep -qxF "input line: $want_line" <<<"$out" || ! grep -q "^input check: status $want_status, " <<<"$out"; then
    printf 'avfrepair on avfgen %s: its check of the input is not avfinfo'"'"'s (%s, status %s):\n%s\n' \
      "$damage" "$want_line" "$want_status" "$out"; status=1
  fi
  want_records=$("$build/avfinfo" avfmend_out.avf | sed -nE 's/^Verdict: intact \([0-9]+ scans?, ([0-9]+) data records?.*/\1/p')
  if [ $rc -ne 0 ] || ! cmp -s mine.avf avfmend_out.avf || ! grep -q "^check: status 0$" <<<"$out" ||
    ! grep -q "^output: [0-9]* scans, $want_records records read$" <<<"$out" || [ -z "$want_records" ]; then
    echo "avfrepair on avfgen $damage: status $rc, $(cmp mine.avf avfmend_out.avf 2>&1)"; echo "$out"; status=1
  fi
done
cd "$work" || exit 1

if command -v pkg-config >/dev/null 2>&1; then
  export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
  # The flags pkg-config gives build a program including <avf/...> and "opt.h".
  for lib in avf opt; do
    flags_out=$(pkg-config --cflags --libs $lib) || { echo "pkg-config $lib failed"; status=1; continue; }
    [[ " $flags_out " == *" -l$lib "* ]] || { echo "pkg-config $lib: no -l$lib: $flags_out"; status=1; }
  done
  printf '#include <avf/avf.h>\n#include <avf/diag.h>\n#include "opt.h"\nint main() { return host_byte_order() < 0; }\n' >pc.cpp
  # shellcheck disable=SC2046
  "$cxx" -std=c++20 $flags pc.cpp -o pc $(pkg-config --cflags --libs avf opt) >"$work/pc.log" 2>&1 && ./pc ||
    { echo "a program built with pkg-config avf opt failed:"; cat "$work/pc.log"; status=1; }
else
  echo "pkg-config not installed: its part skipped"
fi
exit $status

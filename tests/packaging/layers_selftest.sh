#!/usr/bin/env bash
# layers.sh passes the library as it stands and fails, naming the file, each
# copy of it in which a lower folder includes a header of a higher one, by
# either spelling (a bare name or <avf/NAME>), or in which a file lies
# outside the layer folders.
#   layers_selftest.sh LIB_DIR
set -u
lib=${1:?library folder}
here=$(dirname "$0")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$here/layers.sh" "$lib" >/dev/null || { echo "the library as it stands fails the check"; exit 1; }
status=0
# file to change | line put into it | what the check must name
cases=(
  'format/hdrread.cpp|#include "mend.h"|format/hdrread.cpp includes engine/mend.h'
  'format/avf.h|#include <avf/output.h>|format/avf.h includes io/output.h'
  'io/recio.h|  #  include "lines.h"|io/recio.h includes report/lines.h'
  'engine/merge.cpp|#include "report.h"|engine/merge.cpp includes report/report.h'
)
for c in "${cases[@]}"; do
  IFS='|' read -r file line named <<<"$c"
  rm -rf "$work/lib" && cp -r "$lib" "$work/lib"
  printf '%s\n' "$line" >>"$work/lib/$file"
  out=$(bash "$here/layers.sh" "$work/lib"); rc=$?
  if [ $rc -eq 0 ] || [[ "$out" != *"$named"* ]]; then
    echo "not caught: $line in $file (status $rc): $out"; status=1
  fi
done
# A file put beside the layers belongs to none.
rm -rf "$work/lib" && cp -r "$lib" "$work/lib"
touch "$work/lib/stray.cpp"
out=$(bash "$here/layers.sh" "$work/lib"); rc=$?
[ $rc -ne 0 ] && [[ "$out" == *stray.cpp* ]] || { echo "a file outside the layers not caught: $out"; status=1; }
exit $status

#!/usr/bin/env bash
# Every program has a manual page, and its page names every option its
# --help lists, by both its short and its long name.
#   man_options.sh BUILD_DIR MAN_DIR
set -u
build=${1:?build directory}
dir=${2:?man directory}
status=0
for program in avfmend avfmerge avfinfo avfgen; do
  page=$dir/$program.1
  [ -f "$page" ] || { echo "$program: no manual page $page"; status=1; continue; }
  help=$("$build/$program" --help 2>&1) || { echo "$program --help failed: $help"; status=1; continue; }
  options=$(sed -nE 's/^ -([A-Za-z]), --([A-Za-z0-9-]+) .*/\1 \2/p' <<<"$help")
  [ -n "$options" ] || { echo "$program --help lists no options: $help"; status=1; continue; }
  while read -r short long; do
    # In the page's source a dash is written \-.
    grep -qF -- "\\-$short" "$page" || { echo "$page lacks -$short"; status=1; }
    grep -qF -- "\\-\\-${long//-/\\-}" "$page" || { echo "$page lacks --$long"; status=1; }
  done <<<"$options"
done
exit $status

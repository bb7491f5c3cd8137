#!/usr/bin/env bash
# The format library's folders are layers, lowest first: the format itself,
# record input and output, the engines, the report and the programs' lines.
# A file may include headers of its own layer and of the layers below it,
# never of one above: this checks every #include of every file in lib/.
#   layers.sh LIB_DIR
set -u
lib=${1:?library folder}
layers=(format io engine report)
declare -A rank home
for i in "${!layers[@]}"; do
  dir=$lib/${layers[$i]}
  [ -d "$dir" ] || { echo "missing layer folder ${layers[$i]}/"; exit 1; }
  rank[${layers[$i]}]=$i
  for h in "$dir"/*.h; do
    [ -e "$h" ] && home[$(basename "$h")]=${layers[$i]}
  done
done
# Every file of lib/ lies in one of the layers.
stray=$(find "$lib" -type f \( -name '*.h' -o -name '*.cpp' \) | while read -r f; do
  layer=$(basename "$(dirname "$f")")
  [ -n "${rank[$layer]+x}" ] && [ "$(dirname "$(dirname "$f")")" = "$lib" ] || echo "${f#"$lib"/}"
done)
[ -z "$stray" ] || { echo "files outside the layer folders:"; echo "$stray"; exit 1; }
status=0
for layer in "${layers[@]}"; do
  for f in "$lib/$layer"/*.h "$lib/$layer"/*.cpp; do
    [ -e "$f" ] || continue
    while IFS= read -r name; do
      name=${name#avf/}
      to=${home[$name]:-}
      [ -n "$to" ] || continue # a system or C++ header
      if [ "${rank[$to]}" -gt "${rank[$layer]}" ]; then
        echo "$layer/$(basename "$f") includes $to/$name: a lower layer includes a higher one"
        status=1
      fi
    done < <(sed -nE 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]([^">]+)[">].*/\1/p' "$f")
  done
done
[ $status -eq 0 ] && echo "layers kept: ${layers[*]}"
exit $status

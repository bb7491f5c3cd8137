#!/usr/bin/env bash
# An install into a scratch prefix holds the programs and their manual
# pages, and the installed programs run; it holds the libraries for other
# programs too: public headers (not the internal ones), static libraries, the
# CMake package and the pkg-config files.
set -u
build=${1:?build directory}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
status=0
for program in avfmend avfmerge avfinfo avfgen; do
  [ -x "$prefix/bin/$program" ] || { echo "missing bin/$program"; status=1; }
  [ -f "$prefix/share/man/man1/$program.1" ] || { echo "missing share/man/man1/$program.1"; status=1; }
done
for file in include/avf/avf.h include/avf/newcorr.h include/avf/diag.h include/opt/opt.h \
            lib/libavf.a lib/libopt.a lib/pkgconfig/avf.pc lib/pkgconfig/opt.pc \
            lib/cmake/avf/avfConfig.cmake lib/cmake/avf/avfConfigVersion.cmake lib/cmake/avf/avfTargets.cmake; do
  [ -f "$prefix/$file" ] || { echo "missing $file"; status=1; }
done
for file in include/avf/textlines.h include/avf/keytable.h include/opt/opt_lib.h; do
  [ ! -e "$prefix/$file" ] || { echo "internal header installed: $file"; status=1; }
done
grep -q 'avf::avf' "$prefix/lib/cmake/avf/avfTargets.cmake" && grep -q 'avf::opt' "$prefix/lib/cmake/avf/avfTargets.cmake" ||
  { echo "avfTargets.cmake lacks avf::avf or avf::opt"; status=1; }
cd "$prefix" || exit 1
out=$("$prefix/bin/avfmend" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ "$out" == Usage:* ]] || { echo "installed avfmend: $rc $out"; status=1; }
out=$("$prefix/bin/avfmerge" 2>&1); rc=$?
[ $rc -eq 1 ] && [[ "$out" == Usage:* ]] || { echo "installed avfmerge: $rc $out"; status=1; }
"$prefix/bin/avfinfo" /nonexistent >/dev/null 2>&1; rc=$?
[ $rc -eq 1 ] || { echo "installed avfinfo on a missing file: $rc"; status=1; }
"$prefix/bin/avfgen" -o "$prefix/g.avf" -n 1 -r 1 && [ -s "$prefix/g.avf" ] || { echo "installed avfgen wrote no file"; status=1; }
exit $status

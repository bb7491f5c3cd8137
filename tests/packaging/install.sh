#!/usr/bin/env bash
# An install into a scratch prefix holds the programs and their manual
# pages, and the installed programs run; it holds the libraries for other
# programs too: public headers (not the internal ones), static libraries, the
# CMake package and the pkg-config files. The installed face: a program
# given the installed include folder alone includes <avf/avf.h> and the other
# public headers, and cannot include them, or an internal one, by bare name;
# the version of the headers, of the library, of the CMake package and of the
# pkg-config file are the same.
#   install.sh BUILD_DIR [CXX_COMPILER [CXX_FLAGS]]
set -u
build=${1:?build directory}
cxx=${2:-c++}
flags=${3:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "install failed"; exit 1; }
status=0
for program in avfmend avfmerge avfinfo avfgen; do
  [ -x "$prefix/bin/$program" ] || { echo "missing bin/$program"; status=1; }
  [ -f "$prefix/share/man/man1/$program.1" ] || { echo "missing share/man/man1/$program.1"; status=1; }
done
public="avf.h newcorr.h diag.h error.h reader.h index.h gather.h version.h output.h mend.h merge.h run.h check.h report.h value.h"
for file in $(printf 'include/avf/%s ' $public) include/opt/opt.h \
            lib/libavf.a lib/libopt.a lib/pkgconfig/avf.pc lib/pkgconfig/opt.pc \
            lib/cmake/avf/avfConfig.cmake lib/cmake/avf/avfConfigVersion.cmake lib/cmake/avf/avfTargets.cmake; do
  [ -f "$prefix/$file" ] || { echo "missing $file"; status=1; }
done
# Only the public headers: the record window, the pipeline, large buffers, the
# programs' lines and the library's helpers stay inside.
for file in "$prefix"/include/avf/*; do
  [[ " $public " == *" $(basename "$file") "* ]] || { echo "internal header installed: ${file#"$prefix"/}"; status=1; }
done
[ ! -e "$prefix/include/opt/opt_lib.h" ] || { echo "internal header installed: include/opt/opt_lib.h"; status=1; }
[ ! -e "$prefix/include/output.h" ] && [ ! -e "$prefix/include/avf.h" ] || { echo "headers installed outside include/avf/"; status=1; }

work=$prefix/face
mkdir -p "$work"
compiles() { # compiles the program $1 with the installed include folder alone
  printf '%b' "$1" >"$work/probe.cpp"
  "$cxx" -std=c++20 -Wall -Wextra -Werror -fsyntax-only -I"$prefix/include" "$work/probe.cpp" >"$work/probe.log" 2>&1
}
for h in $public; do
  compiles "#include <avf/$h>\n" || { echo "#include <avf/$h> fails:"; cat "$work/probe.log"; status=1; }
done
for h in output.h avf.h recio.h lines.h pipeline.h; do
  ! compiles "#include \"$h\"\n" || { echo "#include \"$h\" compiles against the installed tree"; status=1; }
done
# The versions agree: headers, library, CMake package, pkg-config file.
want=$(sed -nE 's/^#define AVF_VERSION_STRING "(.*)"$/\1/p' "$prefix/include/avf/version.h")
[[ "$want" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || { echo "no version in version.h: '$want'"; status=1; }
printf '#include <avf/version.h>\n#include <cstdio>\n#include <cstring>\nint main() {\n  avf::Version v = avf::version();\n  std::printf("%%d.%%d.%%d %%s\\n", v.major, v.minor, v.patch, v.text);\n  return std::strcmp(v.text, AVF_VERSION_STRING) != 0 || v.major != AVF_VERSION_MAJOR;\n}\n' >"$work/version.cpp"
# shellcheck disable=SC2086
if "$cxx" -std=c++20 $flags -I"$prefix/include" "$work/version.cpp" -L"$prefix/lib" -lavf -o "$work/version" >"$work/version.log" 2>&1; then
  got=$("$work/version") && [ "$got" = "$want $want" ] || { echo "avf::version(): '$got', headers: $want"; status=1; }
else
  echo "a program calling avf::version() did not build:"; cat "$work/version.log"; status=1
fi
grep -q "^Version: $want\$" "$prefix/lib/pkgconfig/avf.pc" || { echo "avf.pc does not state version $want"; status=1; }
grep -q "PACKAGE_VERSION \"$want\"" "$prefix/lib/cmake/avf/avfConfigVersion.cmake" ||
  { echo "avfConfigVersion.cmake does not state version $want"; status=1; }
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

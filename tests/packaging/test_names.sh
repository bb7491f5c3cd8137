#!/usr/bin/env bash
# Every value-parameterised GoogleTest test is named by its case, not by its
# index: ctest's names come from gtest_discover_tests (NO_PRETTY_VALUES), so a
# test without a name generator would be listed as ".../0", and with pretty
# values as ".../0  # GetParam() = 56-byte object <...>".
#   test_names.sh TEST_PROGRAM...
set -u
status=0
for prog in "$@"; do
  if ! list=$("$prog" --gtest_list_tests); then
    echo "$prog: cannot list its tests"
    status=1
    continue
  fi
  suite=
  while IFS= read -r line; do
    case $line in
    "  "*)
      name=${line#  }
      name=${name%%  #*}
      if [[ $name =~ ^[0-9]+$ ]]; then
        echo "$(basename "$prog"): ${suite}${name} is named by its index: give INSTANTIATE_TEST_SUITE_P a name generator"
        status=1
      fi
      ;;
    *) suite=${line%%  #*} ;;
    esac
  done <<<"$list"
done
exit $status

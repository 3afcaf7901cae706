#!/bin/sh
# Fails, naming them, when the suite left cases out because a tool was missing at build time.
# usage: check_suite_whole.sh <suite dir>
set -eu
list=$1/missing.txt
if [ ! -f "$list" ]; then
  echo "check_suite_whole: $list not written: the suite was not built" >&2
  exit 1
fi
if [ -s "$list" ]; then
  echo "check_suite_whole: cases not built (case, then the tools missing; scripts/setup installs them):" >&2
  cat "$list" >&2
  exit 1
fi
echo "check_suite_whole: every case of $1 was built"

#!/bin/sh
# The shipped daemon carries no test entry: none of its strings names the entry's socket
# variable. A string every daemon has is looked for too, so that an unreadable binary or an
# empty listing cannot pass.
# usage: check_no_test_entry.sh <vmkd>
set -eu
bin=$1
list=$(strings -a "$bin")
if ! printf '%s\n' "$list" | grep -q 'service.qntr.bt.srv_active'; then
  echo "check_no_test_entry: $bin does not read as the daemon" >&2
  exit 1
fi
if printf '%s\n' "$list" | grep -n 'VMKD_TEST_SOCKET'; then
  echo "check_no_test_entry: $bin has the test entry" >&2
  exit 1
fi
echo "check_no_test_entry: $bin has no test entry"

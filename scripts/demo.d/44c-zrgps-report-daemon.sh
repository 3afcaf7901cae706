#!/usr/bin/env bash
# zrgps's measurement report and power modes through its FIFOs against the simulated sky:
# after its first fixes, single measurement requests answered from the daemon's serial log
# beside the sky's truth, then low power switched on in the open sky.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_report/zrgps_report_e2e_test" |
  grep -E '^report tow|^  SV|common offset|^low power|power modes|OK \]|FAILED' |
  tee "$DEMO_OUT/zrgps_report_daemon.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_report_daemon.txt"

#!/usr/bin/env bash
# zrgps hot from an earlier run's NVRAM through its FIFOs against the simulated sky: the
# first fix's analysis of what was known at the start (time, oscillator, position, the
# orbits of the satellites in view) and the start-up type it concludes, then each fix's
# horizontal error beside rnx2rtkp's.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_fix/zrgps_fix_e2e_test" --gtest_filter='ZrgpsFix.HotStart*' |
  grep -E '^Hot start: |Initial data analysis|TTFF|Current:|Init |Visible|Elev|Age\(|Startup Type|OK|FAILED' |
  tee "$DEMO_OUT/zrgps_hot_start.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_hot_start.txt"

#!/usr/bin/env bash
# zrgps from a cold start to its first fix through its FIFOs against the simulated sky: no
# aiding and a 1 ppm oscillator, the satellites sending the sky's own navigation data. The
# NMEA stream read by gpsdecode against the sky's receiver, each fix's horizontal error beside
# its reported accuracy and rnx2rtkp's single point on the daemon's own sets.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_fix/zrgps_fix_e2e_test" --gtest_filter='ZrgpsFix.ColdStart*' |
  grep -E '^Cold start: |OK|FAILED' | tee "$DEMO_OUT/zrgps_first_fix.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_first_fix.txt"

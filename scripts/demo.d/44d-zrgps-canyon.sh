#!/usr/bin/env bash
# zrgps driving down an urban canyon at 10 m/s through its FIFOs against the simulated sky:
# the low satellites across the street arrive off the far wall, one high satellite for a
# while off a reflector 300 m away. Each fix's horizontal error beside rnx2rtkp's (also with
# its RAIM exclusion), the filter's alarms and exclusions, and how often the reflected
# satellites stayed in the fix.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_canyon/zrgps_canyon_e2e_test" --gtest_filter='ZrgpsDrive.Canyon*' |
  grep -E '^Canyon: |OK|FAILED' | tee "$DEMO_OUT/zrgps_canyon.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_canyon.txt"

#!/usr/bin/env bash
# zrgps through its FIFOs, aided in open sky: once its fixes are valid, the time manager's
# corrected time against the sky's GPS time at the same chip millisecond, and every oscillator
# offset it hands on against the sky's drift.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_fix/zrgps_fix_e2e_test" \
  --gtest_filter='ZrgpsFix.ValidFixesPutTheTimeManagerOnTheSkysTimeAndTheOscillatorOnItsDrift' |
  grep -E '^Time manager|^Oscillator|OK|FAILED' | tee "$DEMO_OUT/zrgps_time_on_the_sky.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_time_on_the_sky.txt"

#!/usr/bin/env bash
# zrgps through its FIFOs on a GPS+GLONASS sky from cold: every record it flags valid held to
# the sky's truth, rnx2rtkp solving GPS+GLONASS on its sets.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_truth/zrgps_truth_e2e_test" \
  --gtest_filter='Sky/ZrgpsTruth.*/GlonassCold' |
  grep -E '^GlonassCold: |OK|FAILED' | tee "$DEMO_OUT/zrgps_glonass.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_glonass.txt"

#!/usr/bin/env bash
# zrgps through its FIFOs on a drive with rounded turns, speed changes and a satellite blocked
# on the way: every measurement record it flags valid against the sky's truth, each
# satellite's worst code residual printed, and rnx2rtkp's 95 % horizontal error on its sets.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_truth/zrgps_truth_e2e_test" --gtest_filter='Sky/ZrgpsTruth.*/Drive' |
  grep -E '^Drive: |OK|FAILED' | tee "$DEMO_OUT/zrgps_truth_drive.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_truth_drive.txt"

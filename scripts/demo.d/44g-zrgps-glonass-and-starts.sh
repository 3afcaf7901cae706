#!/usr/bin/env bash
# zrgps through its FIFOs on a GPS+GLONASS sky from cold (every record it flags valid held to
# the sky's truth, rnx2rtkp solving GPS+GLONASS on its sets), then an assisted start without a
# frequency aid beside a cold start on the same sky.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_truth/zrgps_truth_e2e_test" \
  --gtest_filter='Sky/ZrgpsTruth.*/GlonassCold:Sky/ZrgpsTruthStart.*/Drift2p5ppmSouthern' |
  grep -E '^GlonassCold: |cold start|assisted|OK|FAILED' | tee "$DEMO_OUT/zrgps_glonass_and_starts.txt"
! grep -q 'FAILED' "$DEMO_OUT/zrgps_glonass_and_starts.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_glonass_and_starts.txt"

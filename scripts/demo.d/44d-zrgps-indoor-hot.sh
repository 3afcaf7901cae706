#!/usr/bin/env bash
# zrgps indoors, hot from the NVRAM an earlier run in open sky wrote: eight satellites 148 to
# 156 dBm down and the host's time within 2 s. The stored position comes back as the store's
# and seeds the filter at once; its time-offset sigma is the host's 2 s.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_indoor_hot/zrgps_indoor_hot_e2e_test" |
  grep -E '^Indoor hot start: |OK|FAILED' | tee "$DEMO_OUT/zrgps_indoor_hot.txt"
grep -q '\[       OK \]' "$DEMO_OUT/zrgps_indoor_hot.txt"

#!/usr/bin/env bash
# What the position engine hands back, on the sky's own sets: a measurement report (C/N0,
# Doppler, code phase) beside the sky's truth, and the filter's aid table after a fix beside
# the truth's ranges and Dopplers.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" --gtest_filter='Sky/ReportSky.*' |
  sed -n -e '/^OpenSky: /p' -e '/^the last measurement report/,/^\[/p' | grep -v '^\[' |
  tee "$DEMO_OUT/zrgps_report_sky.txt"

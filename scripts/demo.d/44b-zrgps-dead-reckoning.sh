#!/usr/bin/env bash
# Dead reckoning on the phone's sensors: the sky's drive with its accelerometer, gyro,
# barometer and odometer records replayed into the position engine; the calibration at
# rest and on the straight, the vertical gyro's bias against the sky's, the dead-reckoned
# heading carrying the reported track through the corners and the stop.
set -euo pipefail
b=$DEMO_BUILD
"$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" --gtest_filter='Sky/DrSky.*' |
  grep -E 'SensorsStopOnTheStraight: ' | tee "$DEMO_OUT/zrgps_dead_reckoning.txt"
"$b/gps/zrposeng/poscomp/zrpe_dr_test" --gtest_filter='DeadReckoning.TheSkysDrive*' |
  grep -E '^dead reckoning: ' | tee -a "$DEMO_OUT/zrgps_dead_reckoning.txt"

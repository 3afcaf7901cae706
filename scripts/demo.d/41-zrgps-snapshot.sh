#!/usr/bin/env bash
# The position engine's snapshot solvers: the measurement engine's sets from the simulated
# sky replayed into the position engine, its least-squares positions beside rnx2rtkp's on
# the same sets and the sky's receiver, standing and on a 20 m/s drive; Doppler navigation from nothing by measurement mix;
# the filter core from 3 km off.
set -euo pipefail
b=$DEMO_BUILD
echo "-- the sky's sets replayed, standing and driving: least squares and velocity beside rnx2rtkp and the truth"
"$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" | grep -E 'sets replayed|velocity' | tee "$DEMO_OUT/zrgps_replay.txt"
echo "-- Doppler navigation from the Earth's centre, by measurement mix"
"$b/gps/zrposeng/poscomp/zrpe_kfdnav_test" --gtest_filter='*MeasurementMixes*' | grep 'from the truth'
echo "-- the filter seeded 3 km off"
"$b/gps/zrposeng/poscomp/zrpe_kfcore_test" --gtest_filter='*ThreeKilometres*' | grep 'iterations'

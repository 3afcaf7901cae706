#!/usr/bin/env bash
# Position-engine maths against independent oracles: geodesy against GeographicLib,
# GPS and GLONASS orbits, clocks and the ionosphere against RTKLIB, then satellite
# positions per second for 32 satellites beside RTKLIB's.
set -euo pipefail
b=$DEMO_BUILD/gps/zrposeng
echo "-- geodesy against CartConvert (worst case over the globe, poles, antimeridian, heights)"
"$b/zrpe_inc/zrpe_geodesy_test" --gtest_filter='*EcefToLla*' | grep 'max error'
echo "-- orbits, clocks and delays against RTKLIB on the same synthetic ephemerides"
"$b/poscomp/zrpe_satpos_test" --gtest_filter='*Rtklib*' | grep 'vs RTKLIB'
"$b/poscomp/zrpe_kf_satstate_test" --gtest_filter='*Klobuchar*' | grep 'vs RTKLIB'
echo "-- satellite states per second (items_per_second), sanitizer build"
"$DEMO_BUILD/bench/zrpe_satpos/bench_zrpe_satpos" --benchmark_min_time=0.2 2>/dev/null | grep -E '^BM_' | tee "$DEMO_OUT/zrpe_satpos_bench.txt"

#!/usr/bin/env bash
# GLONASS end to end: the engine's GLONASS ephemerides from the sky's sets against its true
# orbits, the inter-channel biases the residuals show against the sky's, and a GPS+GLONASS hot
# start against the chip's GLONASS channels solved by rnx2rtkp.
set -euo pipefail
b=$DEMO_BUILD
echo "-- the sky's GLONASS sets through the engine's ephemerides, and the inter-channel biases"
"$b/gps/zrposeng/poscomp/zrpe_kfglns_sky_test" | grep -E 'GLONASS broadcast|channel '
echo "-- a GPS+GLONASS hot start: code times, times of day, and rnx2rtkp on the engine's sets"
"$b/tests/e2e/zrgps_glonass/zrgps_glonass_e2e_test" | grep -E 'GLONASS code times|time of day:|rnx2rtkp'

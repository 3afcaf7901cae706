#!/usr/bin/env bash
# What the position engine gives back: the aid table after a fix against the truth, the
# terrain tiles and the altitude-aided start indoors, the predicted navigation words against
# the navigation-bit generator, and the measurement report's rules and conversions.
set -euo pipefail
b=$DEMO_BUILD
ok() { grep -E '^\[ +(OK|FAILED) +\]'; }
echo "-- satellite aiding after a fix: each aid against the truth within three sigmas, U -> V -> B"
"$b/gps/zrposeng/poscomp/zrpe_kfaid_test" | ok
echo "-- terrain tiles: the sample tiles, the nearest-tile search, three satellites indoors over a tile"
"$b/gps/zrposeng/poscomp/zrpe_kfaltasst_test" | ok
echo "-- bit aid: two predicted subframes per satellite against tools/gps_navbits, word for word"
python3 "$DEMO_TOP/gps/zrposeng/asstmgr/zrpe_bitaidmgr_navbits.py" "$DEMO_TOP/tools/gps_navbits/gps_navbits.py" \
  "$b/gps/zrposeng/asstmgr/zrpe_bitaidmgr_navbits_test" | ok
echo "-- measurement reports: RMS codes by the standard's table, the good-measurement rules, twelve at most"
"$b/gps/zrposeng/req_mgr/zrpe_reqhdlr_data_test" --gtest_filter='Meas*:HdlrTest.Meas*' | ok

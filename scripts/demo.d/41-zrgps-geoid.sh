#!/usr/bin/env bash
# The geoid grid: written from smoothed EGM96 (proj-data) by its generator, checked as
# scripts/check-generated does, and the model's grid test against EGM96 run.
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/geoid.XXXXXX")
trap 'rm -rf "$work"' EXIT
(cd "$work" && CHECK_OUT=1 python3 "$DEMO_TOP/gps/zrposeng/instance/gen_geoid_grid.py")
cmp -s "$work/zrpe_geoid_grid.inc" "$DEMO_TOP/gps/zrposeng/instance/zrpe_geoid_grid.inc" && echo "-- the committed grid is the generator's"
echo "-- rows 40 N, the equator and 40 S (m, from 180 W eastwards every 10 degrees):"
grep -E '/\*  40 \*/|/\*   0 \*/|/\* -40 \*/' "$work/zrpe_geoid_grid.inc" | sed 's/^ */  /' | cut -c1-150
"$DEMO_BUILD/gps/zrposeng/req_mgr/zrpe_altasst_test" --gtest_filter='Geoid.*' | grep -E '^\[ +(OK|FAILED) +\]'

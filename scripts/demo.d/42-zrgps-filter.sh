#!/usr/bin/env bash
# The position engine's filter from its seed to the reported fix: the sky's sets replayed
# through the whole epoch from a hot start, standing and on a 20 m/s drive, the first fix
# and the error table against the truth beside rnx2rtkp; wrong seeds thrown away; a picture
# of the fixes with their reported accuracy.
set -euo pipefail
b=$DEMO_BUILD
here=$(cd "$(dirname "$0")" && pwd)
csv=$(mktemp -d)
trap 'rm -rf "$csv"' EXIT
echo "-- hot start: first fix, median and 95th percentile horizontal error beside rnx2rtkp's"
ZRGPS_REPLAY_CSV=$csv "$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" --gtest_filter='Sky/ReplaySky.*' | grep -E ' hot: | seeds: ' |
  tee "$DEMO_OUT/zrgps_filter.txt"
for f in "$csv"/*.csv; do
  n=$(basename "$f" .csv)
  /usr/bin/python3 "$here/lib/zrgps_fix_plot.py" "$f" "$DEMO_OUT/zrgps_filter_$n.png" "$n: fixes, rnx2rtkp, truth"
  echo "picture: $DEMO_OUT/zrgps_filter_$n.png"
done
echo "-- a minute of standing epochs through the whole epoch"
"$b/gps/zrposeng/poscomp/zrpe_kfposmgr_test" --gtest_filter='PosMgrCycle*' | grep -E 'OK|FAILED'

#!/usr/bin/env bash
# A replayed cold start: the measurement engine given nothing finds the sky's satellites, their
# bit edges and frames itself; its sets replayed into the position engine with no position,
# least squares and the filter seeded by Doppler navigation, beside rnx2rtkp on the same sets
# and the sky's truth, with pictures.
set -euo pipefail
b=$DEMO_BUILD
here=$(cd "$(dirname "$0")" && pwd)
csv=$(mktemp -d)
trap 'rm -rf "$csv"' EXIT
echo "-- cold start: bit lock in the sets, the filter's fixes and least squares beside rnx2rtkp and the truth"
ZRGPS_REPLAY_CSV=$csv "$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" --gtest_filter='Sky/ColdSky.*' |
  grep -E ' cold: |OK|FAILED' | tee "$DEMO_OUT/zrgps_cold_replay.txt"
for f in "$csv"/*.csv; do
  n=$(basename "$f" .csv)
  /usr/bin/python3 "$here/lib/zrgps_fix_plot.py" "$f" "$DEMO_OUT/zrgps_cold_replay_$n.png" "$n: positions, rnx2rtkp, truth"
  echo "picture: $DEMO_OUT/zrgps_cold_replay_$n.png"
done

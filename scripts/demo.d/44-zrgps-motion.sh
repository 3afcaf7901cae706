#!/usr/bin/env bash
# The reported solution in motion: a 20 m/s drive with two corners and a stop replayed
# through the position engine, its speed and track read back by gpsdecode against the
# truth, the stop held at speed 0, the horizontal errors beside rnx2rtkp's; a picture of the
# fixes and the truth.
set -euo pipefail
b=$DEMO_BUILD
here=$(cd "$(dirname "$0")" && pwd)
csv=$(mktemp -d)
trap 'rm -rf "$csv"' EXIT
ZRGPS_REPLAY_CSV=$csv "$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" --gtest_filter='Sky/MotionSky.*' |
  grep -E 'TurnsAndStop: ' | tee "$DEMO_OUT/zrgps_motion.txt"
for f in "$csv"/*.csv; do
  n=$(basename "$f" .csv)
  /usr/bin/python3 "$here/lib/zrgps_fix_plot.py" "$f" "$DEMO_OUT/zrgps_$n.png" "$n: fixes and truth"
  echo "picture: $DEMO_OUT/zrgps_$n.png"
done

#!/usr/bin/env bash
# The reported solution in motion: a 20 m/s drive with two corners and a stop replayed
# through the position engine, its speed and track read back by gpsdecode against the
# truth, the stop held at speed 0, the horizontal errors beside rnx2rtkp's; a 15 m/s drive
# through a 40 s tunnel with every satellite blocked, carried by dead reckoning, the
# odometer and an external location (fix types, track, speed and errors against the
# truth; the altitude aiding and the speed blend out of the tunnel); pictures of the fixes,
# coloured by kind, and the truth.
set -euo pipefail
b=$DEMO_BUILD
here=$(cd "$(dirname "$0")" && pwd)
csv=$(mktemp -d)
trap 'rm -rf "$csv"' EXIT
ZRGPS_REPLAY_CSV=$csv "$b/tests/e2e/zrgps_replay/zrgps_replay_e2e_test" --gtest_filter='Sky/MotionSky.*:Sky/TunnelSky.*' |
  grep -E '^(TurnsAndStop|Tunnel): ' | tee "$DEMO_OUT/zrgps_motion.txt"
for f in "$csv"/*.csv; do
  n=$(basename "$f" .csv)
  /usr/bin/python3 "$here/lib/zrgps_fix_plot.py" "$f" "$DEMO_OUT/zrgps_$n.png" "$n: fixes and truth"
  echo "picture: $DEMO_OUT/zrgps_$n.png"
done

# The measurement engine (not the daemon: zrme_sky_runner runs its search objects, chip link
# and aid filter in one process with the GPS chip simulator's sky, on the sky's own time):
# eight satellites at -130 dBm are aided from the sky's truth, acquired and tracked for a
# minute; every 10 s each satellite's state, reported level against the sky's, FLL and PLL
# locks and code and Doppler errors against the truth, then a summary. A track that is lost
# is searched again and comes back (its code loop against the simulated chip's steering is
# still open).
set -euo pipefail
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
export TMPDIR=$R
runner=$DEMO_BUILD/gps/zrmeaseng/zrquillctrl/search/zrme_sky_runner
fail() { echo "FAILED: $*"; exit 1; }
code=0
timeout 120 "$runner" --seconds 60 --svs 8 --every 10 seed=11 clock=0,0,0 level=-130,0 bits=random \
    > "$R/runner.out" 2>"$R/runner.err" || code=$?
cat "$R/runner.out"
[ "$code" -eq 0 ] || fail "runner exit status $code: $(tail -3 "$R/runner.err")"
# Twenty seconds in, every satellite is tracked with both loops locked and its level within
# 3 dB of the sky's (most within 2 dB); later lines are counted (the open code loop shows
# there, as levels that sag before a track is lost).
python3 - "$R/runner.out" <<'PY' || fail "levels or locks"
import re, sys
t, rows = None, []
for l in open(sys.argv[1]).read().splitlines():
    m = re.match(r"t=\s*(\d+) s", l)
    if m:
        t = int(m.group(1))
        continue
    m = re.search(r"SV(\d+)\s+(\S+)\s+level\s+(-?[\d.]+) dBm \(sky\s+(-?[\d.]+)\)\s+FLL (\S+)\s+PLL (\S+)", l)
    if m and t is not None:
        rows.append((t, m.group(1), m.group(2), float(m.group(3)), float(m.group(4)), m.group(5), m.group(6)))
held = lambda r, db: r[2] == "tracking" and r[5] == r[6] == "locked" and abs(r[3] - r[4]) <= db
at22 = [r for r in rows if r[0] == 22]
later = [r for r in rows if r[0] > 22]
print(f"at 22 s: {sum(held(r, 2.0) for r in at22)} of {len(at22)} satellites tracked, locked and within "
      f"2 dB; later: {sum(held(r, 2.0) for r in later)} of {len(later)} lines")
sys.exit(0 if len(at22) == 8 and all(held(r, 3.0) for r in at22) else 1)
PY

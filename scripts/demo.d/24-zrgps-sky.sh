# A cold start against the sky: zrgps's engine against the simulated sky of the GPS chip
# simulator (seeded, packet level, a 1 ppm oscillator, random data bits), with no aiding. A
# periodic request turns the chip on; the blind manager scans every satellite with its open-sky
# binning strategy, then moves on by the strongest signal it has seen; each binning channel runs
# the coarse bins, the two mode-1 ranges with the sub-coherent step between them and mode 3.
# Shown: the manager's modes and strategies as the daemon traces them, and the satellites the
# search reached (the chip's range 2 on them) with the engine's best coarse SNR and the sky's
# level; a stop and a quit end the daemon with code 0.
set -euo pipefail
# A slow clock: the sky draws every bin's 2046 code positions, which is heavy at 10x.
export PLATFORM_TIME_SCALE=${PLATFORM_TIME_SCALE_SKY:-2}
export ZRGPS_LOG_FACILITIES="LOG_ZRLAPI|LOG_ASIC_IO|LOG_DEV_NAV|LOG_DEV_PE|LOG_DEV_TRK"
source "$DEMO_TOP/scripts/demo.d/lib/zrgps_fifo.bash"
zrgps_start --sky "seed=3 bits=random clock=1.5e-4,1e-6,1e-10 truth=$R/truth.txt"
send "irm req_pos nmea1 period 1000" "IRM:per"
sky_at() { [ "$(tail -1 "$R/truth.txt" 2>/dev/null | awk '{print int($2)}')" -ge "$1" ] 2>/dev/null; }
wait_for 150 sky_at 60 || fail "the sky did not reach 60 s"
zrgps_quit
python3 - "$R/truth.txt" "$R/zrgps.out" <<'PY' || fail "cold start check"
import re, sys
truth = [l.split() for l in open(sys.argv[1])]
out = open(sys.argv[2], errors="replace").read()
view = {int(t[2]): (float(t[4]), float(t[11]), float(t[12])) for t in truth if t[0] == "sv" and float(t[1]) == 0.0}
print("the sky at the start: " + ", ".join(f"SV{s} el {v[0]:.0f} {v[1]:.0f} dBm" for s, v in sorted(view.items())))
modes = re.findall(r"->smBlondMgr::(\w+)\(Q_ENTRY_SIG", out)
print("blind manager's modes: " + " -> ".join(m for m in modes if m not in ("idle", "search")))
strategies = []
for s in re.findall(r"->smSo\d+::(\w+)\(Q_ENTRY_SIG", out):
    if s not in ("Searching", "SearchObject", "Binning", "WaitHereToBeKilled") and s not in strategies:
        strategies.append(s)
print("binning strategies, in the order they started: " + ", ".join(strategies))
print("searches started: %d, blind scans: %d" % (len(re.findall(r"BlndMgr sSvId = ", out)),
      len(re.findall(r"BlndMgr searching for svid \d+ with scan", out))))
best = {}
for prn, snr in re.findall(r"coarseCHN\d+><PRN(\d+)> IDX=\d+ SNR=(\d+)", out):
    best[int(prn)] = max(best.get(int(prn), 0), int(snr))
reps = [dict(w.split("=", 1) for w in t[2:] if "=" in w) | {"t": float(t[1])} for t in truth if t[0] == "rep"]
reached = {}
for r in reps:
    if r["what"] == "bin_range" and r["range"] == "2" and r["visible"] == "1":
        reached.setdefault(int(r["sv"]), r)
print(f"satellites reached (range 2 at their code): {len(reached)} of {len(view)} in view")
for s, r in sorted(reached.items(), key=lambda kv: kv[1]["t"]):
    print(f"  SV{s:02d} at {r['t']:5.1f} s: best coarse SNR {best.get(s, 0):3d}, sky level {float(r['level']):.1f} dBm"
          f" (C/N0 {float(r['cn0']):.1f} dB-Hz), bin {float(r['resid_hz']):+.0f} Hz from the signal")
sys.exit(0 if len(reached) >= 6 else 1)
PY
echo "exit status after the quit: $CODE"
[ "$CODE" -eq 0 ] && grep -q "Navrix exit code 0: ok" "$R/zrgps.out" || fail "zrgps did not end cleanly"

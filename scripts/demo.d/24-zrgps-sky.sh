# zrgps's engine against the simulated sky of the GPS chip simulator (seeded, packet level):
# a periodic request turns the chip on and the engine programs its cold searches (binning
# slots and channel programs); the sky answers each bin and the search's end from the signals
# the channels see, and its truth log tells what was there. No aid is given, so the engine
# searches the satellites it chooses itself (the closest bin of each satellite in view is
# shown against the signal's frequency); a stop and a quit end the daemon with code 0.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/zrgps_fifo.bash"
zrgps_start --sky "seed=3 truth=$R/truth.txt"
send "irm req_pos nmea1 period 1000" "IRM:per"
searched() { [ "$(grep -c '^rep .* what=bin_none' "$R/truth.txt" 2>/dev/null || true)" -ge 4 ] 2>/dev/null; }
wait_for 40 searched || fail "no whole search answered by the sky"
zrgps_quit
python3 - "$R/truth.txt" "$R/chip.rec" <<'PY' || fail "sky check"
import collections, sys
truth = [l.split() for l in open(sys.argv[1])]
rec = [l.split()[1:] for l in open(sys.argv[2]) if " sky " in l]
sv0 = [t for t in truth if t[0] == "sv" and float(t[1]) == 0.0]
print("the sky at the start: " + ", ".join(f"SV{t[2]} el {float(t[4]):.0f} {float(t[11]):.0f} dBm" for t in sv0))
slots = [r for r in rec if r[1] == "bin"]
progs = [r for r in rec if r[1] == "binning"]
for r in slots[:2]:
    print("  " + " ".join(r))
print(f"engine's binning programs: {len(progs)}, the first ones:")
for r in progs[:4]:
    print("  " + " ".join(r))
reps = [dict(w.split("=", 1) for w in t[2:] if "=" in w) for t in truth if t[0] == "rep"]
kinds = collections.Counter(r["what"] for r in reps)
print("sky's reports: " + ", ".join(f"{k} {n}" for k, n in sorted(kinds.items())))
per = collections.defaultdict(lambda: [0, 0, "0"])
for r in reps:
    p = per[int(r["sv"])]
    p[0] += 1
    p[1] = max(p[1], int(r.get("snr", 0)))
    p[2] = r["visible"]
print("per searched satellite (reports, best SNR index, visible):",
      " ".join(f"SV{s}:{p[0]}/{p[1]}/{p[2]}" for s, p in sorted(per.items())))
vis = sorted({int(r["sv"]) for r in reps if r["visible"] == "1"})
for s in vis:
    near = min(abs(float(r["resid_hz"])) for r in reps if int(r["sv"]) == s and "resid_hz" in r)
    print(f"  SV{s} is in view: its closest bin was {near:.0f} Hz from the signal")
sys.exit(0 if progs and slots and kinds["bin"] and kinds["bin_none"] else 1)
PY
echo "exit status after the quit: $CODE"
[ "$CODE" -eq 0 ] && grep -q "Navrix exit code 0: ok" "$R/zrgps.out" || fail "zrgps did not end cleanly"

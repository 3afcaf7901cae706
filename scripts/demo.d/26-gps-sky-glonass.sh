# The simulated sky with GLONASS: the seeded 24-slot constellation beside GPS, a broadcast
# set every 30 minutes of GLONASS time (the first boundary 15 s in), and RTKLIB solving
# GPS+GLONASS and GLONASS alone from the sky's own RINEX files.
# Shown: the GLONASS satellites in view with their frequency channels, GLONASS time, the
# receiver's inter-channel biases, and each solution's error against the truth.
set -euo pipefail
sky=$DEMO_BUILD/tools/gps_chip_sim/sky/gps_sky
R=$PLATFORM_ROOT
"$sky" glonass=on seed=4 --seconds 60 --truth "$R/glo.truth" --rinex-obs "$R/glo.obs" --rinex-nav "$R/glo.nav"
for sys in 5 4; do
    printf 'out-timeform=tow\nout-timendec=3\nout-solformat=xyz\npos1-posmode=single\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\npos1-navsys=%s\n' \
        "$sys" >"$R/glo$sys.conf"
    rnx2rtkp -k "$R/glo$sys.conf" "$R/glo.obs" "$R/glo.nav" >"$R/glo$sys.pos" 2>/dev/null
done
python3 - "$R/glo.truth" "$R/glo5.pos" "$R/glo4.pos" <<'PY'
import math, sys
truth = [l.split() for l in open(sys.argv[1])]
glt = next(t for t in truth if t[0] == "glt")
tod = float(glt[4])
print(f"GLONASS time at the start: day {glt[3]} of interval {glt[2]}, "
      f"{int(tod // 3600):02d}:{int(tod % 3600 // 60):02d}:{tod % 60:04.1f} (UTC + 3 h)")
print("in view: " + ", ".join(f"R{int(t[2]):02d} k={t[3]} el {float(t[6]):.0f}" for t in truth if t[0] == "glo" and t[1] == "0.000"))
print("inter-channel biases (m): " + " ".join(f"{t[1]}:{float(t[2]):+.2f}" for t in truth if t[0] == "icb"))
rx = [float(x) for x in next(t for t in truth if t[0] == "rx")[4:7]]
bad = False
for name, path in (("GPS+GLONASS", sys.argv[2]), ("GLONASS alone", sys.argv[3])):
    rows = [l.split() for l in open(path) if l.strip() and not l.startswith("%")]
    err = sorted(math.dist([float(x) for x in r[2:5]], rx) for r in rows)
    ns = sorted(int(r[6]) for r in rows)
    print(f"rnx2rtkp {name}: {len(rows)} fixes, {ns[0]}-{ns[-1]} satellites, worst 3-D error {err[-1]:.2f} m")
    bad = bad or not rows or err[-1] > 5
if bad:
    sys.exit("the sky's own files do not solve")
PY

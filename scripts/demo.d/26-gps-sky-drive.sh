# The simulated sky on its own: a drive at 20 m/s with a stop at one corner and a rounded
# right-angle turn (3.1 m/s^2) at the next, a stretch of urban canyon, and a 2-hour ephemeris
# boundary on the way.
# Shown: each satellite's two broadcast sets and their fit against the continuous true
# orbit, the drive's speed and heading through a turn and the stop, the satellites the
# canyon reflects, RTKLIB's single point solution from the sky's own RINEX files against
# the truth, and the phone's sensor records (gyro and accelerometer through the turn).
set -euo pipefail
sky=$DEMO_BUILD/tools/gps_chip_sim/sky/gps_sky
R=$PLATFORM_ROOT
words=(seed=5 tow=352680 duration=300 clock=1.5e-4,2e-7,0 route_accel=3.1,2
    route=37.4,11.5,250,20 route=37.406,11.5,250,20,15 route=37.406,11.51,250,20 route=37.4,11.51,250,20
    canyon=-1,8,30,6,100,160 sensors=1 mount=0,5,-3,20)
"$sky" --seconds 240 --truth "$R/drive.truth" --rinex-obs "$R/drive.obs" --rinex-nav "$R/drive.nav" \
    --sensors "$R/drive.sensors" "${words[@]}"
printf 'out-timeform=tow\nout-timendec=3\npos1-posmode=single\npos1-ionoopt=brdc\npos1-tropopt=saas\npos1-elmask=5\n' >"$R/spp.conf"
rnx2rtkp -k "$R/spp.conf" -e "$R/drive.obs" "$R/drive.nav" >"$R/drive.pos" 2>/dev/null
python3 - "$R/drive.truth" "$R/drive.nav" "$R/drive.pos" "$R/drive.sensors" <<'PY'
import math, struct, sys
truth = [l.split() for l in open(sys.argv[1])]
iodes = {}
lines = open(sys.argv[2]).read().split("END OF HEADER")[1].splitlines()
for i, l in enumerate(lines):
    if l.startswith("G"):
        iodes.setdefault(l[:3], []).append(int(float(lines[i + 1][4:23].replace("D", "E"))))
print("broadcast sets (IODE) per satellite: " + ", ".join(f"{s} {v}" for s, v in sorted(iodes.items())[:6]) + ", ...")
mv = {float(t[1]): t for t in truth if t[0] == "mv"}
turn = [ts for ts, t in sorted(mv.items()) if float(t[5]) != 0]
marks = [5, 30, 45, 70] + ([turn[0] - 1, turn[0], turn[len(turn) // 2], turn[-1], turn[-1] + 1] if turn else [])
for ts in marks:
    t = mv.get(float(ts))
    ts = int(ts)
    if t:
        print(f"t {ts:3d} s  speed {float(t[2]):5.1f} m/s  heading {float(t[3]):6.1f} deg  yaw {float(t[5]):5.1f} deg/s"
              + ("  (stopped)" if t[6] == "1" else ""))
rays = {}
for t in truth:
    if t[0] == "ray":
        rays.setdefault(int(t[2]), []).append(float(t[4]))
print("reflected in the canyon: " + ", ".join(f"SV{s} {len(v)} s, {min(v):.1f}-{max(v):.1f} m extra" for s, v in sorted(rays.items())))
rx = {round(float(t[3]), 3): [float(x) for x in t[4:7]] for t in truth if t[0] == "rx"}
tow0 = float(next(t for t in truth if t[0] == "rx")[3])
err = []
for l in open(sys.argv[3]):
    if l.startswith("%") or not l.strip():
        continue
    f = l.split()
    tow = round(float(f[1]), 0)
    if tow in rx:
        err.append((tow - tow0, math.dist([float(x) for x in f[2:5]], rx[tow])))
open_sky = sorted(e for t, e in err if not 100 <= t <= 160)
canyon = sorted(e for t, e in err if 100 <= t <= 160)
p95 = lambda v: v[int(0.95 * (len(v) - 1))] if v else float("nan")
print(f"rnx2rtkp: {len(err)} fixes; 95 % 3-D error {p95(open_sky):.2f} m outside the canyon, "
      f"{p95(canyon):.2f} m inside it (its reflections uncorrected)")
raw = open(sys.argv[4], "rb").read()
imu = next(t for t in truth if t[0] == "imu")
count, gz, az = {}, [], []
for at in range(0, len(raw) - 1213, 1214):
    typ, n = struct.unpack_from("<i", raw, at)[0], struct.unpack_from("<h", raw, at + 28)[0]
    count[typ] = count.get(typ, 0) + 1
    if typ in (2, 5):
        (gz if typ == 5 else az).extend(struct.unpack_from("<f", raw, at + 30 + 74 * k + 2)[0] for k in range(n))
print("sensor records by type: " + ", ".join(f"{k}: {v}" for k, v in sorted(count.items())))
turn_z = gz[int(turn[0] * 50) + 25:int(turn[-1] * 50) - 25] if turn else []
if turn_z:
    print(f"gyro z in the turn {sum(turn_z) / len(turn_z):.2f} deg/s (bias {float(imu[6]):.2f}, tilted mount), "
          f"at rest {sum(gz[:200]) / 200:.2f}; accelerometer z at rest {sum(az[:200]) / 200:.2f} m/s^2 (gravity down the up axis)")
if not err or p95(open_sky) > 5:
    sys.exit("the sky's own files do not solve")
PY

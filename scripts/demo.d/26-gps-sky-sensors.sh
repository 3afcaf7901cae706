# The chip simulator's sky streams the phone's sensor records over their socket as its
# time passes; half-way the phone is turned in its mount at run time (pitched up 90
# degrees), and gravity moves from the accelerometer's z axis onto its x axis.
set -euo pipefail
sim=$DEMO_BUILD/tools/gps_chip_sim/gps_chip_sim
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log PLATFORM_TIME_SCALE=4
"$sim" --tcp-listen 127.0.0.1:0 --ctl "$R/chip.ctl" --ready-file "$R/chip.ready" \
    --sky "seed=3 sensors=1 imu=50,0.05,0.1 sensors_socket=$R/sensors.sock truth=$R/truth.txt" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/chip.ready" ] && break; sleep 0.05; done
port=$(awk '$1 == "tcp-listen" {print $3}' "$R/chip.ready")
python3 - "$port" "$R/sensors.sock" "$sim" "$R/chip.ctl" <<'PY'
import socket, struct, subprocess, sys, time
link = socket.create_connection(("127.0.0.1", int(sys.argv[1])))  # the link starts the sky's time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
for _ in range(100):
    try:
        s.connect(sys.argv[2]); break
    except OSError:
        time.sleep(0.05)
buf, seen, turned = b"", 0, False
def means(rec):
    n = struct.unpack_from("<h", rec, 28)[0]
    return sum(struct.unpack_from("<f", rec, 30 + 74 * k + 2)[0] for k in range(n)) / n
acc = {}
s.settimeout(10)
while seen < 6 * 30:
    buf += s.recv(65536)
    while len(buf) >= 1214:
        rec, buf = buf[:1214], buf[1214:]
        typ = struct.unpack_from("<i", rec, 0)[0]
        if typ > 2:
            continue
        acc[typ] = means(rec)
        seen += 1
        if typ == 2 and seen % 24 == 0:
            print("accelerometer x %6.2f  y %6.2f  z %6.2f m/s^2" % (acc[0], acc[1], acc[2]))
        if seen == 6 * 12 and not turned:
            out = subprocess.run([sys.argv[3], "ctl", sys.argv[4], "sky", "mount=0,90,0"], capture_output=True, text=True)
            print("control: sky mount=0,90,0 ->", out.stdout.strip().split()[0])
            turned = True
PY
grep -E "^(imu|mount)" "$R/truth.txt"
"$sim" ctl "$R/chip.ctl" quit >/dev/null
wait $pid || true
trap - EXIT

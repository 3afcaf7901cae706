# The GPS chip simulator on its own: a host script speaks chip frames to it over the pty
# the daemon would open, a fault is switched on at run time, and the frames both ways are
# decoded by the simulator's own decode mode.
set -euo pipefail
sim=$DEMO_BUILD/tools/gps_chip_sim/gps_chip_sim
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
"$sim" --pty "$R/dev/ttyGPS" --scenario "$DEMO_TOP/tools/gps_chip_sim/examples/basic.scn" \
    --record "$R/chip.record" --ctl "$R/chip.ctl" --ready-file "$R/chip.ready" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/chip.ready" ] && break; sleep 0.05; done
cat "$R/chip.ready"
python3 - "$R/dev/ttyGPS" "$sim" "$R/chip.ctl" <<'PY'
import os, subprocess, sys, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
os.set_blocking(fd, False)
def enc(*a):
    return subprocess.run([sys.argv[2], "encode", *a], capture_output=True, text=True, check=True).stdout.strip()
def ask(name, hexframe):
    os.write(fd, bytes.fromhex(hexframe)); time.sleep(0.1)
    try: got = os.read(fd, 600).hex()
    except BlockingIOError: got = ""
    print(f"{name:30s} -> {got or '(no answer)'}")
    if got:
        print("   ", subprocess.run([sys.argv[2], "decode", "to-host", got], capture_output=True, text=True).stdout.strip())
ask("state query (message interface)", enc("meif", "type=3", "payload=0000"))
ask("sync pattern", enc("sync"))
ask("read chip register 0", enc("short", "addr=0x40", "id=0", "seq=0", "n=1"))
ask("kill channel 3", enc("cmd", "ZrMeCmdKillChan", "ch=3", "seq=0"))
print("control: bad-crc ->", subprocess.run([sys.argv[2], "ctl", sys.argv[3], "bad-crc"], capture_output=True, text=True).stdout.strip())
ask("kill channel 3 (bad CRC back)", enc("cmd", "ZrMeCmdKillChan", "ch=3", "seq=1"))
ask("kill channel 3 (sequence gap)", enc("cmd", "ZrMeCmdKillChan", "ch=3", "seq=9"))
PY
echo "record:"; cut -c1-160 "$R/chip.record"
"$sim" ctl "$R/chip.ctl" status
"$sim" ctl "$R/chip.ctl" quit >/dev/null
wait $pid || true
trap - EXIT

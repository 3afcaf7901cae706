# The controller emulator's FM transmitter: a scan of the band (a spread noise floor and a
# station at 98.10 MHz) read from the receiver's context, the five quietest channels, and
# 600 bytes of raw RDS data written in three pieces and committed.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
"$emu" --ctl "$R/emu.ctl" --ready-file "$R/emu.ready" --pty "$R/dev/ttyHS0" \
    --fmtx-band "noise=96,spread=12,seed=5" --fm-station "freq=9810,level=38" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
python3 - "$R/dev/ttyHS0" "$emu" "$R/emu.ctl" "$DEMO_TOP/scripts/demo.d/lib" <<'PY'
import subprocess, sys
sys.path.insert(0, sys.argv[4])
from fm_pty import FmPty
fm = FmPty(sys.argv[1])
def ctl(*a):
    return subprocess.run([sys.argv[2], "ctl", sys.argv[3]] + list(a), check=True, capture_output=True,
                          text=True).stdout.split()
def w16(r, v):
    return fm.tx(r, 0, [v & 0xFF, v >> 8])
def wait_irq():
    e = fm.event()
    while e and e != b"\xff\x01\x08":
        e = fm.event()
    f = fm.tx(0xBF, 1, [2])
    return f[3] | f[4] << 8
print("band:", ctl("fmtx", "band")[1])
fm.tx(0xAB, 0, [1]); fm.tx(0x6D, 0, [2]); w16(0xBB, 0x0020)
w16(0x77, 8810); w16(0x79, 10790)
print("scan 88.10-107.90 MHz: flags %04x" % wait_irq())
fm.tx(0xAB, 0, [0])
rssi = fm.tx(0xFF, 1, [242])[3:]
chans = [(8810 + 20 * i, 128 - (b & 0x7F)) for i, b in enumerate(rssi) if b]
print("  %d channels; 98.10 MHz at -%d dBm" % (len(chans), dict(chans)[9810]))
quiet = sorted(chans, key=lambda c: -c[1])[:5]
print("  five quietest:", ", ".join("%.2f MHz (-%d dBm)" % (f / 100, m) for f, m in quiet))
fm.tx(0xAB, 0, [1]); w16(0xBB, 0x0100); fm.tx(0xAA, 0, [2])
data = bytes((i * 7 + 1) & 0xFF for i in range(600))
for at in (0, 253, 506):
    fm.tx(0x80, 0, list(data[at:at + 253]))
fm.tx(0xB1, 0, [1])
print("raw RDS 253 + 253 + 94 bytes, commit: flags %04x" % wait_irq())
raw = ctl("fmtx", "rds")[16]
print("  committed %d bytes, in the order written: %s" % (len(raw) // 2, bytes.fromhex(raw) == data))
PY
"$emu" ctl "$R/emu.ctl" quit >/dev/null
wait $pid || true
trap - EXIT
python3 "$DEMO_TOP/tools/rds_encode/rds_encode.py" --pi 0xC201 --ps "MAIN" --cycles 2 \
    --eon "0xC202,ps=OTHER,af=9810/10130" --rtplus "1,1,1,0,10,4,12,8" --v4l2 "$DEMO_OUT/fm-eon.v4l2" >/dev/null
echo "rds-ctl --file fm-eon.v4l2 (another network, RT+ announced):"
TZ=UTC rds-ctl --file "$DEMO_OUT/fm-eon.v4l2" | sed -n "/Summary/,\$p" | grep "ODA\|(ON 00)\|^AF"

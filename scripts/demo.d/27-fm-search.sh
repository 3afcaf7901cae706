# The controller emulator's FM receiver searching: a preset scan over three stations, a
# noise-floor scan, 98.10 MHz fading away and a jump to its alternative 101.30 (same PI);
# and rds_encode's method-B AF list as rds-ctl reads it.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
enc=$DEMO_TOP/tools/rds_encode/rds_encode.py
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
"$emu" --ctl "$R/emu.ctl" --ready-file "$R/emu.ready" --fm-record "$R/fm.record" --pty "$R/dev/ttyHS0" \
    --fm "noise 100" --fm-station "freq=8910,level=45,snr=20,pi=0x1111" \
    --fm-station "freq=9810,level=38,snr=31,pi=0xC201" --fm-station "freq=10130,level=42,snr=25,pi=0xC201" \
    --fm-station "freq=10450,level=50,snr=18,pi=0x2222" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
python3 - "$R/dev/ttyHS0" "$emu" "$R/emu.ctl" "$DEMO_TOP/scripts/demo.d/lib" <<'PY'
import subprocess, sys, time
sys.path.insert(0, sys.argv[4])
from fm_pty import FmPty
fm = FmPty(sys.argv[1])
event, reg = fm.event, fm.reg
def w16(r, v):
    return reg(r, 0, [v & 0xFF, v >> 8])
def code(f):
    return (f * 10 + 1536) & 0xFFFF
def freq(c):
    return (c + 64000) // 10
def wait_irq():
    e = event()
    while e and e != b"\xff\x01\x08":
        e = event()
    f = reg(0x12, 1, [2])
    return f[3] | f[4] << 8
reg(0x00, 0, [1]); w16(0x10, 0x0003)
reg(0xFC, 0, [3]); reg(0xFE, 0, [48]); reg(0x07, 0, [0x80 | 60]); w16(0x0A, 23500); reg(0x09, 0, [2])
print("preset scan with SNR: flags %04x" % wait_irq())
d = reg(0xFF, 1, [240])[3:]
for i in range(0, len(d), 5):
    if d[i:i + 5] == bytes(5):
        break
    print("  %6.2f MHz  %d dBm  SNR %d" % (freq(d[i] | d[i + 1] << 8) / 100, -(128 - (d[i + 2] & 0x7F)), d[i + 4]))
reg(0xFC, 0, [2]); reg(0xFE, 0, [0]); reg(0x07, 0, [0xB2]); w16(0x0A, 23500); reg(0x09, 0, [2])
print("noise-floor scan: flags %04x" % wait_irq())
s = reg(0xFF, 1, [200])[3:]
lv = sorted(128 - b for b in s)
print("  200 samples, levels -%d .. -%d dBm, median -%d dBm" % (lv[-1], lv[0], lv[100]))
reg(0xFC, 0, [0]); w16(0x0A, code(9810)); reg(0x09, 0, [1])
print("tuned 98.10: flags %04x" % wait_irq())
subprocess.run([sys.argv[2], "ctl", sys.argv[3], "fm", "fade", "9810", "400:95:3"], check=True, stdout=subprocess.DEVNULL)
for _ in range(4):
    r = reg(0x0F, 1, [1])[3]; n = reg(0xDF, 1, [1])[3]
    print("  98.10 fading: %d dBm, SNR %d" % (-(128 - r), n))
    time.sleep(0.15)
for to in (10450, 10130):
    w16(0x0C, code(to)); w16(0x1A, 0xC201); w16(0x1C, 0xFFFF); reg(0x09, 0, [3])
    fl = wait_irq()
    print("jump to %.2f (PI C201): flags %04x, 0x90 = %02x, on %.2f MHz" % (
        to / 100, fl, reg(0x90, 1, [1])[3], freq(int.from_bytes(reg(0x0A, 1, [2])[3:5], "little")) / 100))
PY
"$emu" ctl "$R/emu.ctl" quit >/dev/null
wait $pid || true
trap - EXIT
python3 "$enc" --pi 0xC201 --ps "AF DEMO " --af-b "9810:10130,8910r" --cycles 2 --v4l2 "$DEMO_OUT/fm-af-b.v4l2" >/dev/null
echo "rds-ctl --file fm-af-b.v4l2 (method B on 98.10, 89.10 a regional variant):"
TZ=UTC rds-ctl --file "$DEMO_OUT/fm-af-b.v4l2" | sed -n "/Summary/,\$p" | grep "^PI\|^PS\|AF"

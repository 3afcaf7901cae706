# The FM receiver of the controller emulator with a station built by rds_encode: power up,
# tune 98.10 MHz, wait for the RDS water-line interrupt, read the block triples; rds-ctl
# decodes the station's V4L2 dump for comparison.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
enc=$DEMO_TOP/tools/rds_encode/rds_encode.py
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
python3 "$enc" --pi 0x1234 --pty 10 --ps "TESTFM  " --rt "Demo radiotext on 98.10" --ct "2026-12-28 19:30 +60" \
    --cycles 2 --flip 1.3:0x3 --blocks "$R/st.blocks" --v4l2 "$DEMO_OUT/fm-station.v4l2"
"$emu" --ctl "$R/emu.ctl" --ready-file "$R/emu.ready" --fm-record "$R/fm.record" --pty "$R/dev/ttyHS0" \
    --fm "group-ms 20" --fm-station "freq=9810,level=38,snr=31,pi=0x1234,rds=$R/st.blocks" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
python3 - "$R/dev/ttyHS0" "$DEMO_TOP/scripts/demo.d/lib" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from fm_pty import FmPty
fm = FmPty(sys.argv[1])
event = fm.event
def reg(name, r, rd, data):
    ret = fm.reg(r, rd, data)
    if ret:
        print(f"{name:24s} -> {ret.hex()[:72]}")
    return ret
reg("power FM+RDS", 0x00, 0, [3])
reg("water line 4 groups", 0x14, 0, [4])
reg("mask tune|wline", 0x10, 0, [0x01, 0x02])
code = (9810 * 10 + 1536) & 0xFFFF
reg("frequency 98.10", 0x0A, 0, [code & 0xFF, code >> 8])
reg("tune", 0x09, 0, [1])
for what in ("tune done", "water line"):
    e = event()
    while e and e != b"\xff\x01\x08":
        e = event()
    print("interrupt:", what, e.hex())
    f = reg("flags", 0x12, 1, [2])
reg("RSSI", 0x0F, 1, [1])
d = reg("RDS data", 0x80, 1, [240])[3:]
trip = [d[i:i + 3] for i in range(0, len(d), 3)]
print("triples:", " ".join(t.hex() for t in trip[:12]), "...", trip[-1].hex())
PY
"$emu" ctl "$R/emu.ctl" fm status
echo "FM record:"; head -20 "$R/fm.record"
"$emu" ctl "$R/emu.ctl" quit >/dev/null
wait $pid || true
trap - EXIT
echo "rds-ctl --file fm-station.v4l2:"
TZ=UTC rds-ctl --file "$DEMO_OUT/fm-station.v4l2" | sed -n '/Summary/,$p' | head -12

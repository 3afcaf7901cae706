# The FM transmitter through vmkd: two framework clients on SUB_FMTX (the daemon answers
# the one that attached last) enable it, set 98.10 MHz and ask for the five quietest
# channels of the band the emulator describes; the emulator's own levels for comparison.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
"$emu" --ctl "$R/emu.ctl" --ready-file "$R/emu.ready" --pty "$R/dev/ttyHS0" \
    --fmtx-band "noise=95,spread=20,seed=7,9810=40" >/dev/null 2>&1 &
epid=$!
"$VMKD" onrestart >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q "BTAPP_FM: Registered IFS" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
"$FWC" -t 20000 'connect a' 'register a FMTX' 'connect b' 'register b FMTX' 'fmtx-enable a' \
    'fmtx-wait b ENABLE_EVT status=0' 'fmtx-freq a 9810' 'fmtx-wait b SET_FREQ_EVT status=0' \
    'fmtx-best a 5 0' 'fmtx-wait b BCHNL_EVT status=0' | grep -E "fmtx [A-Z_]+\(" | sed 's/^b: */  /'
echo "the emulator's levels (|dBm|, larger is quieter), 88.10 to 107.90 MHz every 200 kHz:"
"$emu" ctl "$R/emu.ctl" fmtx levels 8810 10790 20 | tr ' ' '\n' | tail -n +2 |
    awk 'BEGIN { f = 8810 } { printf "%d %d\n", $1, f; f += 20 }' | sort -s -k1,1nr | head -5 |
    awk '{ printf "  %d.%02d MHz  -%d dBm\n", $2 / 100, $2 % 100, $1 }'
kill -TERM "$vpid"; wait "$vpid" || true

# vmkd brings up the emulated controller with the btsnoop capture and the HCI protocol
# trace on: the decoders' lines in the log, and the capture read back by tshark and btmon.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
export PLATFORM_TIME_SCALE=5
mkdir -p "$R/mnt/sdcard" "$R/etc/bluetooth"
echo "bt.btsnoop=enable" >"$R/etc/bluetooth/qtx_cust.conf"
"$SETPROP" service.qntr.bt.TRC_BTAPP 2
"$SETPROP" service.qntr.bt.TRC_PROTOCOL 1
"$emu" --ready-file "$R/emu.ready" --pty "$R/dev/ttyHS0" >/dev/null 2>&1 &
epid=$!
trap 'kill $epid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
"$VMKD" onrestart >"$R/vmkd.out" 2>&1 &
vpid=$!
for _ in $(seq 200); do grep -q "0xfc79  (Vendor Specific Command)" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
sleep 0.2
kill -TERM "$vpid"; wait "$vpid" || true
cap=$(ls "$R"/mnt/sdcard/*.cfa)
echo "capture: /mnt/sdcard/$(basename "$cap")"
echo "decoded (first packets of the log):"
# (head ends the pipes early; that is not a failure)
grep " I : " "$PLATFORM_LOG" | sed 's/.* I : [0-9:.]* /  /' | head -24 || true
echo "tshark -r:"
tshark -r "$cap" 2>/dev/null | sed 's/^/  /'
echo "btmon -r (first lines):"
btmon -r "$cap" | head -12 | sed 's/^/  /' || true
cp "$cap" "$DEMO_OUT/vmkd-bringup.cfa"
grep " I : " "$PLATFORM_LOG" | sed 's/.* I : //' >"$DEMO_OUT/vmkd-hci-trace.txt"

# The HID host through vmkd's framework subsystem HH: the framework enables it, hands over a
# known keyboard's descriptor (the host adds the device), and closing a device that never
# connected is answered "not opened" (0x20).
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
SETPROP=$DEMO_BUILD/platform/setprop
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
mkdir -p "$R/dev"
"$SETPROP" service.qntr.bt.activation 1
"$emu" --ready-file "$R/emu.ready" --pty "$R/dev/ttyHS0" >/dev/null 2>&1 &
epid=$!
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
"$VMKD" -hp /dev/ttyHS0 >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 400); do grep -q "registered subsystem HH" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
kbd=05010906a101050719e029e71500250175019508810295017508810195067508150025650507190029658100c0
"$FWC" -t 20000 'connect h' 'register h HH' 'hh-enable h' 'hh-wait h ENABLE_EVT status=0' \
    "hh-hid-info h 00:11:22:00:00:0B 0x0001 0x40 1 $kbd" \
    'hh-close h 00:11:22:00:00:0B' 'hh-wait h CLOSE_EVT status=0x20' | grep -E "hh [A-Z_]+\(" | sed 's/^h: */  /'
kill -TERM "$vpid"; wait "$vpid" || true
grep -E "BTAPP_HH: (VMKIF_HH_HID_INFO|BTA_HH_ADD_DEV_EVT|BTA_HH_ENABLE_EVT)" "$R/vmkd.out" | sed 's/^/  /'

# The Android framework's side of vmkd: a scripted client registers the tunnel, is refused
# a second slot, calls "get local info" and receives its signal, then leaves.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
"$emu" --ready-file "$R/emu.ready" --pty "$R/dev/ttyHS0" >/dev/null 2>&1 &
epid=$!
"$VMKD" onrestart >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q "Register DTUN interface" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
"$FWC" 'connect fw' 'register fw DTUN' 'connect other' 'register other DTUN 9' 'closed other' \
    'method fw 1' 'signal fw 42 *' 'unregister fw DTUN 0' 'closed fw' | sed 's/^/  /'
echo "server log:"
grep -E "VMK_IFS|DTUN" "$PLATFORM_LOG" | grep -E "Attached|Detached|busy|handle_method_call|send VMKIF_DTUN" | sed 's/^.*: /  /'
kill -TERM "$vpid"; wait "$vpid" || true

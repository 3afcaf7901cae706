# The controller's UART goes away behind a running vmkd: the device is reported down, the
# port is reopened with a back-off, and the whole bring-up runs again when it answers.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/vmkd.log
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
GETPROP=$DEMO_BUILD/platform/getprop
"$EMU" --ready-file "$PLATFORM_ROOT/emu.ready" --ctl "$PLATFORM_ROOT/emu.ctl" \
  --pty "$PLATFORM_ROOT/dev/ttyHS0" >"$PLATFORM_ROOT/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$PLATFORM_ROOT/emu.ready" ] && break; sleep 0.05; done
"$VMKD" -hp /dev/ttyHS0 onrestart >"$PLATFORM_ROOT/vmkd.out" 2>&1 &
vmkd=$!
wait_prop() {  # name value: up to 15 s
  for _ in $(seq 300); do [ "$("$GETPROP" "$1")" = "$2" ] && return 0; sleep 0.05; done
  echo "  $1 never became $2"; return 1
}
wait_prop service.qntr.bt.srv_active 1
echo "device up: service.qntr.bt.srv_active=$("$GETPROP" service.qntr.bt.srv_active)"
echo "emulator: $("$EMU" ctl "$PLATFORM_ROOT/emu.ctl" hangup 1500)  (the pty goes away for 1.5 s)"
wait_prop service.qntr.bt.srv_active 0
echo "link lost: service.qntr.bt.srv_active=$("$GETPROP" service.qntr.bt.srv_active)"
wait_prop service.qntr.bt.srv_active 1
echo "back up: service.qntr.bt.srv_active=$("$GETPROP" service.qntr.bt.srv_active)"
echo "daemon log:"
grep -E "controller link" "$PLATFORM_LOG" | sed -E 's/^[0-9-]+ [0-9:.]+ +[0-9]+ +[0-9]+ [A-Z] /  /' | head -8
kill -TERM "$vmkd"; wait "$vmkd" || true
kill -TERM "$emu"; wait "$emu" || true
cp "$PLATFORM_LOG" "$DEMO_OUT/vmkd-linkloss.log"

# vmkd brings a controller up over the UART: the emulator records every command and
# writes a btsnoop capture that tshark decodes.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/vmkd.log
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
"$EMU" --record "$PLATFORM_ROOT/emu.record" --ready-file "$PLATFORM_ROOT/emu.ready" --ctl "$PLATFORM_ROOT/emu.ctl" \
  --btsnoop "$DEMO_OUT/vmkd-bringup.btsnoop" --bdaddr 00:11:22:AA:BB:CC --pty "$PLATFORM_ROOT/dev/ttyHS0" \
  >"$PLATFORM_ROOT/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$PLATFORM_ROOT/emu.ready" ] && break; sleep 0.05; done
"$VMKD" -hp /dev/ttyHS0 onrestart >"$PLATFORM_ROOT/vmkd.out" 2>&1 &
vmkd=$!
for _ in $(seq 200); do grep -q " FC79 " "$PLATFORM_ROOT/emu.record" 2>/dev/null && break; sleep 0.05; done
sleep 0.5
echo "daemon: Bluetooth on, service.qntr.bt.srv_active=$("$DEMO_BUILD/platform/getprop" service.qntr.bt.srv_active)"
echo "commands the controller received (opcode, parameter length, parameters):"
awk '{print "  " $3, $4, $5}' "$PLATFORM_ROOT/emu.record"
kill -TERM "$vmkd"; wait "$vmkd" || true
kill -TERM "$emu"; wait "$emu" || true
if command -v tshark >/dev/null; then
  echo "tshark on the capture:"
  tshark -r "$DEMO_OUT/vmkd-bringup.btsnoop" 2>/dev/null | head -24 | sed 's/^/  /' || true
fi
cp "$PLATFORM_LOG" "$DEMO_OUT/vmkd-bringup.log"

# vmkd's controller-specific bring-up (UART speed, patch download, address, low power)
# and the GPS tunnel carrying chip frames through vendor commands and back.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/vmkd.log
export VMKD_GPS_PORT=${VMKD_GPS_PORT:-27615}
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
mkdir -p "$PLATFORM_ROOT/system/bin"
python3 - "$PLATFORM_ROOT/system/bin/QTX7304B1_demo.hcd" <<'PY'
import struct, sys
rec = lambda addr, data: bytes([0x4C, 0xFC, 4 + len(data)]) + struct.pack('<I', addr) + data
open(sys.argv[1], 'wb').write(rec(0x85D00, bytes(range(32))) + rec(0x85D20, bytes(range(32, 48))) +
                              bytes([0x4E, 0xFC, 4, 0xFF, 0xFF, 0xFF, 0xFF]))
PY
"$EMU" --record "$PLATFORM_ROOT/emu.record" --ready-file "$PLATFORM_ROOT/emu.ready" --ctl "$PLATFORM_ROOT/emu.ctl" \
  --rfkill "$PLATFORM_ROOT" --ram-dump "$PLATFORM_ROOT/ram.bin" --gps-echo --pty "$PLATFORM_ROOT/dev/ttyHS0" \
  >"$PLATFORM_ROOT/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$PLATFORM_ROOT/emu.ready" ] && break; sleep 0.05; done
"$DEMO_BUILD/platform/setprop" service.qntr.bt.mac 00A0C6112233
"$VMKD" -hp /dev/ttyHS0 -hb 3000000 -lpm 1 onrestart >"$PLATFORM_ROOT/vmkd.out" 2>&1 &
vmkd=$!
for _ in $(seq 200); do grep -q " FC79 " "$PLATFORM_ROOT/emu.record" 2>/dev/null && break; sleep 0.05; done
sleep 0.5
echo "the chain, as the controller received it:"
awk '{print "  " $3, $4, $5}' "$PLATFORM_ROOT/emu.record" | head -12 || true
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" dump-ram "$PLATFORM_ROOT/ram.bin" >/dev/null
echo "controller RAM after the download: $(od -An -tx1 -N16 "$PLATFORM_ROOT/ram.bin" | tr -s ' ') ... ($(stat -c %s "$PLATFORM_ROOT/ram.bin") bytes)"
echo "controller: $("$EMU" ctl "$PLATFORM_ROOT/emu.ctl" status | grep -o 'baud [0-9]* host_baud [0-9]*\|patched [01]\|sleep_mode [0-9]*' | tr '\n' ' ')"
echo "daemon: Bluetooth on, service.qntr.bt.srv_active=$("$DEMO_BUILD/platform/getprop" service.qntr.bt.srv_active)"
python3 - "$VMKD_GPS_PORT" <<'PY'
import socket, sys, time
s = socket.create_connection(('127.0.0.1', int(sys.argv[1])))
frames = b''.join(bytes([0xFF, i, 2, 3, 4, 5, 6, 0xFC]) for i in range(40))
for i in range(0, len(frames), 7):
    s.send(frames[i:i + 7])
s.settimeout(2)
back = b''
while len(back) < len(frames):
    chunk = s.recv(4096)
    if not chunk:
        break
    back += chunk
print("GPS tunnel: sent %d bytes of chip frames in 7-byte pieces, got %d back, %s" %
      (len(frames), len(back), "identical" if back == frames else "DIFFERENT"))
PY
echo "tunnel commands (parameter lengths): $(awk '$3=="FC89"{print $4}' "$PLATFORM_ROOT/emu.record" | tr '\n' ' ')"
kill -TERM "$vmkd"; wait "$vmkd" || true
kill -TERM "$emu"; wait "$emu" || true
cp "$PLATFORM_LOG" "$DEMO_OUT/vmkd-chain.log"

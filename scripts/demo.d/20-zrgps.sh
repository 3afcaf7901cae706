# zrgps with its XML configuration: a job of one position request over the GPS tunnel's
# TCP link. A small peer stands in for the tunnel of vmkd: it accepts the daemon's link and
# sends it a few chip bytes; the engine loads at the request and starts bringing the chip
# up; the peer is no chip, so the bring-up's deadline ends the engine (see 22-zrgps-chips
# for a chip that answers).
set -euo pipefail
ZRGPS="$DEMO_BUILD/gps/zrgpsapp/unix/zrgps"
PORT_FILE=$(mktemp)
python3 - "$PORT_FILE" <<'PY' &
import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
print("tunnel peer: zrgps connected", flush=True)
time.sleep(0.3)
c.sendall(bytes([0xFF, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFC]))
print("tunnel peer: sent 8 chip bytes", flush=True)
got = b""
while True:
    d = c.recv(4096)
    if not d:
        break
    got += d
print(f"tunnel peer: {len(got)} bytes from zrgps (the chip bring-up), then the link closed", flush=True)
PY
PEER=$!
while [ ! -s "$PORT_FILE" ]; do sleep 0.05; done
PORT=$(cat "$PORT_FILE")
cat > "$PLATFORM_ROOT/zrconfig.xml" <<XML
<?xml version="1.0"?>
<zrgps>
  <hal acPortName="tcp:127.0.0.1:$PORT" cLogEnableInitState="true" bPrintToConsole="1"/>
  <zrl FrqPlan="FRQ_PLAN_26MHZ_2PPM" LogPriMask="LOG_DEBUG" LogFacMask="LOG_ZRLAPI|LOG_ASIC_IO"/>
  <job id="demo">
    <task id="fix">
      <req_pos_single timeout="5" acc="50"/>
    </task>
  </job>
</zrgps>
XML
echo "configuration:"; cat "$PLATFORM_ROOT/zrconfig.xml"
echo "--- zrgps -c zrconfig.xml demo (clock 5x) ---"
set +e
PLATFORM_TIME_SCALE=5 "$ZRGPS" -c "$PLATFORM_ROOT/zrconfig.xml" demo > "$DEMO_OUT/zrgps.txt" 2>&1
CODE=$?
set -e
wait "$PEER"
grep -E "asic com thru|Tcp .* opened|INIT_STAGE|Communication breakdown|ZR_RF_TYPE|ZR_REQ_SINGLE_SHOT|CLOSE|Navrix" "$DEMO_OUT/zrgps.txt"
echo "exit status $CODE (full output in zrgps.txt)"
rm -f "$PORT_FILE"

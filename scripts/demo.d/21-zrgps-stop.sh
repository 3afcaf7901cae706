# zrgps stops in order on SIGTERM (request ended, chip put to standby, engine unloaded, link
# closed, control FIFO removed), and a job name the configuration does not hold ends as an
# unknown outcome, not as "ok". The chip is the GPS chip simulator, reached through a relay
# that tells when zrgps closes its link.
set -euo pipefail
ZRGPS="$DEMO_BUILD/gps/zrgpsapp/unix/zrgps"
SIM="$DEMO_BUILD/tools/gps_chip_sim/gps_chip_sim"
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
export PLATFORM_TIME_SCALE=5
"$SIM" --tcp-listen 127.0.0.1:0 --personality t3vb --record "$R/chip.rec" \
  --ready-file "$R/chip.ready" >/dev/null &
SIMPID=$!
for _ in $(seq 100); do [ -f "$R/chip.ready" ] && break; sleep 0.05; done
PORT_FILE=$(mktemp)
python3 - "$PORT_FILE" "$(awk '/tcp-listen/{print $3}' "$R/chip.ready")" <<'PY' &
import select, socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
chip = socket.create_connection(("127.0.0.1", int(sys.argv[2])))
print("relay: zrgps connected", flush=True)
open(sys.argv[1] + ".up", "w").close()
while True:
    ready, _, _ = select.select([c, chip], [], [], 60)
    if not ready:
        break
    if c in ready:
        data = c.recv(4096)
        if not data:
            print("relay: link closed by zrgps", flush=True)
            break
        chip.sendall(data)
    if chip in ready:
        data = chip.recv(4096)
        if not data:
            break
        c.sendall(data)
PY
PEER=$!
while [ ! -s "$PORT_FILE" ]; do sleep 0.05; done
cat > "$PLATFORM_ROOT/zrconfig.xml" <<XML
<?xml version="1.0"?>
<zrgps>
  <hal acPortName="tcp:127.0.0.1:$(cat "$PORT_FILE")" cLogEnableInitState="true" bPrintToConsole="1"/>
  <zrl RfType="ZR_RF_T3VB_QNTR" FrqPlan="FRQ_PLAN_26MHZ_2PPM" LogPriMask="LOG_DEBUG" LogFacMask="LOG_ZRLAPI"/>
  <job id="long"><task id="fix"><req_pos_single timeout="600" acc="50"/></task></job>
</zrgps>
XML
"$ZRGPS" -c "$PLATFORM_ROOT/zrconfig.xml" long > "$PLATFORM_ROOT/zrgps.out" 2>&1 &
Z=$!
# SIGTERM once the chip is up and the request runs.
for _ in $(seq 400); do grep -q "add actv req" "$R/zrgps.out" 2>/dev/null && break; sleep 0.05; done
echo "control FIFO present: $([ -p "$PLATFORM_ROOT/data/gps/zrgpsctrl" ] && echo yes || echo no)"
grep -E "add actv req" "$R/zrgps.out" | sed -E 's/^[0-9:.]+ [^ ]+ /  /' | head -1
kill -TERM "$Z"
set +e; wait "$Z"; CODE=$?; set -e
wait "$PEER" || true
kill $SIMPID 2>/dev/null || true
wait $SIMPID 2>/dev/null || true
grep -E "Navrix|terminate all|AsicToStandby|Serial(Close| Rx)" "$PLATFORM_ROOT/zrgps.out" |
  sed -E 's/^[0-9:.]+ ([$&][^ ]+ )?//; s/^/  /' | cut -c1-110
echo "  the chip's record: $(grep -c ' chip standby ' "$R/chip.rec") standby command(s)"
echo "exit status after SIGTERM: $CODE; control FIFO present: $([ -p "$PLATFORM_ROOT/data/gps/zrgpsctrl" ] && echo yes || echo no)"
set +e
"$ZRGPS" -c "$PLATFORM_ROOT/zrconfig.xml" nosuchjob > "$PLATFORM_ROOT/zrgps2.out" 2>&1
CODE=$?
set -e
grep -E "not found|Navrix" "$PLATFORM_ROOT/zrgps2.out" | sed 's/^/  /'
echo "exit status for an unknown job: $CODE"
rm -f "$PORT_FILE" "$PORT_FILE.up"

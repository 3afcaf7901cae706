# zrgps stops in order on SIGTERM (engine unloaded, link closed, control FIFO removed), and
# a job name the configuration does not hold ends as an unknown outcome, not as "ok".
set -euo pipefail
ZRGPS="$DEMO_BUILD/gps/zrgpsapp/unix/zrgps"
PORT_FILE=$(mktemp)
python3 - "$PORT_FILE" <<'PY' &
import socket, sys
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(1)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
c, _ = s.accept()
print("tunnel peer: zrgps connected", flush=True)
open(sys.argv[1] + ".up", "w").close()
while c.recv(4096):
    pass  # the chip bring-up's bytes
print("tunnel peer: link closed by zrgps", flush=True)
PY
PEER=$!
while [ ! -s "$PORT_FILE" ]; do sleep 0.05; done
cat > "$PLATFORM_ROOT/zrconfig.xml" <<XML
<?xml version="1.0"?>
<zrgps>
  <hal acPortName="tcp:127.0.0.1:$(cat "$PORT_FILE")"/>
  <job id="long"><task id="fix"><req_pos_single timeout="600" acc="50"/></task></job>
</zrgps>
XML
"$ZRGPS" -c "$PLATFORM_ROOT/zrconfig.xml" long > "$PLATFORM_ROOT/zrgps.out" 2>&1 &
Z=$!
for _ in $(seq 200); do [ -p "$PLATFORM_ROOT/data/gps/zrgpsctrl" ] && [ -f "$PORT_FILE.up" ] && break; sleep 0.05; done
echo "control FIFO present: $([ -p "$PLATFORM_ROOT/data/gps/zrgpsctrl" ] && echo yes || echo no)"
kill -TERM "$Z"
set +e; wait "$Z"; CODE=$?; set -e
wait "$PEER" || true
grep -E "Navrix" "$PLATFORM_ROOT/zrgps.out" | sed 's/^/  /'
echo "exit status after SIGTERM: $CODE; control FIFO present: $([ -p "$PLATFORM_ROOT/data/gps/zrgpsctrl" ] && echo yes || echo no)"
set +e
"$ZRGPS" -c "$PLATFORM_ROOT/zrconfig.xml" nosuchjob > "$PLATFORM_ROOT/zrgps2.out" 2>&1
CODE=$?
set -e
grep -E "not found|Navrix" "$PLATFORM_ROOT/zrgps2.out" | sed 's/^/  /'
echo "exit status for an unknown job: $CODE"
rm -f "$PORT_FILE" "$PORT_FILE.up"

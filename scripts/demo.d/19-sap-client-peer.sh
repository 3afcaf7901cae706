# The SIM Access car-kit peer against the small stand-in server of its tests: size
# negotiation, the ATR, an APDU, the reader status and a seeded random sequence checked
# against the peer's card model, then a silent client dropped after its disconnect.
set -euo pipefail
d=$DEMO_TOP/tools/sap_client_peer
name=sap-demo-$$
python3 - "$d" "$name" <<'PY' &
import sys, time
sys.path.insert(0, sys.argv[1])
from sap_client_peer_test import StandIn
s = StandIn(sys.argv[2], disc_timeout=0.5)
s.thread.join(30)
PY
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do grep -q "@$name" /proc/net/unix && break; sleep 0.05; done
env -u PLATFORM_ROOT python3 "$d/sap_client_peer.py" --socket "$name" 'connect 20' 'connect 256' \
    'atr' 'apdu A0 A4 00 00 02 3F 00' 'reader-status' 'random 5 40' \
    'disconnect silent timeout=3000' > "$PLATFORM_ROOT/sap.log"
grep -E 'rx (CONNECT_RESP|STATUS_IND|TRANSFER)' "$PLATFORM_ROOT/sap.log" | head -6
grep -E 'agree|closed .* after|PASS' "$PLATFORM_ROOT/sap.log"

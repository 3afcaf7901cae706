# The keyboard peer types into A: its record in B's SDP database, its control and interrupt
# channels on B's two GAP bridges (B's own HID host off), A's framework opens it; A hands the
# peer's descriptor and reports to its kernel HID bridge, which records the keys pressed.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
PEER=$DEMO_TOP/tools/hid_device_peer/hid_device_peer.py
mkdir -p "$A/dev"
: >"$A/dev/bthid"
echo "kind bthid" >"$A/dev/bthid.sim"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
two_vmkd_start
wait_log "$A" "registered subsystem HH"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
# B's records hold 13 attributes, the handle among them: the ones the host reads
words=$(python3 "$PEER" sdp | tr ' ' '\n' |
  grep -E '^0x(0001|0004|0005|0009|000D|0100|0202|0203|0204|0205|0206|020E)=' | tr '\n' ' ')
PLATFORM_ROOT=$B "$FWC" -t 10000 'connect dm' 'register dm DTUN' "dm-sdp-add dm $words" \
  'dm-wait dm ADD_SDP_RECORD' | grep -o 'ADD_SDP_RECORD.*' | sed 's/^/  B: /'
mkfifo "$B/peer.in"
exec 3<>"$B/peer.in"
python3 -u "$PEER" run --listen --stdin <"$B/peer.in" >"$B/peer.out" 2>&1 &
peer=$!
trap 'kill $peer 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 100); do grep -q '^listening' "$B/peer.out" && break; sleep 0.05; done
read -r _ _ cport _ iport <"$B/peer.out"
send "$B" "gap-bridge 0x11 any tcp:$cport"
send "$B" "gap-bridge 0x13 any tcp:$iport"
PLATFORM_ROOT=$A timeout 60 "$FWC" -t 30000 'connect h' 'register h HH' 'hh-enable h' 'hh-wait h ENABLE_EVT status=0' \
  'hh-open h 00:11:22:00:00:0B 0x2540' 'hh-wait h OPEN_EVT status=0' 'hh-wait h HID_INFO_EVT' |
  grep -E "hh (OPEN|HID_INFO)_EVT" | cut -c1-110 | sed 's/^h: */  A: /; s/$/.../'
echo "type Hello, World" >&3
for _ in $(seq 200); do grep -q '^typed' "$B/peer.out" && break; sleep 0.05; done
# the 24 reports (each key down, then all up) at A's bridge
for _ in $(seq 200); do [ "$(grep -c ' report ' "$A/dev/bthid.rec")" -ge 24 ] && break; sleep 0.05; done
echo "close" >&3
wait $peer || true
grep -E '^(control|interrupt) connected|^typed' "$B/peer.out" | sed 's/^/  peer: /'
cut -d' ' -f2- "$A/dev/bthid.rec" | grep '^descriptor' | cut -c1-60 | sed 's/^/  A bridge: /; s/$/.../'
# the bridge's key-down events by their names in the kernel's header
awk 'NR == FNR { if ($1 == "#define" && $2 ~ /^KEY_/) name[$3] = $2; next }
     $2 == "event" && $4 == 1 && $6 == 1 { printf "%s ", name[$5] } END { print "" }' \
  /usr/include/linux/input-event-codes.h "$A/dev/bthid.rec" | sed 's/^/  A bridge keys down: /'

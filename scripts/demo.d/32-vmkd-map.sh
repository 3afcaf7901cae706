# A's message access server on the framework's message store (bt_framework_client on MSE,
# an SQLite store of 12 messages): obex_peer's message access client lists the inbox, reads
# a message and pushes one through B's relay; having registered for notifications, it makes
# A's notification client find obex_peer's notification server behind B's channel 5 by SDP,
# and the framework's NewMessage report reaches it.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
PEER=$DEMO_TOP/tools/obex_peer
mkdir -p "$A/data/msg" "$A/data/fwc_mse" "$B/work" "$B/work/mns"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
two_vmkd_start
wait_log "$A" "btapp_mse_init result=0"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null
PLATFORM_ROOT=$A "$FWC" -t 60000 'connect m' 'register m MSE' "mse-store m $A/store.db messages=12" \
  'mse-start m SMS /data/msg SMS_GSM,SMS_CDMA' 'mse-wait m STARTED_EVT status=0' \
  'mse-wait m OPEN_EVT timeout=30000' 'mse-wait m NOTIF_REG_EVT timeout=30000' \
  'mse-wait m UPDATE_INBOX_EVT timeout=30000' 'mse-notify m 0 0 20000100001 telecom/msg/inbox - SMS_GSM' \
  'mse-wait m PUSH_MSG_EVT timeout=30000' \
  'mse-wait m CLOSE_EVT timeout=30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
PYTHONUNBUFFERED=1 python3 "$PEER/obex_peer.py" server --profile mns --root "$B/work/mns" --port 0 >"$B/work/mns.log" 2>&1 &
mns=$!
trap 'kill $fw $mns 2>/dev/null || true; stop_two_vmkd' EXIT
# waits at most 10 s for a line of the notification server
mns_has() { for _ in $(seq 200); do grep -q "$1" "$B/work/mns.log" && return 0; sleep 0.05; done; return 1; }
mns_has "listening on"
send "$B" "obx-relay-srv 5 $(sed -n 's/.*listening on \([0-9]*\).*/\1/p' "$B/work/mns.log" | head -1)"
wait_log "$B" "vmkd-test: obx relay server scn 5"
PLATFORM_ROOT=$B "$FWC" -t 10000 'connect d' 'register d DTUN' \
  'dm-sdp-add d 0x0001=seq:191133 0x0004=seq:3503190100350519000308053503190008 0x0005=seq:191002 0x0009=seq:3506191134090100 0x0100=text:MAP MNS' \
  'dm-wait d ADD_SDP_RECORD' >/dev/null
echo "B: notification server record on RFCOMM 5"
wait_log "$A" "MAS:  SDP Registered"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
n=$(grep -c "vmkd-test: sdp done" "$B/vmkd.log" || true)
send "$B" "sdp-search 00:11:22:00:00:0a 0x1132 1"
for _ in $(seq 200); do [ "$(grep -c "vmkd-test: sdp done" "$B/vmkd.log")" -gt "$n" ] && break; sleep 0.05; done
ch=$(last "$B" "vmkd-test: sdp rec 0" | sed -E 's/.*rfcomm ([0-9]+) .*/\1/')
echo "A: message access on RFCOMM $ch"
port=$((20000 + ($$ + 7) % 20000))
send "$B" "obx-relay 00:11:22:00:00:0a $ch $port"
wait_log "$B" "vmkd-test: obx relay listening"
python3 "$PEER/bmsg.py" write "$B/work/out.bmsg" --from "Me;+4915100000" --to "Bo;+4917012345" --text "See you at 8"
{
  printf 'connect target mas\nmap-notify on\n'
  mns_has "mns connected" && printf 'map-update-inbox\n'
  mns_has "event-report 1" || true
  printf 'setpath telecom\nsetpath msg\nsetpath inbox\nmap-list %s max 3 mask 7\nmap-get 20000100001 %s\nsetpath up\nsetpath outbox\nmap-push %s\ndisconnect\n' \
    "$B/work/inbox.xml" "$B/work/msg.bmsg" "$B/work/out.bmsg"
} | timeout 60 python3 "$PEER/obex_peer.py" client "127.0.0.1:$port" 2>"$B/work/client.log"
grep '^mns connected\|^event-report' "$B/work/mns.log" | sed 's/^/  notification server: /'
xmllint --noout --relaxng "$PEER/schemas/map-event-report.rng" "$B/work/mns/event-1.xml" 2>&1 | sed 's/^/  /'
grep 'application parameters\|message handle' "$B/work/client.log"
xmllint --noout --dtdvalid "$PEER/schemas/map-msg-listing.dtd" "$B/work/inbox.xml" && echo "xmllint: the inbox listing is valid"
python3 "$PEER/bmsg.py" read "$B/work/msg.bmsg"
wait $fw || true
grep 'push file=' "$PLATFORM_ROOT/fwc.out" | sed 's/^/  framework /' || true
kill $mns 2>/dev/null || true
stop_two_vmkd
trap - EXIT

# A's message access server on the framework's message store (bt_framework_client on MSE,
# an SQLite store of 12 messages): obex_peer's message access client lists the inbox, reads
# a message and pushes one through B's relay.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
PEER=$DEMO_TOP/tools/obex_peer
mkdir -p "$A/data/msg" "$A/data/fwc_mse" "$B/work"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
two_vmkd_start
wait_log "$A" "btapp_mse_init result=0"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null
PLATFORM_ROOT=$A "$FWC" -t 60000 'connect m' 'register m MSE' "mse-store m $A/store.db messages=12" \
  'mse-start m SMS /data/msg SMS_GSM,SMS_CDMA' 'mse-wait m STARTED_EVT status=0' \
  'mse-wait m OPEN_EVT timeout=30000' 'mse-wait m PUSH_MSG_EVT timeout=30000' \
  'mse-wait m CLOSE_EVT timeout=30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
trap 'kill $fw 2>/dev/null || true; stop_two_vmkd' EXIT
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
printf 'connect target mas\nsetpath telecom\nsetpath msg\nsetpath inbox\nmap-list %s max 3 mask 7\nmap-get 20000100001 %s\nsetpath up\nsetpath outbox\nmap-push %s\ndisconnect\n' \
  "$B/work/inbox.xml" "$B/work/msg.bmsg" "$B/work/out.bmsg" |
  timeout 60 python3 "$PEER/obex_peer.py" client "127.0.0.1:$port" 2>"$B/work/client.log"
grep 'application parameters\|message handle' "$B/work/client.log"
xmllint --noout --dtdvalid "$PEER/schemas/map-msg-listing.dtd" "$B/work/inbox.xml" && echo "xmllint: the inbox listing is valid"
python3 "$PEER/bmsg.py" read "$B/work/msg.bmsg"
wait $fw || true
grep 'push file=' "$PLATFORM_ROOT/fwc.out" | sed 's/^/  framework /' || true
stop_two_vmkd
trap - EXIT

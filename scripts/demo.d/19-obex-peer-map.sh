# The OBEX peer's message access client against its own message access server: the inbox
# listed, a message read and a bMessage pushed; its notification server gets a NewMessage.
set -euo pipefail
w=$PLATFORM_ROOT/map
mkdir -p "$w"
peer=$DEMO_TOP/tools/obex_peer
python3 "$peer/obex_peer.py" server --profile mas --root "$w" --messages 12 > "$w/mas.port" 2> "$w/mas.log" &
mas=$!
python3 "$peer/obex_peer.py" server --profile mns --root "$w" > "$w/mns.out" 2> "$w/mns.log" &
mns=$!
trap 'kill $mas $mns 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/mas.port" ] && [ -s "$w/mns.out" ] && break; sleep 0.05; done
python3 "$peer/bmsg.py" write "$w/out.bmsg" --from "Me;+4915100000" --to "Bo;+4917012345" --text "See you at 8 & bring <cake>"
printf 'connect target mas\nsetpath telecom\nsetpath msg\nsetpath inbox\nmap-list %s max 3 mask 7\nmap-get 20000100001 %s\nsetpath up\nmap-push %s folder outbox\ndisconnect\n' \
    "$w/inbox.xml" "$w/msg.bmsg" "$w/out.bmsg" | python3 "$peer/obex_peer.py" client "127.0.0.1:$(awk '{print $3}' "$w/mas.port")" 2> "$w/client.log"
grep 'application parameters\|message handle' "$w/client.log"
cat "$w/inbox.xml"
python3 "$peer/bmsg.py" read "$w/msg.bmsg"
printf 'connect target mns\nmap-event NewMessage 20000100001 TELECOM/MSG/INBOX msgtype SMS_GSM\ndisconnect\n' \
    | python3 "$peer/obex_peer.py" client "127.0.0.1:$(awk 'NR==1{print $3}' "$w/mns.out")" 2> "$w/mns-client.log"
for _ in $(seq 100); do grep -q '^event-report' "$w/mns.out" && break; sleep 0.05; done
grep '^event-report' "$w/mns.out"
xmllint --noout --relaxng "$peer/schemas/map-event-report.rng" "$w/event-1.xml"

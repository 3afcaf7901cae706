# The OBEX peer's printing roles: its sender asks its printer's attributes, creates a job, sends
# a text file with the job id and reads the job's event on the status channel.
set -euo pipefail
p=$DEMO_TOP/tools/obex_peer/obex_peer.py
w=$PLATFORM_ROOT/obex_peer_printing
mkdir -p "$w/root"
printf 'Hello, printer.\n%.0s' $(seq 200) > "$w/letter.txt"
python3 "$p" server --root "$w/root" --profile printer > "$w/port" 2> "$w/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/port" ] && break; sleep 0.05; done
port=$(awk '{print $3}' "$w/port")
printf '%s\n' "connect target 0000111800001000800000805F9B34FB" "get-printer-attributes $w/attrs.xml PrinterName" \
    "create-job $w/job.xml JobName=letter" "send-document $w/letter.txt text/plain job last name letter.txt" \
    disconnect | python3 "$p" client "127.0.0.1:$port" 2> "$w/job.log"
printf '%s\n' "connect target 0000112300001000800000805F9B34FB" "get-event $w/event.xml 1" |
    python3 "$p" client "127.0.0.1:$port" 2> "$w/status.log"
grep -h 'client: ' "$w/job.log" "$w/status.log"
sed '1,/^\r*$/d' "$w/event.xml" | xmllint --noout - && echo "the event's envelope is well-formed XML"
cmp "$w/letter.txt" "$w/root/job1-letter.txt" && echo "printed: $(sha256sum < "$w/root/job1-letter.txt" | cut -c1-16)"

# The OBEX peer's printer with long supported lists: 150 media sizes and 40 document formats,
# more than a phone can flatten into one capability message; its sender counts what came.
set -euo pipefail
p=$DEMO_TOP/tools/obex_peer/obex_peer.py
w=$PLATFORM_ROOT/obex_peer_printing_lists
mkdir -p "$w/root"
python3 "$p" server --root "$w/root" --profile printer --media-sizes 150 --doc-formats 40 \
    > "$w/port" 2> "$w/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/port" ] && break; sleep 0.05; done
port=$(awk '{print $3}' "$w/port")
printf '%s\n' "connect target 0000111800001000800000805F9B34FB" "get-printer-attributes $w/attrs.xml" disconnect |
    python3 "$p" client "127.0.0.1:$port" 2> "$w/client.log"
grep -h 'server: lists of' "$w/server.log" | sed 's/^/  /'
sed '1,/^\r*$/d' "$w/attrs.xml" | xmllint --noout - && echo "the answer's envelope is well-formed XML"
echo "media sizes: $(grep -o '<MediaSize>' "$w/attrs.xml" | wc -l), document formats: $(grep -o '<DocumentFormat>' "$w/attrs.xml" | wc -l)"
grep -o '<MediaSize>[^<]*' "$w/attrs.xml" | tail -1 | sed 's/<MediaSize>/last media size: /'

# The OBEX test peer on its own: its server keeps a Put from obexftp and from its own client
# (with single response mode), lists and serves it back, and logs every packet.
set -euo pipefail
p=$DEMO_TOP/tools/obex_peer/obex_peer.py
w=$PLATFORM_ROOT/obex_peer
mkdir -p "$w/root"
head -c 200000 /dev/urandom > "$w/file.bin"
python3 "$p" server --root "$w/root" --target F9EC7BC4953C11D2984E525400DC9E09 --srm \
    > "$w/port" 2> "$w/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/port" ] && break; sleep 0.05; done
port=$(awk '{print $3}' "$w/port")
(cd "$w" && obexftp -n "127.0.0.1:$port" -p file.bin >/dev/null 2>&1 || true)
(cd "$w" && obexftp -n "127.0.0.1:$port" -l 2>/dev/null || true)
printf 'connect target F9EC7BC4953C11D2984E525400DC9E09\nsrm on\nget file.bin %s\ndisconnect\n' "$w/back.bin" |
    python3 "$p" client "127.0.0.1:$port" 2> "$w/client.log"
cmp "$w/file.bin" "$w/back.bin" && echo "obexftp's Put came back whole through the peer's SRM Get"
grep -v 'Body(' "$w/client.log" | head -8
echo "packets: $(grep -c ' send \| recv ' "$w/server.log") logged by the server"

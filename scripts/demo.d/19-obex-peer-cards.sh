# The OBEX peer's card exchange: its client pushes its own card to the peer's server and pulls
# the server's default owner card by type alone; then a destination that tries to leave the
# folder (no file "src" there: Not Found).
set -euo pipefail
p=$DEMO_TOP/tools/obex_peer/obex_peer.py
w=$PLATFORM_ROOT/obex_peer_cards
mkdir -p "$w/root"
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Owner;Server\r\nEND:VCARD\r\n' > "$w/owner.vcf"
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Peer;Client\r\nEND:VCARD\r\n' > "$w/mine.vcf"
python3 "$p" server --root "$w/root" --owner-card "$w/owner.vcf" > "$w/port" 2> "$w/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/port" ] && break; sleep 0.05; done
port=$(awk '{print $3}' "$w/port")
printf '%s\n' connect "exchange-cards $w/mine.vcf $w/theirs.vcf" "ftp-hostile dest deep" "expect C4" disconnect |
    python3 "$p" client "127.0.0.1:$port" 2> "$w/client.log"
grep 'owner card\|Dest-Name' "$w/client.log"
cmp "$w/owner.vcf" "$w/theirs.vcf" && echo "the owner card came back whole"
cmp "$w/mine.vcf" "$w/root/mine.vcf" && echo "our card was kept as mine.vcf; the folder holds: $(ls "$w/root" | tr '\n' ' ')"

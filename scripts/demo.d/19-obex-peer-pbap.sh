# The contacts database generator and the OBEX peer's phonebook client: a seeded database of
# 20 contacts and 12 calls, the peer's phonebook server serving its cards, the client pulling
# the phonebook, its size and the missed calls; python3-vobject prints the first names.
set -euo pipefail
w=$PLATFORM_ROOT/pbap
mkdir -p "$w"
python3 "$DEMO_TOP/tools/contacts_db/contacts_db.py" "$w/contacts2.db" --contacts 20 --calls 12 --json "$w/dump.json"
sqlite3 -readonly "$w/contacts2.db" "SELECT 'sqlite3: ' || count(*) || ' people, ' || (SELECT count(*) FROM calls WHERE type = 3 AND new = 1) || ' new missed calls' FROM view_v1_people;"
python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" server --phonebook "$w/dump.json" > "$w/port" 2> "$w/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/port" ] && break; sleep 0.05; done
port=$(awk '{print $3}' "$w/port")
printf 'connect target pbap\npull-pb telecom/pb.vcf %s format 3.0\npull-pb telecom/pb.vcf %s max 0\npull-pb telecom/mch.vcf %s max 0\ndisconnect\n' \
    "$w/pb.vcf" "$w/size" "$w/mch" | python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" client "127.0.0.1:$port" 2> "$w/client.log"
grep 'application parameters' "$w/client.log"
python3 - "$w/pb.vcf" "$DEMO_TOP/tools/tool_util" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import oracles
vobject = oracles.module("vobject", "python3-vobject")
cards = list(vobject.readComponents(open(sys.argv[1], encoding="utf-8").read()))
print("python3-vobject read %d cards; the first names:" % len(cards))
for c in cards[:5]:
    print("  %s (%d numbers)" % (c.fn.value, len(c.contents.get("tel", []))))
PY

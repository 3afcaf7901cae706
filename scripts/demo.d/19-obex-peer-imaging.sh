# The OBEX peer's imaging roles: its initiator pushes a picture to its responder, lists it back
# and pulls it, and the listing passes the peer's RELAX NG schema.
set -euo pipefail
p=$DEMO_TOP/tools/obex_peer/obex_peer.py
w=$PLATFORM_ROOT/obex_peer_imaging
mkdir -p "$w/root"
python3 - "$w/photo.png" <<'PY'
import struct, sys, zlib
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
raw = b"".join(b"\0" + bytes(range(96)) for _ in range(24))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 32, 24, 8, 2, 0, 0, 0))
                              + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
PY
python3 "$p" server --root "$w/root" --profile imaging > "$w/port" 2> "$w/server.log" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/port" ] && break; sleep 0.05; done
port=$(awk '{print $3}' "$w/port")
printf '%s\n' "connect target E33D954583744AD79EC5C16BE31EDE8E" "put-image photo.png $w/photo.png" disconnect \
    "connect target 8EE9B3D0460811D5841A0002A5325B4E" "images-list $w/list.xml count 10" \
    "get-image last $w/back.png" disconnect | python3 "$p" client "127.0.0.1:$port" 2> "$w/client.log"
grep 'image handle\|listing of' "$w/client.log"
xmllint --noout --relaxng "$DEMO_TOP/tools/obex_peer/schemas/images-listing.rng" "$w/list.xml"
cmp "$w/photo.png" "$w/back.png" && echo "the pulled image is the pushed one: $(sha256sum < "$w/back.png" | cut -c1-16)"

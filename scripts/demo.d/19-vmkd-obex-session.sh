# A reliable OBEX session on the air: A runs an OBEX server on L2CAP PSM 0x1005 that offers
# sessions (server nonce 0x11223344); B relays a loopback TCP port to it, and the test peer
# sends the session requests byte for byte: create (B's address and nonce), the Connect
# numbered 0, suspend; then, over a new channel, a resume naming the session id both ends
# compute, MD5 over B's address and nonce, A's address and the server nonce.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
mkdir -p "$A/obex"
send "$A" "obx-server 0 root=$A/obex target=ftp psm=0x1005 mtu=1000 nonce=0x11223344"
wait_log "$A" "vmkd-test: obx server h"
port=$((20000 + ($$ + 3) % 20000))
send "$B" "obx-relay-l2c 00:11:22:00:00:0a 0x1005 $port"
wait_log "$B" "vmkd-test: obx relay listening"
peer() { python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" client "127.0.0.1:$port" "$1" --framing packet --mtu 1000; }
printf '%s\n' "send-raw 87 00 17 52 00 14 05 01 00 00 06 00 11 22 00 00 0B 01 04 01 02 03 04" "expect A0" \
  "send-raw 80 00 1C 10 00 03 E8 93 00 46 00 13 F9EC7BC4953C11D2984E525400DC9E09" "expect A0" \
  "send-raw 87 00 09 52 00 06 05 01 02" "expect A0" > "$B/s1"
peer "$B/s1" 2>&1 | grep -E "recv" || true
wait_log "$A" "vmkd-test: obx srv closed"
sid=$(python3 -c "import hashlib;print(hashlib.md5(bytes.fromhex('00112200000b0102030400112200000a11223344')).hexdigest())")
printf '%s\n' "send-raw 87 00 2C 52 00 29 05 01 03 00 06 00 11 22 00 00 0B 01 04 01 02 03 04 02 10 $sid 03 01 01" \
  "expect A0" > "$B/s2"
peer "$B/s2" 2>&1 | grep -E "recv" || true
wait_log "$A" "vmkd-test: obx srv session h 0x[0-9a-f]* op 3"
grep -h "vmkd-test: obx srv session" "$A/vmkd.log" | sed -E 's/.*vmkd-test: /A: /'
stop_two_vmkd
trap - EXIT
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-obex-session-a.log"

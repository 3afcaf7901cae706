# Two vmkd daemons on the emulator's shared air: A runs an OBEX server with the
# file-transfer target on L2CAP PSM 0x1005 in enhanced retransmission mode, one OBEX packet
# per SDU; B's client puts 256 KiB with single response mode and gets them back, and the
# SHA-256 of what B sent, what A stored and what B got back are compared; then B relays a
# loopback TCP port to the PSM and the test peer puts and gets a file through it; tshark
# shows the OBEX packets.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
mkdir -p "$A/obex"
send "$A" "obx-server 0 root=$A/obex target=ftp srm=1 psm=0x1005 mtu=1000"
wait_log "$A" "vmkd-test: obx server h"
send "$B" "obx-connect 00:11:22:00:00:0a 0 target=ftp srm=1 psm=0x1005 mtu=1000"
wait_log "$B" "vmkd-test: obx connect rsp"
echo "B: $(last "$B" "vmkd-test: obx connect rsp")"
send "$B" "obx-put demo.bin 262144 7"
wait_log "$B" "vmkd-test: obx put done"
wait_log "$A" "vmkd-test: obx stored demo.bin"
send "$B" "obx-get demo.bin"
wait_log "$B" "vmkd-test: obx get done"
put=$(last "$B" "vmkd-test: obx put done")
stored=$(last "$A" "vmkd-test: obx stored")
got=$(last "$B" "vmkd-test: obx get done")
echo "B $put"
echo "A $stored"
echo "B $got"
sha() { echo "$1" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/'; }
[ "$(sha "$put")" = "$(sha "$stored")" ] && [ "$(sha "$put")" = "$(sha "$got")" ]
send "$B" "obx-disconnect"
wait_log "$A" "vmkd-test: obx srv closed"
port=$((20000 + $$ % 20000))
send "$B" "obx-relay-l2c 00:11:22:00:00:0a 0x1005 $port"
wait_log "$B" "vmkd-test: obx relay listening"
head -c 50000 /dev/urandom > "$B/up.bin"
printf 'connect target F9EC7BC4953C11D2984E525400DC9E09\nsrm on\nput up.bin %s\nget up.bin %s\ndisconnect\n' \
  "$B/up.bin" "$B/back.bin" > "$B/script"
python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" client "127.0.0.1:$port" "$B/script" --framing packet \
  --mtu 1000 2>/dev/null
wait_log "$A" "vmkd-test: obx stored up.bin"
echo "A $(last "$A" "vmkd-test: obx stored up.bin")"
[ "$(sha256sum "$B/up.bin" | cut -c1-64)" = "$(sha256sum "$B/back.bin" | cut -c1-64)" ]
echo "test peer through B's relay: the file came back whole"
stop_two_vmkd
trap - EXIT
echo "OBEX on the air (tshark, first packets):"
tshark -d btl2cap.psm==0x1005,obex -r "$PLATFORM_ROOT/c0.snoop" -Y obex 2>/dev/null |
  sed -E 's/^ +[0-9]+ +[0-9.]+ +//' | head -8 || true
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-obex-l2cap-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-obex-l2cap-b.log"

# A's file transfer and object push servers, answered by the framework (bt_framework_client
# granting every access), reached by obexftp over real RFCOMM through B's relay: obexftp
# lists A's card, puts a file and gets it back (SHA-256 compared), then pushes a photo to
# A's object push server.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
mkdir -p "$A/sdcard/bt" "$A/sdcard/opp" "$A/data/misc/bluetoothd" "$B/work"
chmod 0777 "$A/sdcard/bt"
echo "hello from A" > "$A/sdcard/bt/readme.txt"
echo "readme.txt" > "$A/data/misc/bluetoothd/browselist.txt"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.FTS_ROOT_FOLDER /sdcard/bt
two_vmkd_start
wait_log "$A" "OPS Supported Formats"
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect f' 'register f FTPS' 'ftps-auto f grant' 'ftps-enable f' \
  'ftps-wait f ENABLE_EVT' 'sleep 30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
trap 'kill $fw 2>/dev/null || true; stop_two_vmkd' EXIT
wait_log "$A" "FTS:  SDP Registered"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
channel() {  # uuid: A's RFCOMM channel of the service, from B's SDP search
  local n; n=$(grep -c "vmkd-test: sdp done" "$B/vmkd.log" || true)
  send "$B" "sdp-search 00:11:22:00:00:0a $1 1"
  for _ in $(seq 200); do [ "$(grep -c "vmkd-test: sdp done" "$B/vmkd.log")" -gt "$n" ] && break; sleep 0.05; done
  last "$B" "vmkd-test: sdp rec 0" | sed -E 's/.*rfcomm ([0-9]+) .*/\1/'
}
ftp=$(channel 0x1106)
opp=$(channel 0x1105)
echo "A: file transfer on RFCOMM $ftp, object push on RFCOMM $opp"
port=$((20000 + $$ % 20000))
send "$B" "obx-relay 00:11:22:00:00:0a $ftp $port"
wait_log "$B" "vmkd-test: obx relay listening"
cd "$B/work"
echo "obexftp -l:"
{ timeout 30 obexftp -n "127.0.0.1:$port" -l 2>/dev/null || true; } | sed 's/^/  /'
echo
head -c 100000 /dev/urandom > up.bin
timeout 30 obexftp -n "127.0.0.1:$port" -p up.bin >/dev/null 2>&1 || true
timeout 30 obexftp -n "127.0.0.1:$port" -o back.bin -g up.bin >/dev/null 2>&1 || true
sent=$(sha256sum up.bin | cut -c1-64)
[ "$sent" = "$(sha256sum "$A/sdcard/bt/up.bin" | cut -c1-64)" ] && [ "$sent" = "$(sha256sum back.bin | cut -c1-64)" ]
echo "put and got back 100000 bytes: SHA-256 $sent on both sides"
grep -E "auto ftps-access" "$PLATFORM_ROOT/fwc.out" | sed 's/^/  framework /' | head -6
# B's test entry relays one channel: the push goes through a fresh pair of daemons
kill $fw 2>/dev/null || true
stop_two_vmkd
for r in "$A" "$B"; do mv "$r/vmkd.log" "$r/vmkd-ftp.log"; done
two_vmkd_start
wait_log "$A" "OPS Supported Formats"
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect d' 'register d DTUN' 'op-set-exchange-folder d /sdcard/opp' \
  'op-auto d op=push grant' 'sleep 30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
wait_log "$A" "btapp_op_set_exchange_folder"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
send "$B" "obx-relay 00:11:22:00:00:0a $opp $((port + 1))"
wait_log "$B" "obx relay listening tcp $((port + 1))"
head -c 300000 /dev/urandom > photo.jpg
timeout 30 obexftp -n "127.0.0.1:$((port + 1))" -U none -H -S -p photo.jpg >/dev/null 2>&1 || true
[ "$(sha256sum photo.jpg | cut -c1-64)" = "$(sha256sum "$A/sdcard/opp/photo.jpg" | cut -c1-64)" ]
echo "photo pushed to A's object push server: stored whole in the exchange folder"
grep -E "auto op-grant|sig OPS_(OPEN|OBJECT_RECEIVED|CLOSE)" "$PLATFORM_ROOT/fwc.out" | sed 's/^/  framework /' | head -12
kill $fw 2>/dev/null || true
stop_two_vmkd
trap - EXIT
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-ftp-opp-a.log"

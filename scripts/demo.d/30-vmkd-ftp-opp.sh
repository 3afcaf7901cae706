# A's file transfer and object push servers, answered by the framework (bt_framework_client
# granting every access), reached by obexftp over real RFCOMM through B's relay: obexftp
# lists A's card, puts a file and gets it back (SHA-256 compared); then B's object push
# client, driven by B's framework, pushes a photo to A's object push server.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
mkdir -p "$A/sdcard/bt" "$A/sdcard/opp" "$A/data/misc/bluetoothd" "$B/work"
chmod 0777 "$A/sdcard/bt"
echo "hello from A" > "$A/sdcard/bt/readme.txt"
echo "readme.txt" > "$A/data/misc/bluetoothd/browselist.txt"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
mkdir -p "$B"
PLATFORM_ROOT=$B "$SETPROP" service.qntr.bt.TRC_BTAPP 5
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.FTS_ROOT_FOLDER /sdcard/bt
two_vmkd_start
wait_log "$A" "OPS Supported Formats"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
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
echo "A: file transfer on RFCOMM $ftp"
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
# the push runs between a fresh pair of daemons
kill $fw 2>/dev/null || true
stop_two_vmkd
for r in "$A" "$B"; do mv "$r/vmkd.log" "$r/vmkd-ftp.log"; done
two_vmkd_start
wait_log "$A" "OPS Supported Formats"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect d' 'register d DTUN' 'op-set-exchange-folder d /sdcard/opp' \
  'op-auto d op=push grant' 'sleep 30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
wait_log "$A" "btapp_op_set_exchange_folder"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
head -c 300000 /dev/urandom > "$B/photo.jpg"
# B's framework has B's object push client send the photo; A's record gives its PSM, so the
# push runs over L2CAP
PLATFORM_ROOT=$B "$FWC" -t 30000 'connect d' 'register d DTUN' 'opc-enable d' 'op-wait d OPC_ENABLE' \
  'opc-push d 00:11:22:00:00:0A /photo.jpg' 'op-wait d OPC_OBJECT_PUSHED status=0' 2>&1 |
  grep -E "sig OPC_(OPEN|OBJECT_PUSHED)" | sed -E 's/^/  framework of B /; s/path=.*/path=\/photo.jpg/' || true
[ "$(sha256sum "$B/photo.jpg" | cut -c1-64)" = "$(sha256sum "$A/sdcard/opp/photo.jpg" | cut -c1-64)" ]
echo "B: $(grep -h 'OPC: connecting over' "$B/vmkd.log" | tail -1 | sed -E 's/.*(OPC: )/\1/')"
echo "photo pushed by B's client: stored whole in A's exchange folder"
grep -E "auto op-grant|sig OPS_(OPEN|OBJECT_RECEIVED|CLOSE)" "$PLATFORM_ROOT/fwc.out" | sed 's/^/  framework /' | head -12
kill $fw 2>/dev/null || true
stop_two_vmkd
trap - EXIT
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-ftp-opp-a.log"

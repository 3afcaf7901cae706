# B's file-transfer client, driven by B's test entry, against A's file transfer server (its
# framework granting every access): a folder listing, a PUT and a GET back with the SHA-256
# compared, and a GET aborted halfway.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
mkdir -p "$A/sdcard/bt" "$A/data/misc/bluetoothd" "$B/sdcard"
chmod 0777 "$A/sdcard/bt"
echo "hello from A" > "$A/sdcard/bt/readme.txt"
head -c 8000000 /dev/urandom > "$A/sdcard/bt/big.bin"
printf 'readme.txt\nup.bin\nbig.bin\n' > "$A/data/misc/bluetoothd/browselist.txt"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.FTS_ROOT_FOLDER /sdcard/bt
two_vmkd_start
wait_log "$A" "vmk_if_fts_handle"
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect f' 'register f FTPS' 'ftps-auto f grant' 'ftps-enable f' \
  'ftps-wait f ENABLE_EVT' 'sleep 30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
trap 'kill $fw 2>/dev/null || true; stop_two_vmkd' EXIT
wait_log "$A" "FTS:  SDP Registered"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
send "$B" "sdp-search 00:11:22:00:00:0a 0x1106 1"
wait_log "$B" "vmkd-test: sdp done"
ch=$(last "$B" "vmkd-test: sdp rec 0" | sed -E 's/.*rfcomm ([0-9]+) .*/\1/')
send "$B" "ftc-open 00:11:22:00:00:0a $ch"
wait_log "$B" "vmkd-test: ftc open"
send "$B" "ftc-list - /list.xml"
wait_log "$B" "vmkd-test: ftc list done"
echo "listing of A's folder:"; grep -o 'name="[^"]*"' "$B/list.xml" | sed 's/^/  /'
head -c 300000 /dev/urandom > "$B/sdcard/up.bin"
send "$B" "ftc-put /sdcard/up.bin"
wait_log "$B" "vmkd-test: ftc put done"
send "$B" "ftc-get up.bin /sdcard/back.bin"
wait_log "$B" "vmkd-test: ftc get done"
sum=$(sha256sum < "$B/sdcard/up.bin")
[ "$sum" = "$(sha256sum < "$A/sdcard/bt/up.bin")" ] && [ "$sum" = "$(sha256sum < "$B/sdcard/back.bin")" ]
echo "put and got back 300000 bytes: SHA-256 ${sum%% *} on both sides"
send "$B" "ftc-get big.bin /sdcard/big.bin"
for _ in $(seq 600); do [ "$(grep -c 'vmkd-test: ftc progress' "$B/vmkd.log")" -gt 10 ] && break; sleep 0.02; done
send "$B" "ftc-abort"
for _ in $(seq 350); do [ "$(grep -c 'vmkd-test: ftc get done' "$B/vmkd.log")" -ge 2 ] && break; sleep 0.02; done
echo "  $(last "$B" "vmkd-test: ftc get done") (6: aborted)"
[ ! -e "$B/sdcard/big.bin" ] && echo "  nothing of the aborted file is left on B"

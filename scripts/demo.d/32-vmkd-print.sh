# B's printing client, driven by B's framework (bt_framework_client), prints a text file and
# a photo on tools/obex_peer's printer, which stands behind A's job and status channels and,
# as an imaging responder, behind A's relay channel 8 with an imaging record: the text goes by
# Basic Printing with its job's parameters, the photo by PutImage with its descriptor, and the
# printer stores each byte for byte.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
PEER=$DEMO_TOP/tools/obex_peer/obex_peer.py
mkdir -p "$A/printed" "$A/imaged" "$B/sdcard"
PLATFORM_ROOT=$B "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$B "$SETPROP" service.qntr.bt.TRC_BTAPP 5
python3 "$PEER" server --profile printer --root "$A/printed" --port 0 >"$A/peer.port" 2>"$A/peer.log" &
peer=$!
python3 "$PEER" server --profile imaging --root "$A/imaged" --port 0 >"$A/img.port" 2>"$A/img.log" &
img=$!
trap 'kill $peer $img 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 100); do [ -s "$A/peer.port" ] && [ -s "$A/img.port" ] && break; sleep 0.05; done
two_vmkd_start
wait_log "$B" "Registered IFS (res = 0)"
send "$A" "bpp-relay-printer 6 7 $(awk '{print $3}' "$A/peer.port")"
wait_log "$A" "vmkd-test: bpp printer record"
send "$A" "obx-relay-srv 8 $(awk '{print $3}' "$A/img.port")"
wait_log "$A" "vmkd-test: obx relay server scn 8"
send "$A" "pr-bip-record 8"
wait_log "$A" "vmkd-test: pr bip record"
printf 'A page from the phone.\n' > "$B/sdcard/page.txt"
# a 1280x960 JPEG, the largest the imaging printer takes: its frame header, then the scan
printf '\377\330\377\340\000\020JFIF\000\001\001\000\000\001\000\001\000\000\377\300\000\021\010\003\300\005\000\003\001\042\000\002\021\001\003\021\001\377\332\000\010\001\001\000\000\077\000' \
  > "$B/sdcard/photo.jpg"
head -c 60000 /dev/urandom >> "$B/sdcard/photo.jpg"
printf '\377\331' >> "$B/sdcard/photo.jpg"
PLATFORM_ROOT=$B timeout 60 "$FWC" -t 30000 'connect p' 'register p PR' 'pr-enable p' 'pr-wait p ENABLE_EVT' \
  'pr-print p 00:11:22:00:00:0a 0x1080 5 - /sdcard/page.txt copies=2' 'pr-wait p CLOSE_EVT status=0' \
  'pr-print p 00:11:22:00:00:0a 0x3080 24 - /sdcard/photo.jpg' \
  'pr-wait p OPEN_EVT profile=BIP' 'pr-wait p CLOSE_EVT status=0' >"$B/fwc.out" 2>&1
grep -E "pr (OPEN|JOB_STATUS|CLOSE)_EVT" "$B/fwc.out" | sed 's/^/  framework /'
grep -E "server: SOAP CreateJob" "$A/peer.log" | sed 's/^/  printer /'
grep -oE "Type=x-bt/img-img Name='[^']*' Img-Description=.*</image-descriptor>" "$A/img.log" | sed 's/^/  printer PutImage /'
[ "$(sha256sum < "$B/sdcard/page.txt")" = "$(sha256sum < "$A/printed/job1-page.txt")" ]
echo "  page.txt printed byte for byte"
[ "$(sha256sum < "$B/sdcard/photo.jpg")" = "$(sha256sum < "$A/imaged/photo.jpg")" ]
echo "  photo.jpg printed byte for byte"

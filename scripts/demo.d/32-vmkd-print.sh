# B's printing client, driven by B's framework (bt_framework_client), prints a text file and
# a photo on tools/obex_peer's printer, which stands behind A's job and status channels: each
# goes by Basic Printing with its job's parameters, and the printer stores it byte for byte.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
mkdir -p "$A/printed" "$B/sdcard"
PLATFORM_ROOT=$B "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$B "$SETPROP" service.qntr.bt.TRC_BTAPP 5
python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" server --profile printer --root "$A/printed" --port 0 \
  >"$A/peer.port" 2>"$A/peer.log" &
peer=$!
trap 'kill $peer 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 100); do [ -s "$A/peer.port" ] && break; sleep 0.05; done
two_vmkd_start
wait_log "$B" "Registered IFS (res = 0)"
send "$A" "bpp-relay-printer 6 7 $(awk '{print $3}' "$A/peer.port")"
wait_log "$A" "vmkd-test: bpp printer record"
printf 'A page from the phone.\n' > "$B/sdcard/page.txt"
head -c 60000 /dev/urandom > "$B/sdcard/photo.jpg"
PLATFORM_ROOT=$B timeout 60 "$FWC" -t 30000 'connect p' 'register p PR' 'pr-enable p' 'pr-wait p ENABLE_EVT' \
  'pr-print p 00:11:22:00:00:0a 0x1080 5 - /sdcard/page.txt copies=2' 'pr-wait p CLOSE_EVT status=0' \
  'pr-print p 00:11:22:00:00:0a 0x1080 24 - /sdcard/photo.jpg media=na_index-4x6_4x6in' \
  'pr-wait p CLOSE_EVT status=0' >"$B/fwc.out" 2>&1
grep -E "pr (OPEN|JOB_STATUS|CLOSE)_EVT" "$B/fwc.out" | sed 's/^/  framework /'
grep -E "server: SOAP CreateJob" "$A/peer.log" | sed 's/^/  printer /'
for f in page.txt photo.jpg; do
  [ "$(sha256sum < "$B/sdcard/$f")" = "$(sha256sum < "$A/printed/job$([ $f = page.txt ] && echo 1 || echo 2)-$f")" ]
  echo "  $f printed byte for byte"
done

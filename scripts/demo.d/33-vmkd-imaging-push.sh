# Photos pushed through the imaging modules: B's file-transfer client pushes one through its
# imaging client to tools/obex_peer's imaging responder behind A's relay channel 8, which asks
# for its thumbnail, and gets it; then B's imaging initiator (the test entry's) pushes one to
# A's imaging server on the server's own channel, and A stores it in its folder.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
mkdir -p "$A/imaged" "$A/sdcard/bis" "$B/sdcard" "$B/img"
python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" server --profile imaging --root "$A/imaged" --port 0 \
  --ask-thumbnail >"$A/img.port" 2>"$A/img.log" &
img=$!
trap 'kill $img 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 100); do [ -s "$A/img.port" ] && break; sleep 0.05; done
two_vmkd_start
# a 640x480 JPEG: its frame header, then the scan
printf '\377\330\377\300\000\021\010\001\340\002\200\003\001\042\000\002\021\001\003\021\001\377\332\000\010\001\001\000\000\077\000' \
  > "$B/sdcard/photo.jpg"
head -c 50000 /dev/urandom >> "$B/sdcard/photo.jpg"
head -c 2000 /dev/urandom > "$B/sdcard/thm.jpg"
cp "$B/sdcard/photo.jpg" "$B/img/photo.jpg"
send "$A" "obx-relay-srv 8 $(awk '{print $3}' "$A/img.port")"
wait_log "$A" "vmkd-test: obx relay server scn 8"
send "$A" "pr-bip-record 8"
wait_log "$A" "vmkd-test: pr bip record"
send "$B" "ftc-open 00:11:22:00:00:0a 1 bip"
wait_log "$B" "vmkd-test: ftc imaging caps"
echo "  $(last "$B" "vmkd-test: ftc imaging caps")"
send "$B" "ftc-put /sdcard/photo.jpg"
wait_log "$B" "vmkd-test: ftc thumbnail asked"
echo "  $(last "$B" "vmkd-test: ftc thumbnail asked")"
send "$B" "ftc-put /sdcard/thm.jpg"
wait_log "$B" "vmkd-test: ftc put done"
[ "$(sha256sum < "$B/sdcard/photo.jpg")" = "$(sha256sum < "$A/imaged/photo.jpg")" ]
[ "$(sha256sum < "$B/sdcard/thm.jpg")" = "$(sha256sum < "$A/imaged/.thumbnails/1000001")" ]
echo "  the responder holds the photo and its thumbnail byte for byte"
send "$B" "ftc-close"
wait_log "$B" "vmkd-test: ftc close"
send "$A" "bis-enable folder=/sdcard/bis"
wait_log "$A" "vmkd-test: bis enabled"
scn=$(last "$A" "vmkd-test: bis enabled" | sed -E 's/.*scn ([0-9]+).*/\1/')
send "$B" "bip-initiator 00:11:22:00:00:0a service=1 scn=$scn root=$B/img"
wait_log "$B" "vmkd-test: bip initiator connected"
send "$B" "bip-put image photo.jpg photo.jpg"
wait_log "$B" "vmkd-test: bip initiator put done"
echo "  $(last "$B" "vmkd-test: bip initiator put done")"
[ "$(sha256sum < "$B/img/photo.jpg")" = "$(sha256sum < "$A/sdcard/bis/photo.jpg")" ]
echo "  A's imaging server stored the photo byte for byte"
send "$A" "bis-disable"
wait_log "$A" "vmkd-test: bis disabled"
send "$B" "bip-stop initiator"
wait_log "$B" "vmkd-test: bip initiator closed"

# Two vmkd daemons on the emulator's shared air: A runs the imaging responder on a folder;
# B's initiator finds it by SDP, reads its capabilities and pushes a photo; A shows the
# digest of the file it stored, which is the photo's.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
mkdir -p "$A/img" "$B/img"
head -c 60000 /dev/urandom > "$B/img/photo.jpg"
send "$A" "bip-responder root=$A/img features=0x0012 functions=0x1EB caps=0x01"
wait_log "$A" "vmkd-test: bip responder started"
send "$B" "bip-initiator 00:11:22:00:00:0a service=2 root=$B/img"
wait_log "$A" "vmkd-test: bip responder connected service 2"
echo "B: $(last "$B" "vmkd-test: bip initiator sdp")"
send "$B" "bip-get caps"
wait_log "$B" "vmkd-test: bip initiator get done"
echo "B: $(last "$B" "vmkd-test: bip initiator caps")"
send "$B" "bip-stop initiator"
wait_log "$B" "vmkd-test: bip initiator closed"
send "$B" "bip-initiator 00:11:22:00:00:0a service=1 root=$B/img"
wait_log "$A" "vmkd-test: bip responder connected service 1"
send "$B" "bip-put image holiday.jpg photo.jpg"
wait_log "$B" "vmkd-test: bip initiator put done"
echo "B: $(last "$B" "vmkd-test: bip initiator put done")"
wait_log "$A" "vmkd-test: bip stored holiday.jpg"
stored=$(last "$A" "vmkd-test: bip stored holiday.jpg")
echo "A: $stored"
sent=$(sha256sum "$B/img/photo.jpg" | cut -c1-64)
echo "B's photo: sha256 $sent"
[ "$(echo "$stored" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" = "$sent" ]
[ "$(sha256sum "$A/img/holiday.jpg" | cut -c1-64)" = "$sent" ] && echo "A's file holds the photo byte for byte"
stop_two_vmkd
trap - EXIT
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-imaging-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-imaging-b.log"

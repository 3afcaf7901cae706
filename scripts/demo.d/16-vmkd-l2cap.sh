# Two vmkd daemons, each in its own root, on the emulator's shared air: one opens an
# L2CAP channel on a dynamic PSM to the other and moves a file through it; the file that
# arrives is compared with the one sent.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
mkdir -p "$A/data/misc/l2c"
two_vmkd_start
head -c 300000 /dev/urandom >"$A/data/misc/l2c/photo.jpg"
send "$A" "l2c-cfg 1017 0"
send "$B" "l2c-cfg 1017 0"
send "$B" "l2c-listen 0x1001"
send "$A" "l2c-connect 0x1001 00:11:22:00:00:0b"
wait_log "$A" "vmkd-test: l2c open cid 0x0040"
wait_log "$B" "vmkd-test: l2c open cid 0x0040"
echo "channel open: $(grep -h 'vmkd-test: l2c open' "$A/vmkd.log" | sed -E 's/.*vmkd-test: //')"
send "$B" "l2c-recv-file 0x0040 received.jpg"
wait_log "$B" "vmkd-test: l2c-recv-file -> 1"
send "$A" "l2c-write-file 0x0040 photo.jpg"
wait_log "$A" "vmkd-test: l2c sent cid 0x0040 bytes 300000"
size=0
for _ in $(seq 600); do
  size=$(stat -c %s "$B/data/misc/l2c/received.jpg" 2>/dev/null || echo 0)
  [ "$size" = 300000 ] && break
  sleep 0.05
done
echo "sent:     $(sha256sum <"$A/data/misc/l2c/photo.jpg" | cut -c1-64) 300000 bytes"
echo "received: $(sha256sum <"$B/data/misc/l2c/received.jpg" | cut -c1-64) $size bytes"
cmp "$A/data/misc/l2c/photo.jpg" "$B/data/misc/l2c/received.jpg"
send "$A" "l2c-disc 0x0040"
wait_log "$A" "vmkd-test: l2c disconnect cfm cid 0x0040 result 0"
wait_log "$B" "vmkd-test: l2c disconnect ind cid 0x0040"
echo "closed: $(grep -h 'vmkd-test: l2c disconnect' "$A/vmkd.log" "$B/vmkd.log" | sed -E 's/.*vmkd-test: //' | tr '\n' ';')"
stop_two_vmkd
trap - EXIT
echo "signalling on the air (tshark):"
tshark -r "$PLATFORM_ROOT/c0.snoop" 2>/dev/null | grep -E 'Request|Response' | grep -v 'HCI_' | sed -E 's/^ +[0-9]+ +[0-9.]+ +//' | head -12 || true
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-l2cap-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-l2cap-b.log"

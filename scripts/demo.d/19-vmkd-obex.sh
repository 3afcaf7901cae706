# Two vmkd daemons on the emulator's shared air: A runs an OBEX server with the
# file-transfer target on RFCOMM channel 5, keeping what it is given in a folder; B's
# client connects, puts 256 KiB with single response mode and gets them back; the SHA-256
# of what B sent, what A stored and what B got back are compared, and tshark shows the
# OBEX packets.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
mkdir -p "$A/obex"
send "$A" "obx-server 5 root=$A/obex target=ftp srm=1"
wait_log "$A" "vmkd-test: obx server h"
send "$B" "obx-connect 00:11:22:00:00:0a 5 target=ftp srm=1"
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
[ "$(sha256sum "$A/obex/demo.bin" | cut -c1-64)" = "$(sha "$put")" ]
send "$B" "obx-disconnect"
wait_log "$A" "vmkd-test: obx srv closed"
stop_two_vmkd
trap - EXIT
echo "OBEX on the air (tshark, first packets):"
tshark -o btrfcomm.rfcomm.decode_by.enabled:TRUE -o 'uat:rfcomm_channels:"5","obex"' -r "$PLATFORM_ROOT/c0.snoop" \
  -Y obex 2>/dev/null | grep -v fragment | sed -E 's/^ +[0-9]+ +[0-9.]+ +//' | head -8 || true
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-obex-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-obex-b.log"

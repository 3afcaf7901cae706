# B's OBEX client with a reliable session: A serves on RFCOMM channel 5 with sessions offered
# (server nonce 0x11223344); B creates a session before its Connect, puts a file, suspends,
# resumes on a new connection and puts another.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
mkdir -p "$A/obex"
send "$A" "obx-server 5 root=$A/obex target=ftp nonce=0x11223344"
wait_log "$A" "vmkd-test: obx server h"
send "$B" "obx-connect 00:11:22:00:00:0a 5 target=ftp nonce=0x55667788"
wait_log "$B" "vmkd-test: obx connect rsp"
send "$B" "obx-put one.bin 3000 1"
wait_log "$B" "vmkd-test: obx put done"
send "$B" "obx-suspend"
wait_log "$B" "vmkd-test: obx client closed"
send "$B" "obx-resume 00:11:22:00:00:0a 5"
wait_log "$B" "vmkd-test: obx session rsp 0x20 op 3"
send "$B" "obx-put two.bin 3000 2"
wait_log "$A" "vmkd-test: obx stored two.bin"
grep -h "vmkd-test: obx session rsp\|vmkd-test: obx put done" "$B/vmkd.log" | sed -E 's/.*vmkd-test: /B: /'
stop_two_vmkd
trap - EXIT
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-obex-client-session-b.log"

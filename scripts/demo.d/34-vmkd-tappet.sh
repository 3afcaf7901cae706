# Two phones exchange a card with one request each: both frameworks (bt_framework_client)
# enable the one-touch sharing, the phones find each other by the hash in their EIR, and
# each pushes its card to the other, which stores it and reports its path.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
for R in "$A" "$B"; do
  mkdir -p "$R/sdcard" "$R/data/data/com.quintora.bt.app.opp"
  PLATFORM_ROOT=$R "$SETPROP" service.qntr.bt.activation 1
  PLATFORM_ROOT=$R "$SETPROP" service.qntr.bt.TRC_BTAPP 5
done
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Phone;A\r\nEND:VCARD\r\n' > "$A/sdcard/a.vcf"
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Phone;B\r\nEND:VCARD\r\n' > "$B/sdcard/b.vcf"
two_vmkd_start
wait_log "$A" "vmk_if_tappet_handle"
wait_log "$B" "vmk_if_tappet_handle"
PLATFORM_ROOT=$A timeout 60 "$FWC" -t 30000 'connect t' 'register t TAPPET' 'tappet-enable t' \
  'tappet-wait t SEARCH_STARTED_EVT' 'tappet-wait t CONNECTED_EVT timeout=35000' 'tappet-send t /sdcard/a.vcf' \
  'tappet-wait t TXRX_STATUS_EVT kind=2 status=0' 'tappet-wait t TXRX_STATUS_EVT kind=3 path~b.vcf' \
  'tappet-wait t FINISHED_EVT' >"$A/fwc.out" 2>&1 &
fa=$!
trap 'kill $fa 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 100); do grep -q SEARCH_STARTED_EVT "$A/fwc.out" && break; sleep 0.05; done
# the device manager rewrites A's EIR with the hash about a second later; B's search starts after
sleep 2
PLATFORM_ROOT=$B timeout 60 "$FWC" -t 30000 'connect t' 'register t TAPPET' 'tappet-enable t' \
  'tappet-wait t SEARCH_STARTED_EVT' 'tappet-wait t CONNECTED_EVT timeout=35000' 'tappet-send t /sdcard/b.vcf' \
  'tappet-wait t TXRX_STATUS_EVT kind=2 status=0' 'tappet-wait t TXRX_STATUS_EVT kind=3 path~a.vcf' \
  'tappet-disable t' 'tappet-wait t FINISHED_EVT' >"$B/fwc.out" 2>&1
wait $fa
for R in "$A" "$B"; do grep -E "tappet (CONNECTED_EVT|TXRX_STATUS_EVT.*kind=3|FINISHED_EVT)" "$R/fwc.out" | sed 's/^/  framework /'; done
cmp "$A/sdcard/a.vcf" "$B/data/data/com.quintora.bt.app.opp/a.vcf" && echo "  A's card reached B byte for byte"
cmp "$B/sdcard/b.vcf" "$A/data/data/com.quintora.bt.app.opp/b.vcf" && echo "  B's card reached A byte for byte"

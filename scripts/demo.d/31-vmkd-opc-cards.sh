# Cards between the phones: B's object push client, driven by B's framework, pulls A's
# owner card into B's exchange folder, then exchanges cards with A (B's card pushed, A's
# pulled again) on the same connection; A's framework grants every access.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
mkdir -p "$A/sdcard/opp" "$B/sdcard/in"
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Doe;Jane\r\nTEL:+15550100\r\nEND:VCARD\r\n' > "$A/sdcard/opp/op_default.vcf"
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Roe;Rick\r\nEND:VCARD\r\n' > "$B/me.vcf"
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
PLATFORM_ROOT=$B "$SETPROP" service.qntr.bt.TRC_BTAPP 5
two_vmkd_start
wait_log "$A" "OPS Supported Formats"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect d' 'register d DTUN' 'op-set-exchange-folder d /sdcard/opp' \
  'op-auto d grant' 'sleep 30000' >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
trap 'kill $fw 2>/dev/null || true; stop_two_vmkd' EXIT
wait_log "$A" "btapp_op_set_exchange_folder"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
PLATFORM_ROOT=$B "$FWC" -t 30000 'connect d' 'register d DTUN' 'op-set-exchange-folder d /sdcard/in' \
  'op-set-owner-card d /me.vcf' 'opc-enable d' 'op-wait d OPC_ENABLE' 'opc-pull d 00:11:22:00:00:0A' 'op-wait d OPC_OPEN' \
  'op-wait d OPC_OBJECT_RECEIVED status=0' 'opc-exchange d 00:11:22:00:00:0A' \
  'op-wait d OPC_OBJECT_PUSHED status=0' 'op-wait d OPC_OBJECT_RECEIVED status=0' 'opc-close d' \
  'op-wait d OPC_CLOSE' 2>&1 |
  grep -E "sig OPC_(OPEN|OBJECT_RECEIVED|OBJECT_PUSHED|CLOSE)" | sed -E 's/^/  framework of B /' || true
cmp "$A/sdcard/opp/op_default.vcf" "$B/sdcard/in/op_default.vcf"
cmp "$B/me.vcf" "$A/sdcard/opp/me.vcf"
echo "A's owner card is in B's exchange folder, B's card in A's: both byte for byte"
grep -E "auto op-grant" "$PLATFORM_ROOT/fwc.out" | sed 's/^/  framework of A /' | head -4
kill $fw 2>/dev/null || true
stop_two_vmkd
trap - EXIT
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-opc-cards-b.log"

# The SIM Access server: A's framework (bt_framework_client) enables it; B finds its
# channel by SDP, B's framework opens a Java RFCOMM socket to it, and the car-kit peer on
# that socket negotiates the size, reads the ATR, has two APDUs refused, asks the reader's
# status, runs a seeded random sequence against its card model and stays silent after its
# disconnect until the server drops it.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
for r in "$A" "$B"; do
  mkdir -p "$r"
  PLATFORM_ROOT=$r "$SETPROP" service.qntr.bt.activation 1
done
two_vmkd_start
for r in "$A" "$B"; do
  for _ in $(seq 600); do grep -q "kv_if_dm_cback ev BTA_JV_ENABLE_EVT" "$r/vmkd.out" 2>/dev/null && break; sleep 0.05; done
done
wait_log "$A" "registered subsystem SAPS"
PLATFORM_ROOT=$A "$FWC" -t 20000 'connect s' 'register s SAPS' 'saps-enable s' 'saps-wait s ENABLE_EVT' |
  grep -E "saps [A-Z_]+\(" | sed 's/^s: */  A: /'
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
send "$B" "sdp-search 00:11:22:00:00:0a 0x112D 1"
wait_log "$B" "vmkd-test: sdp done"
rec=$(last "$B" "vmkd-test: sdp rec 0")
echo "  B: $rec"
scn=$(sed -E 's/.*rfcomm ([0-9]+).*/\1/' <<<"$rec")
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
PLATFORM_ROOT=$B "$FWC" -t 30000 'connect g' 'register g BTS' "bts-connect g $scn 00:11:22:00:00:0a 0 0 0 200" \
  'dg-wait g CON_RSP status=0 timeout=30000' 'dg-wait g DISC_IND timeout=30000' "bts-disc-ind-ack g $scn 200" \
  >"$PLATFORM_ROOT/fwb.out" 2>&1 &
fb=$!
trap 'kill $fb 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 600); do grep -q "CON_RSP" "$PLATFORM_ROOT/fwb.out" && break; sleep 0.05; done
port=$(grep -m1 -oE "CON_RSP.*port=[0-9]+" "$PLATFORM_ROOT/fwb.out" | sed -E 's/.*port=//')
PLATFORM_ROOT=$B python3 "$DEMO_TOP/tools/sap_client_peer/sap_client_peer.py" --port "${port:-9049}" -t 10000 \
  'connect 20' 'connect 256' 'atr' 'apdu A0 A4 00 00 02 3F 00' 'apdu 00 A4 00 00 02 3F 00' 'reader-status' \
  'random 5 40' 'disconnect silent timeout=6000' >"$PLATFORM_ROOT/sap.log" 2>&1 || true
wait $fb || true
grep -E 'rx (CONNECT_RESP|STATUS_IND|TRANSFER)' "$PLATFORM_ROOT/sap.log" | head -7 | sed 's/^/  B: /'
grep -E 'agree|closed .* after|PASS|FAIL' "$PLATFORM_ROOT/sap.log" | sed 's/^/  B: /'
grep -q "sap: PASS" "$PLATFORM_ROOT/sap.log"

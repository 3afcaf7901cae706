# Java RFCOMM sockets between two frameworks: A's framework (bt_framework_client) binds a
# socket, listens on channel 5 and takes the connection on its data channel; B's framework
# connects to A's channel 5 and the two exchange a line each way; B closes and A hears of it.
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
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
# the first Java socket of a daemon gets data port 9049 and Java-layer handle 1
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect f' 'register f BTS' 'bts-bind f 5 100' 'dg-wait f BIND_RSP status=0' \
  'data-listen f 9049' 'bts-listen f 5 0 0 0 100 9049' 'dg-wait f LISTEN_RSP status=0' \
  'dg-wait f CON_IND timeout=30000' 'bts-con-ind-ack f 1' 'data-accept f' 'data-expect-text f hello' \
  'data-send-text f hi B' 'dg-wait f DISC_IND timeout=30000' 'bts-disc-ind-ack f 5 100' >"$PLATFORM_ROOT/fwa.out" 2>&1 &
fa=$!
trap 'kill $fa 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 600); do grep -q "LISTEN_RSP" "$PLATFORM_ROOT/fwa.out" && break; sleep 0.05; done
PLATFORM_ROOT=$B "$FWC" -t 30000 'connect g' 'register g BTS' 'bts-connect g 5 00:11:22:00:00:0a 0 0 0 200' \
  'dg-wait g CON_RSP status=0 timeout=30000' 'data-connect g 9049' 'data-send-text g hello' \
  'data-expect-text g hi B' 'bts-close g 5 200' >"$PLATFORM_ROOT/fwb.out" 2>&1
wait $fa
echo "A's framework:"
grep -E "^f:   dg " "$PLATFORM_ROOT/fwa.out" | sed 's/^/  /'
echo "B's framework:"
grep -E "^g:   dg " "$PLATFORM_ROOT/fwb.out" | sed 's/^/  /'

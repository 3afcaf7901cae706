# Two phones' frameworks on one emulated air, each talking to its own vmkd through the
# tunnel: B names itself and becomes discoverable, A searches and finds B with its name,
# bonds with it (both frameworks confirm the same number) and lists B's services; A reads
# B's name and Device ID record and publishes a service record of its own.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
SETPROP=$DEMO_BUILD/platform/setprop
A=$PLATFORM_ROOT/dm-a
B=$PLATFORM_ROOT/dm-b
AIR=$PLATFORM_ROOT/dm-air
mkdir -p "$A" "$B" "$AIR" "$B/etc/bluetooth"
# B's maker publishes a Device ID record
printf '[DID]\nrecordNumber = 1\nprimaryRecord = true\nvendorId = 0x000F\nvendorIdSource = 1\nproductId = 0x1200\nversion = 0x0101\nserviceDescription = DemoPhone\n' \
  >"$B/etc/bluetooth/did.conf"
"$EMU" --ready-file "$AIR/emu.ready" --ctl "$AIR/emu.ctl" \
  --pty "$A/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --pty "$B/dev/ttyHS0" --bdaddr 00:11:22:00:00:0B --rssi -35 \
  >"$AIR/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$AIR/emu.ready" ] && break; sleep 0.05; done
start_vmkd() {  # root mac
  PLATFORM_ROOT=$1 "$SETPROP" persist.service.qntr.bt.mac "$2"
  PLATFORM_ROOT=$1 PLATFORM_LOG=$1/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock \
    "$VMKD" -hp /dev/ttyHS0 >"$1/vmkd.out" 2>&1 &
}
start_vmkd "$A" 00112200000A
vmkd_a=$!
start_vmkd "$B" 00112200000B
vmkd_b=$!
fwc_b=
stop_all() {
  [ -n "$fwc_b" ] && kill "$fwc_b" 2>/dev/null || true
  kill -TERM "$vmkd_a" "$vmkd_b" 2>/dev/null || true
  wait "$vmkd_a" "$vmkd_b" 2>/dev/null || true
  kill -TERM "$emu" 2>/dev/null || true
  wait "$emu" 2>/dev/null || true
}
trap stop_all EXIT
for r in "$A" "$B"; do
  for _ in $(seq 600); do [ "$(PLATFORM_ROOT=$r $DEMO_BUILD/platform/getprop service.qntr.bt.srv_active 2>/dev/null)" = 1 ] && break; sleep 0.05; done
  for _ in $(seq 400); do grep -q "vmkd-test: listening" "$r/vmkd.log" 2>/dev/null && break; sleep 0.05; done
done
hide_keys() {  # link keys are not shown; the two ends' keys are compared instead
  sed -E 's/key=[0-9a-f]{32}/key=(hidden)/; s/^/  /'
}
fw() {  # root steps...: one framework session, its signals shown
  local r=$1; shift
  PLATFORM_ROOT=$r "$FWC" -t 30000 'connect dm' 'register dm DTUN' "$@" | grep -E "  sig |^PASS|^FAIL" | hide_keys
}
echo "B's framework names the phone and makes it discoverable; B offers a serial port"
python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(b"sdp-add-spp 5 serial\n"); s.close()' \
  "$B/vmkd-test.sock"
fw "$B" 'dm-name dm Demo B' 'dm-mode dm discoverable'
echo "A's framework searches:"
fw "$A" 'dm-discover dm' 'dm-wait dm DISCOVERY_STARTED' 'dm-wait dm DEVICE_FOUND timeout=60000' \
  'dm-wait dm RMT_NAME timeout=60000' 'dm-wait dm DISCOVERY_COMPLETE timeout=60000'
echo "A bonds with B; B's framework confirms what it is shown:"
PLATFORM_ROOT=$B "$FWC" -t 60000 'connect dm' 'register dm DTUN' 'dm-auto dm confirm accept' \
  'dm-wait dm SSP_CFM_REQ' 'dm-wait dm AUTH_COMP' >"$B/fwc.out" 2>&1 &
fwc_b=$!
for _ in $(seq 200); do grep -q "registered DTUN" "$B/fwc.out" 2>/dev/null && break; sleep 0.05; done
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect dm' 'register dm DTUN' 'dm-auto dm confirm accept' \
  'dm-bond dm 00:11:22:00:00:0B' 'dm-wait dm SSP_CFM_REQ' 'dm-wait dm AUTH_COMP timeout=60000' >"$A/fwc.out" 2>&1 || true
grep -E "  sig |^PASS|^FAIL" "$A/fwc.out" | hide_keys
wait "$fwc_b" || true
fwc_b=
key_of() { grep -oE "AUTH_COMP.* key=[0-9a-f]{32}" "$1" | grep -oE "[0-9a-f]{32}$" | head -1; }
echo "B's framework saw:"
grep -E "  sig " "$B/fwc.out" | hide_keys
if [ -n "$(key_of "$A/fwc.out")" ] && [ "$(key_of "$A/fwc.out")" = "$(key_of "$B/fwc.out")" ]; then
  echo "  both frameworks keep the same link key"
else
  echo "  the two frameworks' keys differ"
fi
echo "A lists B's services:"
fw "$A" 'dm-all-services dm 00:11:22:00:00:0B' 'dm-wait dm RMT_SERVICES timeout=60000'
echo "B lists A's services:"
fw "$B" 'dm-all-services dm 00:11:22:00:00:0A' 'dm-wait dm RMT_SERVICES timeout=60000'
echo "A asks B's name and reads B's Device ID record:"
fw "$A" 'dm-resolve-name dm 00:11:22:00:00:0B' 'dm-wait dm RMT_NAME timeout=30000' \
  'dm-di-info dm 00:11:22:00:00:0B' 'dm-wait dm FETCH_REMOTE_DI_INFO timeout=30000' \
  'dm-wait dm FETCH_REMOTE_DI_REC timeout=10000'
echo "A's framework publishes a phonebook record (its service goes into A's EIR), then removes it:"
out=$(PLATFORM_ROOT=$A "$FWC" -t 10000 'connect dm' 'register dm DTUN' 'dm-sdp-add dm 1=35:03:19:11:2f 0x100=text:Phonebook' \
  'dm-wait dm ADD_SDP_RECORD')
echo "$out" | grep -E "  sig |^PASS|^FAIL" | sed 's/^/  /'
handle=$(echo "$out" | grep -oE "ADD_SDP_RECORD\(79\) handle=0x[0-9a-fA-F]+" | grep -oE "0x[0-9a-fA-F]+$" | head -1)
[ -n "$handle" ] && fw "$A" "dm-sdp-remove dm $handle" 'dm-wait dm REMOVE_SDP_RECORD'
stop_all
trap - EXIT

# Two vmkd, each in its own root, on two controllers of one emulated air: B becomes
# discoverable and connectable and writes its EIR, A inquires and finds it, reads its name,
# pages it and sets up an eSCO link; then A disconnects. Driven through the daemons' test
# entry (present in the sanitized builds the demo uses).
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
A=$PLATFORM_ROOT/a
B=$PLATFORM_ROOT/b
AIR=$PLATFORM_ROOT/air
mkdir -p "$A" "$B" "$AIR"
"$EMU" --ready-file "$AIR/emu.ready" --ctl "$AIR/emu.ctl" --air-record "$AIR/air.record" \
  --btsnoop "$DEMO_OUT/vmkd-two-c%d.btsnoop" \
  --pty "$A/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --pty "$B/dev/ttyHS0" --bdaddr 00:11:22:00:00:0B --rssi -35 \
  >"$AIR/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$AIR/emu.ready" ] && break; sleep 0.05; done
start_vmkd() {  # root mac
  PLATFORM_ROOT=$1 "$SETPROP" service.qntr.bt.mac "$2"
  PLATFORM_ROOT=$1 PLATFORM_LOG=$1/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock \
    "$VMKD" -hp /dev/ttyHS0 >"$1/vmkd.out" 2>&1 &
}
start_vmkd "$A" 00112200000A
vmkd_a=$!
start_vmkd "$B" 00112200000B
vmkd_b=$!
stop_all() {
  kill -TERM "$vmkd_a" "$vmkd_b" 2>/dev/null || true
  wait "$vmkd_a" "$vmkd_b" 2>/dev/null || true
  kill -TERM "$emu" 2>/dev/null || true
  wait "$emu" 2>/dev/null || true
}
trap stop_all EXIT
wait_log() {  # root text [count]: up to 20 s for the count-th line with text
  for _ in $(seq 400); do
    [ "$(grep -c -F -- "$2" "$1/vmkd.log" 2>/dev/null || true)" -ge "${3:-1}" ] && return 0
    sleep 0.05
  done
  echo "  never saw: $2"; return 1
}
say() {  # root line: one line to the daemon's test entry
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode()); s.close()' \
    "$1/vmkd-test.sock" "$2"
}
show() {  # name root text
  grep -F -- "$3" "$2/vmkd.log" | sed -E "s/^.*vmkd-test: /  $1: /"
}
wait_log "$A" "vmkd-test: listening"
wait_log "$B" "vmkd-test: listening"
for _ in $(seq 400); do
  [ "$("$EMU" ctl "$AIR/emu.ctl" 1:count 0xFC79)" != "ok 0" ] && [ "$("$EMU" ctl "$AIR/emu.ctl" 0:count 0xFC79)" != "ok 0" ] && break
  sleep 0.05
done
echo "both daemons up; B scans and writes its EIR (name and three services)"
say "$B" "connectable 1"
say "$B" "discoverable 2"
say "$B" "eir DEMO-B 110a 111f 1108"
wait_log "$B" "vmkd-test: eir ->"
show B "$B" "vmkd-test: connectable ->"
show B "$B" "vmkd-test: discoverable ->"
echo "A inquires:"
say "$A" "inquiry 2 0"
wait_log "$A" "vmkd-test: inq complete"
show A "$A" "vmkd-test: inq "
say "$A" "name 00:11:22:00:00:0b"
wait_log "$A" "vmkd-test: name status"
show A "$A" "vmkd-test: name status"
echo "A pages B; B's host takes the connection request:"
say "$A" "page 00:11:22:00:00:0b"
"$EMU" ctl "$AIR/emu.ctl" 1:wait-event 4 1 10000 >/dev/null
say "$B" "accept 00:11:22:00:00:0a"
for _ in $(seq 200); do
  say "$A" "link 00:11:22:00:00:0b"
  grep -q "vmkd-test: link up" "$A/vmkd.log" && break
  sleep 0.05
done
say "$B" "link 00:11:22:00:00:0a"
wait_log "$B" "vmkd-test: link up"
show A "$A" "vmkd-test: link up"
show B "$B" "vmkd-test: link up"
echo "eSCO between them, then A disconnects:"
say "$B" "sco 00:11:22:00:00:0a 0 0"
say "$A" "sco 00:11:22:00:00:0b 1 0x0008"
wait_log "$A" "vmkd-test: sco up"
wait_log "$B" "vmkd-test: sco up"
show A "$A" "vmkd-test: sco up"
show B "$B" "vmkd-test: sco up"
say "$A" "disc 00:11:22:00:00:0b"
for _ in $(seq 200); do
  say "$B" "link 00:11:22:00:00:0a"
  grep -q "vmkd-test: link down" "$B/vmkd.log" && break
  sleep 0.05
done
show B "$B" "vmkd-test: link down"
echo "what crossed the air:"
sed 's/^/  /' "$AIR/air.record"
stop_all
trap - EXIT
if command -v tshark >/dev/null; then
  echo "tshark on B's capture: the EIR B's daemon wrote"
  tshark -r "$DEMO_OUT/vmkd-two-c1.btsnoop" -Y 'bthci_cmd.opcode == 0x0c52' -T fields \
    -e btcommon.eir_ad.entry.device_name -e btcommon.eir_ad.entry.uuid_16 2>/dev/null | sed 's/^/  /' || true
fi
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-two-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-two-b.log"

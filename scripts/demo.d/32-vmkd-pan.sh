# Two vmkd on one emulated air, each in a network namespace of its own (unshare -Urn): A
# switches the network access point role on, B the user role; each test-entry PAN client
# joins its connection to a TAP device, B connects to A and pings A's address over PAN.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
A=$PLATFORM_ROOT/pan-a
B=$PLATFORM_ROOT/pan-b
AIR=$PLATFORM_ROOT/pan-air
mkdir -p "$A" "$B" "$AIR"
"$EMU" --ready-file "$AIR/emu.ready" --ctl "$AIR/emu.ctl" --buffers 672:64:8:1 \
  --btsnoop "$DEMO_OUT/vmkd-pan-c%d.btsnoop" \
  --pty "$A/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --pty "$B/dev/ttyHS0" --bdaddr 00:11:22:00:00:0B \
  >"$AIR/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$AIR/emu.ready" ] && break; sleep 0.05; done
start_vmkd() {  # root mac
  PLATFORM_ROOT=$1 "$SETPROP" persist.service.qntr.bt.mac "$2"
  PLATFORM_ROOT=$1 PLATFORM_LOG=$1/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock \
    unshare -Urn "$VMKD" -hp /dev/ttyHS0 >"$1/vmkd.out" 2>&1 &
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
wait_log() {  # root text: up to 20 s for a line with text
  for _ in $(seq 400); do
    grep -q -F -- "$2" "$1/vmkd.log" 2>/dev/null && return 0
    sleep 0.05
  done
  echo "  never saw: $2"; return 1
}
say() {  # root line: one line to the daemon's test entry
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode()); s.close()' \
    "$1/vmkd-test.sock" "$2"
}
wait_log "$A" "vmkd-test: listening"
wait_log "$B" "vmkd-test: listening"
for _ in $(seq 400); do
  [ "$("$EMU" ctl "$AIR/emu.ctl" 1:count 0xFC79)" != "ok 0" ] && [ "$("$EMU" ctl "$AIR/emu.ctl" 0:count 0xFC79)" != "ok 0" ] && break
  sleep 0.05
done
"$EMU" ctl "$AIR/emu.ctl" 0:scan 2 >/dev/null
"$EMU" ctl "$AIR/emu.ctl" 1:scan 2 >/dev/null
pan_up() {  # root pid role address
  say "$1" "pan-register"
  say "$1" "pan-role $3"
  say "$1" "pan-tap btpan0"
  say "$1" "sec-app confirm=yes"
  wait_log "$1" "vmkd-test: pan tap btpan0 open"
  nsenter -t "$2" -n -- sh -c "ip link set lo up && ip addr add $4/24 dev btpan0 && ip link set btpan0 up"
}
pan_up "$A" "$vmkd_a" 4 169.254.74.1
pan_up "$B" "$vmkd_b" 1 169.254.74.2
echo "A is a network access point at 169.254.74.1, B a user at 169.254.74.2; B connects:"
say "$B" "pan-connect 00:11:22:00:00:0a 1 4"
wait_log "$B" "vmkd-test: pan state handle 1 peer 00:11:22:00:00:0a result 0"
grep -F "vmkd-test: pan state" "$B/vmkd.log" | sed -E 's/^.*vmkd-test: /  B: /'
grep -F "vmkd-test: pan bridge" "$A/vmkd.log" | sed -E 's/^.*vmkd-test: /  A: /'
echo "B pings A over PAN:"
for _ in $(seq 10); do
  nsenter -t "$vmkd_b" -n -- ping -n -c 3 -W 3 169.254.74.1 | sed 's/^/  /' && break
  sleep 0.5
done

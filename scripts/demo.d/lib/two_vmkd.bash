# Sourced by demo steps: two vmkd daemons, each in its own root ($A, $B) under
# $PLATFORM_ROOT, on the emulator's shared air, driven through their test entries; the
# controllers' captures are $PLATFORM_ROOT/c0.snoop and c1.snoop. Both are up and
# connectable when two_vmkd_start returns; stop_two_vmkd (also run on exit) ends them. With
# TWO_VMKD_NETNS=1 each daemon runs in a network namespace of its own ("nsenter -t $va -n --
# cmd" runs a command in A's).
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
A=$PLATFORM_ROOT/a
B=$PLATFORM_ROOT/b

wait_log() {  # root text: up to 60 s
  for _ in $(seq 1200); do grep -q "$2" "$1/vmkd.log" 2>/dev/null && return 0; sleep 0.05; done
  echo "  never seen in $1: $2"; return 1
}
last() {  # root text: the last matching line, from "vmkd-test:" on
  grep -h "$2" "$1/vmkd.log" | tail -1 | sed -E 's/.*vmkd-test: //'
}
send() {  # root line: one line to the daemon's test entry
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode())' \
    "$1/vmkd-test.sock" "$2"
}
stop_two_vmkd() {
  kill -TERM "$va" "$vb" 2>/dev/null || true
  wait "$va" "$vb" 2>/dev/null || true
  kill -TERM "$emu" 2>/dev/null || true
  wait "$emu" 2>/dev/null || true
}
two_vmkd_start() {
  mkdir -p "$A/dev" "$B/dev"
  PLATFORM_ROOT=$A "$SETPROP" persist.service.qntr.bt.mac 00112200000a
  PLATFORM_ROOT=$B "$SETPROP" persist.service.qntr.bt.mac 00112200000b
  PLATFORM_LOG=$PLATFORM_ROOT/emu.log "$EMU" --ready-file "$PLATFORM_ROOT/emu.ready" --ctl "$PLATFORM_ROOT/emu.ctl" \
    --btsnoop "$PLATFORM_ROOT/c%d.snoop" \
    --pty "$A/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --pty "$B/dev/ttyHS0" --bdaddr 00:11:22:00:00:0B \
    >"$PLATFORM_ROOT/emu.out" 2>&1 &
  emu=$!
  for _ in $(seq 100); do [ -f "$PLATFORM_ROOT/emu.ready" ] && break; sleep 0.05; done
  local ns=()
  [ "${TWO_VMKD_NETNS:-0}" = 1 ] && ns=(unshare -Urn)
  PLATFORM_ROOT=$A PLATFORM_LOG=$A/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock "${ns[@]}" "$VMKD" -hp /dev/ttyHS0 >"$A/vmkd.out" 2>&1 &
  va=$!
  PLATFORM_ROOT=$B PLATFORM_LOG=$B/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock "${ns[@]}" "$VMKD" -hp /dev/ttyHS0 >"$B/vmkd.out" 2>&1 &
  vb=$!
  trap stop_two_vmkd EXIT
  wait_log "$A" "vmkd-test: listening"
  wait_log "$B" "vmkd-test: listening"
  wait_log "$A" "device up"
  wait_log "$B" "device up"
  "$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null
  "$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 1:scan 2 >/dev/null
}

# Two vmkd daemons on the emulator's shared air: A publishes a serial port on RFCOMM
# channel 5 in its SDP database; B finds the channel by SDP (the device manager's service
# discovery), opens the port and writes 300000 bytes through it; the SHA-256 of what A
# received is compared with the one B sent.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
A=$PLATFORM_ROOT/a
B=$PLATFORM_ROOT/b
mkdir -p "$A/dev" "$B/dev"
PLATFORM_ROOT=$A "$SETPROP" persist.service.qntr.bt.mac 00112200000a
PLATFORM_ROOT=$B "$SETPROP" persist.service.qntr.bt.mac 00112200000b
PLATFORM_LOG=$PLATFORM_ROOT/emu.log "$EMU" --ready-file "$PLATFORM_ROOT/emu.ready" --ctl "$PLATFORM_ROOT/emu.ctl" \
  --btsnoop "$PLATFORM_ROOT/c%d.snoop" \
  --pty "$A/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --pty "$B/dev/ttyHS0" --bdaddr 00:11:22:00:00:0B \
  >"$PLATFORM_ROOT/emu.out" 2>&1 &
emu=$!
for _ in $(seq 100); do [ -f "$PLATFORM_ROOT/emu.ready" ] && break; sleep 0.05; done
PLATFORM_ROOT=$A PLATFORM_LOG=$A/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock "$VMKD" -hp /dev/ttyHS0 >"$A/vmkd.out" 2>&1 &
va=$!
PLATFORM_ROOT=$B PLATFORM_LOG=$B/vmkd.log VMKD_TEST_SOCKET=/vmkd-test.sock "$VMKD" -hp /dev/ttyHS0 >"$B/vmkd.out" 2>&1 &
vb=$!
cleanup() {
  kill -TERM "$va" "$vb" 2>/dev/null || true
  wait "$va" "$vb" 2>/dev/null || true
  kill -TERM "$emu" 2>/dev/null || true
  wait "$emu" 2>/dev/null || true
}
trap cleanup EXIT
wait_log() {  # root text: up to 60 s
  for _ in $(seq 1200); do grep -q "$2" "$1/vmkd.log" 2>/dev/null && return 0; sleep 0.05; done
  echo "  never seen in $1: $2"; return 1
}
last() {  # root text: the last matching line, from "vmkd-test:" on
  grep -h "$2" "$1/vmkd.log" | tail -1 | sed -E 's/.*vmkd-test: //'
}
send() {  # root line
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode())' \
    "$1/vmkd-test.sock" "$2"
}
wait_log "$A" "vmkd-test: listening"
wait_log "$B" "vmkd-test: listening"
wait_log "$A" "device up"
wait_log "$B" "device up"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 1:scan 2 >/dev/null
send "$A" "sdp-add-spp 5 vmkd-serial"
wait_log "$A" "vmkd-test: sdp record 0x"
send "$A" "rfc-listen 5"
wait_log "$A" "vmkd-test: rfc handle"
ha=$(last "$A" "vmkd-test: rfc handle" | sed -E 's/.*rfc handle ([0-9]+).*/\1/')
send "$B" "rfc-find 00:11:22:00:00:0a connect"
wait_log "$B" "vmkd-test: rfc found scn"
echo "B by SDP: $(last "$B" "vmkd-test: rfc found scn")"
wait_log "$B" "vmkd-test: rfc handle"
hb=$(last "$B" "vmkd-test: rfc handle" | sed -E 's/.*rfc handle ([0-9]+).*/\1/')
wait_log "$B" "vmkd-test: rfc open h $hb"
wait_log "$A" "vmkd-test: rfc open h $ha"
echo "port open: A handle $ha, B handle $hb"
send "$A" "rfc-expect $ha 300000"
wait_log "$A" "vmkd-test: rfc-expect -> 0"
send "$B" "rfc-send $hb 300000 7"
wait_log "$B" "vmkd-test: rfc sent h $hb bytes 300000"
wait_log "$A" "vmkd-test: rfc received h $ha bytes 300000"
sent=$(last "$B" "vmkd-test: rfc sent h $hb")
got=$(last "$A" "vmkd-test: rfc received h $ha")
echo "B $sent"
echo "A $got"
[ "$(echo "$sent" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" = "$(echo "$got" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" ]
send "$B" "rfc-close $hb"
wait_log "$A" "vmkd-test: rfc closed h $ha"
echo "closed: $(last "$A" "vmkd-test: rfc closed h $ha")"
cleanup
trap - EXIT
echo "RFCOMM on the air (tshark, first frames):"
tshark -r "$PLATFORM_ROOT/c1.snoop" -Y btrfcomm 2>/dev/null | sed -E 's/^ +[0-9]+ +[0-9.]+ +//' | head -8 || true
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-rfcomm-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-rfcomm-b.log"

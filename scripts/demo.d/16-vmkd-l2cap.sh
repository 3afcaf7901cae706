# Two vmkd daemons, each in its own root, on the emulator's shared air: one opens an
# L2CAP channel on a dynamic PSM to the other and moves a file through it; the file that
# arrives is compared with the one sent.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
A=$PLATFORM_ROOT/a
B=$PLATFORM_ROOT/b
mkdir -p "$A/dev" "$B/dev" "$A/data/misc/l2c"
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
wait_log() {  # root text: up to 30 s
  for _ in $(seq 600); do grep -q "$2" "$1/vmkd.log" 2>/dev/null && return 0; sleep 0.05; done
  echo "  never seen in $1: $2"; return 1
}
send() {  # root line
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode())' \
    "$1/vmkd-test.sock" "$2"
}
wait_log "$A" "vmkd-test: listening"
wait_log "$B" "vmkd-test: listening"
wait_log "$A" "device up"
wait_log "$B" "device up"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 1:scan 2 >/dev/null
head -c 300000 /dev/urandom >"$A/data/misc/l2c/photo.jpg"
send "$A" "l2c-cfg 1017 0"
send "$B" "l2c-cfg 1017 0"
send "$B" "l2c-listen 0x1001"
send "$A" "l2c-connect 0x1001 00:11:22:00:00:0b"
wait_log "$A" "vmkd-test: l2c open cid 0x0040"
wait_log "$B" "vmkd-test: l2c open cid 0x0040"
echo "channel open: $(grep -h 'vmkd-test: l2c open' "$A/vmkd.log" | sed -E 's/.*vmkd-test: //')"
send "$B" "l2c-recv-file 0x0040 received.jpg"
wait_log "$B" "vmkd-test: l2c-recv-file -> 1"
send "$A" "l2c-write-file 0x0040 photo.jpg"
wait_log "$A" "vmkd-test: l2c sent cid 0x0040 bytes 300000"
size=0
for _ in $(seq 600); do
  size=$(stat -c %s "$B/data/misc/l2c/received.jpg" 2>/dev/null || echo 0)
  [ "$size" = 300000 ] && break
  sleep 0.05
done
echo "sent:     $(sha256sum <"$A/data/misc/l2c/photo.jpg" | cut -c1-64) 300000 bytes"
echo "received: $(sha256sum <"$B/data/misc/l2c/received.jpg" | cut -c1-64) $size bytes"
cmp "$A/data/misc/l2c/photo.jpg" "$B/data/misc/l2c/received.jpg"
send "$A" "l2c-disc 0x0040"
wait_log "$A" "vmkd-test: l2c disconnect cfm cid 0x0040 result 0"
wait_log "$B" "vmkd-test: l2c disconnect ind cid 0x0040"
echo "closed: $(grep -h 'vmkd-test: l2c disconnect' "$A/vmkd.log" "$B/vmkd.log" | sed -E 's/.*vmkd-test: //' | tr '\n' ';')"
cleanup
trap - EXIT
echo "signalling on the air (tshark):"
tshark -r "$PLATFORM_ROOT/c0.snoop" 2>/dev/null | grep -E 'Request|Response' | grep -v 'HCI_' | sed -E 's/^ +[0-9]+ +[0-9.]+ +//' | head -12 || true
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-l2cap-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-l2cap-b.log"

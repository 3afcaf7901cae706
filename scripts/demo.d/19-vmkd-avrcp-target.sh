# The daemon as a remote-control target (AVCTP and AVRCP through the test entry, registered
# by the AV arbiter), and the audio peer's controller: UNIT INFO answered by AVRCP itself,
# PLAY pressed and released, and the browsing channel in enhanced retransmission mode.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
PEER=$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py
R=$PLATFORM_ROOT/avrcp-target
mkdir -p "$R/dev"
export PLATFORM_ROOT=$R PLATFORM_LOG=$R/platform.log
"$SETPROP" service.qntr.bt.activation 1
"$SETPROP" persist.service.qntr.bt.mac 00112200000a
"$EMU" --ready-file "$R/emu.ready" --ctl "$R/emu.ctl" --btsnoop "$DEMO_OUT/avrcp-target-%d.snoop" \
  --pty "$R/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --tcp-listen 127.0.0.1:0 --bdaddr 00:11:22:00:00:0B \
  >"$R/emu.out" 2>&1 &
epid=$!
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
port=$(awk '$1 == "ctl" && $3 == "tcp-listen" {print $5}' "$R/emu.ready")
VMKD_TEST_SOCKET=/vmkd-test.sock "$VMKD" -hp /dev/ttyHS0 >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 400); do grep -q "vmkd-test: listening" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
"$EMU" ctl "$R/emu.ctl" 0:scan 3 >/dev/null
entry() {
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode())' \
    "$R/vmkd-test.sock" "$1"
  for _ in $(seq 400); do grep -q "vmkd-test: ${1%% *} -> " "$PLATFORM_LOG" && return 0; sleep 0.05; done
}
entry "avrc-register"
entry "avrc-open acp"
printf '%s\n' 'sdp 00:11:22:00:00:0a 0x1200' 'auth' 'avrcp-connect 00:11:22:00:00:0a' 'avrcp-unit-info 0x0c' \
  'avrcp-pass 0x44 press 0x09' 'avrcp-pass 0x44 release 0x09' 'avrcp-browse-connect 00:11:22:00:00:0a' \
  'disconnect' >"$R/ct.txt"
python3 "$PEER" --emu "127.0.0.1:$port" --avrcp-ct --script "$R/ct.txt" --log "$R/ct.log" >"$R/ct.out" 2>&1
echo "the controller's side:"
grep -E "avrcp response|l2cap open psm 0x001(7|b)" "$R/ct.log" | sed -E 's/^ *[0-9.]+ /  /'
echo "the daemon's side:"
grep -E "vmkd-test: avrc (ctrl|pass|mtu)" "$PLATFORM_LOG" | sed -E 's/.*vmkd-test: /  /'
kill -TERM "$vpid"; wait "$vpid" || true

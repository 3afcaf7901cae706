# The daemon's AVDTP source against the audio peer's A2DP sink, driven through the test
# entry: discovery, capabilities, configuration and open, a second of a 1 kHz tone through
# the daemon's SBC encoder, then close. The sink's frames are decoded by sbcdec.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
SETPROP=$DEMO_BUILD/platform/setprop
PEER=$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py
R=$PLATFORM_ROOT/a2dp-source
mkdir -p "$R/dev"
export PLATFORM_ROOT=$R PLATFORM_LOG=$R/platform.log
"$SETPROP" service.qntr.bt.activation 1
"$SETPROP" persist.service.qntr.bt.mac 00112200000a
"$EMU" --ready-file "$R/emu.ready" --ctl "$R/emu.ctl" --btsnoop "$DEMO_OUT/a2dp-source-%d.snoop" \
  --pty "$R/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --tcp-listen 127.0.0.1:0 --bdaddr 00:11:22:00:00:0B \
  >"$R/emu.out" 2>&1 &
epid=$!
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
port=$(awk '$1 == "ctl" && $3 == "tcp-listen" {print $5}' "$R/emu.ready")
VMKD_TEST_SOCKET=/vmkd-test.sock "$VMKD" -hp /dev/ttyHS0 >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true; kill $spid 2>/dev/null || true' EXIT
for _ in $(seq 400); do grep -q "vmkd-test: listening" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
"$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu" ctl "$R/emu.ctl" 0:scan 3 >/dev/null
printf '%s\n' 'event -t 30000 avdtp command CLOSE' 'event -t 10000 avdtp media channel closed' 'disconnect' \
  >"$R/sink.txt"
python3 "$PEER" --emu "127.0.0.1:$port" --a2dp-sink --media "$R/got.sbc" --script "$R/sink.txt" \
  --log "$R/sink.log" >"$R/sink.out" 2>&1 &
spid=$!
for _ in $(seq 200); do grep -q " up " "$R/sink.log" 2>/dev/null && break; sleep 0.05; done
entry() {  # line [log text to wait for]
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode())' \
    "$R/vmkd-test.sock" "$1"
  [ -z "${2:-}" ] && return 0
  for _ in $(seq 400); do grep -q "$2" "$PLATFORM_LOG" && return 0; sleep 0.05; done
  echo "no '$2'"; return 1
}
entry "avdt-register" "avdt-register -> 0"
entry "avdt-create src" "avdt handle 1"
entry "avdt-discover 00:11:22:00:00:0b" "avdt discover err"
entry "avdt-getcap 00:11:22:00:00:0b 1 all" "avdt caps"
entry "avdt-open 1 00:11:22:00:00:0b 1" "avdt evt 2 hdl 1"
entry "avdt-start 1" "avdt evt 5 hdl 1"
entry "avdt-tone 1 1000 345 5" "avdt tone done"
entry "avdt-close 1" "avdt evt 9 hdl 1"
wait "$spid" || true
echo "the daemon's side:"
grep -E "vmkd-test: avdt (discover|sep|caps|evt|tone)" "$PLATFORM_LOG" | sed -E 's/.*vmkd-test: /  /'
echo "the sink's signals and its first media packets:"
grep -E "^ *[0-9.]+ (avdtp (command|answer)|media seq [0-2] )" "$R/sink.log" | sed -E 's/^ *[0-9.]+ /  /'
echo "media packets: $(grep -c 'media seq' "$R/sink.log")"
sbcdec -f "$R/got.au" "$R/got.sbc" && echo "sbcdec: $(stat -c %s "$R/got.au") bytes of PCM"
kill -TERM "$vpid"; wait "$vpid" || true

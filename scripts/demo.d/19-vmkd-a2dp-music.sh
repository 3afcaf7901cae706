# Music as the phone plays it: the framework opens A2DP to the sink (method 24) and is told
# the PCM socket (signal 62), the audio HAL writes a 1 kHz tone into it, the daemon's
# encoder streams it to the audio peer's sink, and sbcdec decodes what arrived; then the
# daemon opens remote control to the sink (also a controller), which presses PLAY, and the
# AVRCP keyboard's record shows the key.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/vmkd_peer_air.bash"
mkdir -p "$PLATFORM_ROOT/a2dp-music/dev"
: >"$PLATFORM_ROOT/a2dp-music/dev/uinput"
echo "kind uinput" >"$PLATFORM_ROOT/a2dp-music/dev/uinput.sim"
vmkd_peer_air "$PLATFORM_ROOT/a2dp-music" "$DEMO_OUT/a2dp-music-%d.snoop"
printf '%s\n' 'media-count -t 20000 90' 'event -t 10000 avctp control channel open' 'avrcp-pass 0x44 press 0x09' \
  'avrcp-pass 0x44 release 0x09' 'wait 300' 'disconnect' >"$R/sink.txt"
python3 "$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py" --emu "127.0.0.1:$PEER_PORT" --a2dp-sink --avrcp-ct \
  --media "$R/got.sbc" --script "$R/sink.txt" --log "$R/sink.log" >"$R/sink.out" 2>&1 &
spid=$!
for _ in $(seq 200); do grep -q " up " "$R/sink.log" 2>/dev/null && break; sleep 0.05; done
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
"$FWC" -t 20000 'connect a' 'register a DTUN' 'av-open a 00:11:22:00:00:0B' \
  'av-wait a event=open status=0 timeout=20000' 'av-wait a event=start status=0 timeout=20000' \
  >"$R/fwc.out" 2>&1 &
fpid=$!
for _ in $(seq 400); do grep -q "event=open" "$R/fwc.out" 2>/dev/null && break; sleep 0.05; done
python3 "$DEMO_TOP/tools/audio_hal_sim/audio_hal_sim.py" --tone 1000 --seconds 3 --no-stdin --on-peer-close exit \
  --log "$R/hal.log" >"$R/hal.out" 2>&1 || true
wait "$fpid" || true
wait "$spid" || true
echo "the framework's signals:"
grep "AM_AV_EVENT" "$R/fwc.out" | sed -E 's/^/  /' | head -4
echo "the sink's configuration and first packets:"
grep -E "SET_CONFIGURATION|media seq [0-2] " "$R/sink.log" | sed -E 's/^ *[0-9.]+ /  /' | head -5
n=$(grep -c 'media seq' "$R/sink.log" || true)
first=$(grep 'media seq' "$R/sink.log" | head -1 | awk '{print $1}')
last=$(grep 'media seq' "$R/sink.log" | tail -1 | awk '{print $1}')
frames=$(grep -o 'frames [0-9]*' "$R/sink.log" | awk '{s+=$2} END {print s+0}')
python3 -c 'import sys; n,a,b,f=int(sys.argv[1]),float(sys.argv[2]),float(sys.argv[3]),int(sys.argv[4]); d=(b-a)/1000; print("media packets: %d, SBC frames: %d, %.1f frames/s (44100/128 = 344.5)" % (n, f, (f/d) if d > 0 else 0))' \
  "$n" "${first:-0}" "${last:-0}" "$frames"
sbcdec -f "$R/got.au" "$R/got.sbc" && echo "sbcdec: $(stat -c %s "$R/got.au") bytes of PCM"
echo "the AVRCP keyboard:"
sed -E 's/^/  /' "$R/dev/uinput.rec"
vmkd_peer_stop

# The daemon's AVDTP source against the audio peer's A2DP sink, driven through the test
# entry: discovery, capabilities, configuration and open, a second of a 1 kHz tone through
# the daemon's SBC encoder, then close. The sink's frames are decoded by sbcdec.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/vmkd_peer_air.bash"
vmkd_peer_air "$PLATFORM_ROOT/a2dp-source" "$DEMO_OUT/a2dp-source-%d.snoop"
printf '%s\n' 'event -t 30000 avdtp command CLOSE' 'event -t 10000 avdtp media channel closed' 'disconnect' \
  >"$R/sink.txt"
python3 "$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py" --emu "127.0.0.1:$PEER_PORT" --a2dp-sink \
  --media "$R/got.sbc" --script "$R/sink.txt" --log "$R/sink.log" >"$R/sink.out" 2>&1 &
spid=$!
for _ in $(seq 200); do grep -q " up " "$R/sink.log" 2>/dev/null && break; sleep 0.05; done
vmkd_entry "avdt-register"
vmkd_entry "avdt-create src" "avdt handle 1"
vmkd_entry "avdt-discover 00:11:22:00:00:0b" "avdt discover err"
vmkd_entry "avdt-getcap 00:11:22:00:00:0b 1 all" "avdt caps"
vmkd_entry "avdt-open 1 00:11:22:00:00:0b 1" "avdt evt 2 hdl 1"
vmkd_entry "avdt-start 1" "avdt evt 5 hdl 1"
vmkd_entry "avdt-tone 1 1000 345 5" "avdt tone done"
vmkd_entry "avdt-close 1" "avdt evt 9 hdl 1"
wait "$spid" || true
echo "the daemon's side:"
grep -E "vmkd-test: avdt (discover|sep|caps|evt|tone)" "$PLATFORM_LOG" | sed -E 's/.*vmkd-test: /  /'
echo "the sink's signals and its first media packets:"
grep -E "^ *[0-9.]+ (avdtp (command|answer)|media seq [0-2] )" "$R/sink.log" | sed -E 's/^ *[0-9.]+ /  /'
echo "media packets: $(grep -c 'media seq' "$R/sink.log")"
sbcdec -f "$R/got.au" "$R/got.sbc" && echo "sbcdec: $(stat -c %s "$R/got.au") bytes of PCM"
vmkd_peer_stop

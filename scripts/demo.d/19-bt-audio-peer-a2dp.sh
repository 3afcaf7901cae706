# The audio peer's A2DP sink and remote control: a second instance plays the source's AVDTP
# signals and streams sbcenc's encoding of a tone; the sink logs every media packet and
# keeps the frames, which sbcdec decodes; then UNIT INFO and a PLAY press on AVCTP.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/audio_peer_air.bash"
peer=$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py
w=$PLATFORM_ROOT/audio_peer_a2dp
audio_peer_air "$w" "$DEMO_OUT/audio-peer-a2dp-%d.snoop"
python3 - "$w/tone.au" <<'PY'
import math, struct, sys
pcm = b"".join(struct.pack(">hh", v, v) for v in (int(12000 * math.sin(2 * math.pi * 1000 * i / 44100)) for i in range(22050)))
open(sys.argv[1], "wb").write(struct.pack(">4sIIIII", b".snd", 24, len(pcm), 3, 44100, 2) + pcm)
PY
sbcenc -s 8 -B 16 -b 35 -j "$w/tone.au" > "$w/tone.sbc"
python3 "$peer" --emu "127.0.0.1:$(audio_peer_port 0)" --a2dp-sink --avrcp-ct --media "$w/got.sbc" \
    --script <(printf 'media-count -t 10000 1\nlink-down -t 10000\n') --log "$w/sink.log" > "$w/sink.out" &
sink=$!
audio_peer_ready "$w/sink.out"
cat > "$w/src.txt" <<S
avdtp-connect 00:11:22:00:00:0A
avdtp DISCOVER - accept
avdtp GET_ALL_CAPABILITIES 04 accept
avdtp SET_CONFIGURATION 040401000706000021150235 accept
avdtp OPEN 04 accept
avdtp-media
avdtp START 04 accept
media-send $w/tone.sbc 5
avdtp SUSPEND 04 accept
avdtp CLOSE 04 accept
avdtp-media-close
avrcp-connect 00:11:22:00:00:0A
avrcp-unit-info
avrcp-pass 0x44 press
disconnect
S
python3 "$peer" --emu "127.0.0.1:$(audio_peer_port 1)" --a2dp-sink --avrcp-ct --script "$w/src.txt" --log "$w/src.log"
wait $sink
grep -E '^ *[0-9.]+ (avdtp (send|accept|reject)|media sent|avrcp response)' "$w/src.log" | cut -c11-
grep -E '^ *[0-9.]+ media seq' "$w/sink.log" | head -3 | cut -c11-
echo "... $(grep -c ' media seq' "$w/sink.log") media packets; $(cmp -s "$w/tone.sbc" "$w/got.sbc" && echo "the sink's frames equal the source's")"
sbcdec -f "$w/got.au" "$w/got.sbc" && echo "sbcdec decoded $(stat -c %s "$w/got.au") bytes of PCM"

# The hands-free test peer against a second instance scripted as the audio gateway, on one
# emulator air: SDP, RFCOMM, the service level connection, a ring with the caller's number,
# eSCO up and down; tshark decodes the AT commands from the capture.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/audio_peer_air.bash"
peer=$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py
w=$PLATFORM_ROOT/audio_peer
audio_peer_air "$w" "$DEMO_OUT/audio-peer-%d.snoop"
cat > "$w/ag.txt" <<'S'
accept -t 10000
expect AT\+BRSF=(\d+)
send +BRSF: 9
send OK
expect AT\+CIND=\?
send +CIND: ("service",(0,1)),("call",(0,1)),("callsetup",(0-3))
send OK
expect AT\+CIND\?
send +CIND: 1,0,0
send OK
expect AT\+CMER=3,0,0,1
send OK
expect AT\+CHLD=\?
send +CHLD: (0,1,2,3)
send OK
send RING
send +CLIP: "5551234",129
expect ATA
send OK
sco-connect 0x033F
event sco up
sco-disconnect
link-down -t 10000
S
printf 'sco-accept 0x0008\nconnect 00:11:22:00:00:0A 0x111f\nslc\nexpect RING\nexpect \\+CLIP: "5551234",129\nsend ATA\nexpect OK\nevent sco up\nevent sco down\ndisconnect\n' > "$w/hf.txt"
python3 "$peer" --emu "127.0.0.1:$(audio_peer_port 0)" --role ag --script "$w/ag.txt" --log "$w/ag.log" > "$w/ag.out" &
ag=$!
audio_peer_ready "$w/ag.out"
python3 "$peer" --emu "127.0.0.1:$(audio_peer_port 1)" --role hf --script "$w/hf.txt" --log "$w/hf.log"
wait $ag
grep -E '^ *[0-9.]+ (send|recv|sdp|slc|sco up|sco down|rfcomm open)' "$w/hf.log" | cut -c11-
echo "AT commands tshark found: $(tshark -r "$DEMO_OUT/audio-peer-1.snoop" -Y bthfp -T fields -e bthfp.at_cmd 2>/dev/null | sort -u | tr '\n' ' ')"

# The hands-free test peer against a second instance scripted as the audio gateway, on one
# emulator air: SDP, RFCOMM, the service level connection, a ring with the caller's number,
# eSCO up and down; tshark decodes the AT commands from the capture.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
peer=$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py
w=$PLATFORM_ROOT/audio_peer
mkdir -p "$w"
"$emu" --ready-file "$w/emu.ready" --btsnoop "$DEMO_OUT/audio-peer-%d.snoop" \
    --tcp-listen 0 --bdaddr 00:11:22:00:00:0A --tcp-listen 0 --bdaddr 00:11:22:00:00:0B >/dev/null 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$w/emu.ready" ] && break; sleep 0.05; done
port() { awk -v n="$1" '$1 == "ctl" && $2 == n {print $5}' "$w/emu.ready"; }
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
python3 "$peer" --emu "127.0.0.1:$(port 0)" --role ag --script "$w/ag.txt" --log "$w/ag.log" > "$w/ag.out" &
ag=$!
for _ in $(seq 100); do grep -q ready "$w/ag.out" 2>/dev/null && break; sleep 0.05; done
python3 "$peer" --emu "127.0.0.1:$(port 1)" --role hf --script "$w/hf.txt" --log "$w/hf.log"
wait $ag
grep -E '^ *[0-9.]+ (send|recv|sdp|slc|sco up|sco down|rfcomm open)' "$w/hf.log" | cut -c11-
echo "AT commands tshark found: $(tshark -r "$DEMO_OUT/audio-peer-1.snoop" -Y bthfp -T fields -e bthfp.at_cmd 2>/dev/null | sort -u | tr '\n' ' ')"

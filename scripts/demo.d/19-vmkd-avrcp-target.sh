# The daemon as a remote-control target (AVCTP and AVRCP through the test entry, registered
# by the AV arbiter), and the audio peer's controller: UNIT INFO answered by AVRCP itself,
# PLAY pressed and released, and the browsing channel in enhanced retransmission mode.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/vmkd_peer_air.bash"
vmkd_peer_air "$PLATFORM_ROOT/avrcp-target" "$DEMO_OUT/avrcp-target-%d.snoop"
vmkd_entry "avrc-register"
vmkd_entry "avrc-open acp"
printf '%s\n' 'sdp 00:11:22:00:00:0a 0x1200' 'auth' 'avrcp-connect 00:11:22:00:00:0a' 'avrcp-unit-info 0x0c' \
  'avrcp-pass 0x44 press 0x09' 'avrcp-pass 0x44 release 0x09' 'avrcp-browse-connect 00:11:22:00:00:0a' \
  'disconnect' >"$R/ct.txt"
# The daemon writes its own scan settings just after its bring-up, which may come after the
# emulator was told to scan: when the controller's page finds no one, scan again and retry.
for try in 1 2 3; do
  if python3 "$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py" --emu "127.0.0.1:$PEER_PORT" --avrcp-ct \
    --script "$R/ct.txt" --log "$R/ct.log" >"$R/ct.out" 2>&1; then break; fi
  grep -q "page of .* failed" "$R/ct.out" && [ "$try" -lt 3 ] || { cat "$R/ct.out"; exit 1; }
  "$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu" ctl "$R/emu.ctl" 0:scan 3 >/dev/null
done
echo "the controller's side:"
grep -E "avrcp response|l2cap open psm 0x001(7|b)" "$R/ct.log" | sed -E 's/^ *[0-9.]+ /  /'
echo "the daemon's side:"
grep -E "vmkd-test: avrc (ctrl|pass|mtu)" "$PLATFORM_LOG" | sed -E 's/.*vmkd-test: /  /'
vmkd_peer_stop

# Sourced by demo steps: one emulator with two TCP controllers (00:11:22:00:00:0A, ...0B)
# for two audio peers, ended on exit. audio_peer_air DIR SNOOP (a path with %d for the
# controller); audio_peer_port N gives controller N's port.
audio_peer_air() {
  mkdir -p "$1"
  AUDIO_PEER_DIR=$1
  "$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu" --ready-file "$1/emu.ready" --btsnoop "$2" \
      --tcp-listen 0 --bdaddr 00:11:22:00:00:0A --tcp-listen 0 --bdaddr 00:11:22:00:00:0B >/dev/null 2>&1 &
  AUDIO_PEER_EMU=$!
  trap 'kill $AUDIO_PEER_EMU 2>/dev/null || true' EXIT
  for _ in $(seq 100); do [ -f "$1/emu.ready" ] && break; sleep 0.05; done
}
audio_peer_port() {
  awk -v n="$1" '$1 == "ctl" && $2 == n {print $5}' "$AUDIO_PEER_DIR/emu.ready"
}
audio_peer_ready() {  # the peer's standard output file: wait for its "ready" line
  for _ in $(seq 100); do grep -q ready "$1" 2>/dev/null && break; sleep 0.05; done
}

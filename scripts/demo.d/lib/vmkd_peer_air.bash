# Sourced by demo steps: vmkd with its test entry on controller 0 (00:11:22:00:00:0A) of an
# emulator whose controller 1 (00:11:22:00:00:0B) is a TCP one for an audio peer; both
# ended on exit. vmkd_peer_air DIR SNOOP (a path with %d for the controller) sets R
# (the daemon's root), PLATFORM_LOG and PEER_PORT; vmkd_entry LINE sends a test-entry line
# and waits for its result.
vmkd_peer_air() {
  R=$1
  mkdir -p "$R/dev"
  export PLATFORM_ROOT=$R PLATFORM_LOG=$R/platform.log
  "$DEMO_BUILD/platform/setprop" service.qntr.bt.activation 1
  "$DEMO_BUILD/platform/setprop" persist.service.qntr.bt.mac 00112200000a
  local emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
  "$emu" --ready-file "$R/emu.ready" --ctl "$R/emu.ctl" --btsnoop "$2" \
    --pty "$R/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --tcp-listen 127.0.0.1:0 --bdaddr 00:11:22:00:00:0B \
    >"$R/emu.out" 2>&1 &
  VMKD_PEER_EMU=$!
  # bounded waits, long enough for a loaded machine; each says what it missed
  for _ in $(seq 600); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
  [ -f "$R/emu.ready" ] || { echo "the emulator is not ready"; return 1; }
  PEER_PORT=$(awk '$1 == "ctl" && $3 == "tcp-listen" {print $5}' "$R/emu.ready")
  VMKD_TEST_SOCKET=/vmkd-test.sock "$DEMO_BUILD/bt/main/vmkd" -hp /dev/ttyHS0 >"$R/vmkd.out" 2>&1 &
  VMKD_PEER_VMKD=$!
  trap 'kill $VMKD_PEER_EMU 2>/dev/null || true; kill -TERM $VMKD_PEER_VMKD 2>/dev/null || true' EXIT
  for _ in $(seq 1200); do grep -q "vmkd-test: listening" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
  grep -q "vmkd-test: listening" "$PLATFORM_LOG" 2>/dev/null || { echo "vmkd's test entry is not listening"; return 1; }
  "$emu" ctl "$R/emu.ctl" 0:scan 3 >/dev/null
}
vmkd_entry() {  # LINE [TEXT]: waits for TEXT, or for the line's result
  python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall((sys.argv[2]+"\n").encode())' \
    "$R/vmkd-test.sock" "$1"
  local want=${2:-"vmkd-test: ${1%% *} -> "}
  for _ in $(seq 400); do grep -q "$want" "$PLATFORM_LOG" && return 0; sleep 0.05; done
  echo "no '$want'"
  return 1
}
vmkd_peer_stop() {
  kill -TERM "$VMKD_PEER_VMKD" 2>/dev/null || true
  wait "$VMKD_PEER_VMKD" 2>/dev/null || true
}

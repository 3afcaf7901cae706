# The phone's audio gateway: vmkd on the emulator's air with the framework's side played by
# bt_framework_client, and a hands-free unit (bt_audio_peer) that connects. The AT lines
# pass through the daemon both ways (printed as each side saw them), then the framework
# opens the voice link and closes it again.
set -euo pipefail
EMU=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
SETPROP=$DEMO_BUILD/platform/setprop
PEER=$DEMO_TOP/tools/bt_audio_peer/bt_audio_peer.py
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
mkdir -p "$R/dev"
"$SETPROP" service.qntr.bt.activation 1
"$SETPROP" persist.service.qntr.bt.mac 00112200000a
"$EMU" --ready-file "$R/emu.ready" --ctl "$R/emu.ctl" --air-record "$R/air.record" \
  --pty "$R/dev/ttyHS0" --bdaddr 00:11:22:00:00:0A --tcp-listen 127.0.0.1:0 --bdaddr 00:11:22:00:00:0B \
  >"$R/emu.out" 2>&1 &
epid=$!
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
port=$(awk '$1 == "ctl" && $3 == "tcp-listen" {print $5}' "$R/emu.ready")
"$VMKD" -hp /dev/ttyHS0 >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true; kill $fpid 2>/dev/null || true' EXIT
for _ in $(seq 400); do grep -q "bta_ag_co_init: ag_vsc_pcm_config" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
"$FWC" -t 20000 'connect ag' 'register ag AG' 'connect sco' 'register sco SCO' 'ag-listen ag 30' 'ag-listen ag 8' \
  'ag-accept ag 00:11:22:00:00:0b 30 at' 'ag-expect at AT+BRSF=30\r' 'ag-send at \r\n+BRSF: 871\r\n\r\nOK\r\n' \
  'ag-expect at AT+CIND=?\r' \
  'ag-send at \r\n+CIND: ("call",(0,1)),("callsetup",(0-3)),("service",(0-1)),("signal",(0-5)),("roam",(0,1)),("battchg",(0-5)),("callheld",(0-2))\r\n\r\nOK\r\n' \
  'ag-expect at AT+CIND?\r' 'ag-send at \r\n+CIND: 0,0,1,4,0,3,0\r\n\r\nOK\r\n' \
  'ag-expect at AT+CMER=3,0,0,1\r' 'ag-send at \r\nOK\r\n' \
  'ag-expect at AT+CHLD=?\r' 'ag-send at \r\n+CHLD: (0,1,2,3)\r\n\r\nOK\r\n' \
  'ag-slc ag 00:11:22:00:00:0b' 'sco-connect sco 00:11:22:00:00:0b' 'sco-disconnect sco' \
  'ag-wait-disconnect ag' >"$R/fwc.out" 2>&1 &
fpid=$!
for _ in $(seq 200); do [ "$(grep -c "Stored listener handle" "$PLATFORM_LOG" 2>/dev/null)" -ge 2 ] && break; sleep 0.05; done
printf '%s\n' 'sco-accept 0x03FF' 'sdp 00:11:22:00:00:0a 0x1200' 'auth' 'connect 00:11:22:00:00:0a 0x111f' 'slc' \
  'event sco up' 'event sco down' 'disconnect' >"$R/unit.txt"
python3 "$PEER" --emu "127.0.0.1:$port" --script "$R/unit.txt" --log "$R/unit.log" --timeout 20000
wait "$fpid"
echo "the unit's lines (send: its AT commands, recv: the framework's answers through the daemon):"
grep -E " (send|recv) " "$R/unit.log" | sed -E 's/^ *[0-9.]+ /  /'
echo "the framework's side:"
grep -E "CONNECT_IND|received|sent [0-9]+ bytes|SLC|sco CONNECT_RSP|sco DISCONNECT_IND|DISCONNECT_IND" "$R/fwc.out" | sed 's/^/  /'
echo "voice link on the air:"
grep -E " sco " "$R/air.record" | sed 's/^/  /'
grep -E " sco (up|down)" "$R/unit.log" | sed -E 's/^ *[0-9.]+ /  /'
kill -TERM "$vpid"; wait "$vpid" || true

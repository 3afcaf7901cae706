# The framework's side of the object exchange servers, played by bt_framework_client on
# vmkd: it enables the file transfer server with access policies (listings refused, the
# rest granted), enables the object push client and sets the exchange folder, and shows
# the daemon's events and signals decoded. A vmkd without these servers refuses the FTPS
# registration, which is shown as such.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
# the application modules, and with them the servers, start with Bluetooth's activation
"$DEMO_BUILD/platform/setprop" service.qntr.bt.activation 1
"$emu" --ready-file "$R/emu.ready" --pty "$R/dev/ttyHS0" >/dev/null 2>&1 &
epid=$!
"$VMKD" onrestart >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q "Register DTUN interface" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
# the servers' subsystems come with the application modules, after the device manager
for _ in $(seq 200); do grep -q "OPS Supported Formats" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
result=$("$FWC" 'connect f' 'register f FTPS any' | awk '/registered FTPS result/ {print $5}')
if [ "$result" != 0 ]; then
  echo "  vmkd answers the FTPS registration with result ${result:-none}: no file transfer server in this build"
else
  "$FWC" -t 10000 'connect f' 'register f FTPS' 'ftps-auto f grant' 'ftps-auto f op=list refuse' \
      'ftps-enable f' 'ftps-wait f ENABLE_EVT' 'connect dm' 'register dm DTUN' 'op-auto dm op=push grant' \
      'opc-enable dm' 'op-wait dm OPC_ENABLE' 'op-set-exchange-folder dm /sdcard/bluetooth' \
      'ftps-disable f' 'ftps-wait f DISABLE_EVT' | grep -E "auto |ftps 0x|call |   (ftps|sig) " | sed 's/^/  /'
fi
kill -TERM "$vpid"; wait "$vpid" || true

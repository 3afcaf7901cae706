# The FM radio through vmkd: the framework's FM client enables the receiver with RDS,
# tunes 98.10 MHz and shows the programme name, type and radiotext as they arrive from the
# emulator's station.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
enc=$DEMO_TOP/tools/rds_encode/rds_encode.py
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
python3 "$enc" --pi 0x1234 --pty 10 --ps "TESTFM  " --rt "Demo radiotext on 98.10" --cycles 4 \
    --blocks "$R/fm.blocks" --v4l2 "$R/fm.v4l2" >/dev/null
"$emu" --ready-file "$R/emu.ready" --fm-record "$R/fm.record" --pty "$R/dev/ttyHS0" --fm "group-ms 20" \
    --fm-station "freq=9810,level=38,rds=$R/fm.blocks" >/dev/null 2>&1 &
epid=$!
"$VMKD" onrestart >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q "BTAPP_FM: Registered IFS" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
"$FWC" -t 10000 'connect fm' 'register fm FM' 'fm-enable fm 0x10' 'fm-wait fm ENABLE status=0' \
    'fm-tune fm 9810' 'fm-wait fm TUNE status=0 freq=9810' 'fm-rds-mode fm 1 0' 'fm-wait fm SET_RDS_MODE rds=1' \
    'fm-wait fm RDS_UPDATE type=7' 'fm-wait fm RDS_UPDATE type=2' 'fm-wait fm RDS_UPDATE type=9' \
    'fm-disable fm' 'fm-wait fm DISABLE status=0' | grep -E "fm (ENABLE|TUNE|RDS_UPDATE|DISABLE)\(" | sed 's/^fm: */  /'
echo "the FM core's first register writes:"
head -8 "$R/fm.record" | sed 's/^/  /'
kill -TERM "$vpid"; wait "$vpid" || true

# The FM radio's searches through vmkd: a band scan whose stations are then tuned for their
# programme names, and AF following: 98.10 MHz fades and the receiver jumps to 101.30 MHz,
# which carries the same programme (95.00 MHz, also in its list, carries another).
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
VMKD=$DEMO_BUILD/bt/main/vmkd
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
enc=$DEMO_TOP/tools/rds_encode/rds_encode.py
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
st() { python3 "$enc" --pi "$2" --ps "$3" --cycles 20 ${4:+--af "$4"} --blocks "$R/$1.blocks" >/dev/null; }
st a 0x1111 "CITY FM " ""
st b 0xC201 "TESTFM  " "10130,9500"
st c 0xC201 "TESTFM  " ""
st d 0x2222 "JAZZ    " ""
"$emu" --ctl "$R/emu.ctl" --ready-file "$R/emu.ready" --fm-record "$R/fm.record" --pty "$R/dev/ttyHS0" \
    --fm "group-ms 20" --fm-station "freq=9500,level=42,pi=0x1111,rds=$R/a.blocks" \
    --fm-station "freq=9810,level=38,pi=0xC201,rds=$R/b.blocks" \
    --fm-station "freq=10130,level=44,pi=0xC201,rds=$R/c.blocks" \
    --fm-station "freq=10450,level=50,pi=0x2222,rds=$R/d.blocks" >/dev/null 2>&1 &
epid=$!
"$VMKD" onrestart >"$R/vmkd.out" 2>&1 &
vpid=$!
trap 'kill $epid 2>/dev/null || true; kill -TERM $vpid 2>/dev/null || true' EXIT
for _ in $(seq 200); do grep -q "BTAPP_FM: Registered IFS" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
fwc() { "$FWC" -t 20000 'connect fm' 'register fm FM' "$@"; }
echo "band scan:"
fwc 'fm-enable fm 0x10' 'fm-wait fm ENABLE status=0' 'fm-search fm 0x82 0' 'fm-wait fm SEARCH_CMPL_EVT' |
    grep -oE "fm SEARCH\(0x110E\) rssi=[0-9]+ freq=[0-9]+" | while read -r _ _ rssi freq; do
    f=${freq#freq=}
    ps=$(fwc "fm-tune fm $f" "fm-wait fm TUNE status=0 freq=$f" 'fm-rds-mode fm 1 0' \
        'fm-wait fm RDS_UPDATE type=7' 'fm-rds-mode fm 0 0' 'fm-wait fm SET_RDS_MODE' |
        grep -oE 'type=7 value=[0-9]+ text="[^"]*"' | sed 's/.*text=//')
    printf '  %d.%02d MHz  level -%s dBm  PS %s\n' $((f / 100)) $((f % 100)) "${rssi#rssi=}" "$ps"
done
echo "AF following on 98.10 MHz (list 101.30, 95.00) while it fades:"
fwc 'fm-tune fm 9810' 'fm-wait fm TUNE status=0 freq=9810' 'fm-rds-mode fm 1 1' 'fm-wait fm SET_RDS_MODE' >/dev/null
for _ in $(seq 200); do grep -q "BTAPP_FM: AF\[1\]" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.05; done
grep -oE "BTAPP_FM: AF\[[0-9]+\] = [0-9]+" "$PLATFORM_LOG" | tail -2 | sed 's/^/  installed /'
"$emu" ctl "$R/emu.ctl" fm fade 9810 0:38:30/1500:95:2 >/dev/null
fwc 'fm-wait fm AF_JMP_EVT timeout=30000' | grep -E "fm AF_JMP_EVT\(" | sed 's/^fm: */  /'
echo "  the jump in the FM core's record:"
grep -E " w (1A|1C|0C|09) " "$R/fm.record" | tail -6 | sed 's/^/    /'
kill -TERM "$vpid"; wait "$vpid" || true

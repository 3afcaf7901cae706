# Two vmkd daemons on the emulator's shared air: A publishes a serial port on RFCOMM
# channel 5 in its SDP database; B finds the channel by SDP (the device manager's service
# discovery), opens the port and writes 300000 bytes through it; the SHA-256 of what A
# received is compared with the one B sent.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
send "$A" "sdp-add-spp 5 vmkd-serial"
wait_log "$A" "vmkd-test: sdp record 0x"
send "$A" "rfc-listen 5"
wait_log "$A" "vmkd-test: rfc handle"
ha=$(last "$A" "vmkd-test: rfc handle" | sed -E 's/.*rfc handle ([0-9]+).*/\1/')
send "$B" "rfc-find 00:11:22:00:00:0a connect"
wait_log "$B" "vmkd-test: rfc found scn"
echo "B by SDP: $(last "$B" "vmkd-test: rfc found scn")"
wait_log "$B" "vmkd-test: rfc handle"
hb=$(last "$B" "vmkd-test: rfc handle" | sed -E 's/.*rfc handle ([0-9]+).*/\1/')
wait_log "$B" "vmkd-test: rfc open h $hb"
wait_log "$A" "vmkd-test: rfc open h $ha"
echo "port open: A handle $ha, B handle $hb"
send "$A" "rfc-expect $ha 300000"
wait_log "$A" "vmkd-test: rfc-expect -> 0"
send "$B" "rfc-send $hb 300000 7"
wait_log "$B" "vmkd-test: rfc sent h $hb bytes 300000"
wait_log "$A" "vmkd-test: rfc received h $ha bytes 300000"
sent=$(last "$B" "vmkd-test: rfc sent h $hb")
got=$(last "$A" "vmkd-test: rfc received h $ha")
echo "B $sent"
echo "A $got"
[ "$(echo "$sent" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" = "$(echo "$got" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" ]
send "$B" "rfc-close $hb"
wait_log "$A" "vmkd-test: rfc closed h $ha"
echo "closed: $(last "$A" "vmkd-test: rfc closed h $ha")"
stop_two_vmkd
trap - EXIT
echo "RFCOMM on the air (tshark, first frames):"
tshark -r "$PLATFORM_ROOT/c1.snoop" -Y btrfcomm 2>/dev/null | sed -E 's/^ +[0-9]+ +[0-9.]+ +//' | head -8 || true
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-rfcomm-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-rfcomm-b.log"

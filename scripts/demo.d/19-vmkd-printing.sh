# Two vmkd daemons on the emulator's air: A runs the printer role (job channel 6, status
# channel 7, its record in SDP); B's sender finds it by SDP, creates a job, prints a text
# file on it and asks for the job's event on the status channel. The SHA-256 of the file B
# sent and of what A received are compared.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
mkdir -p "$A/printed" "$B/jobs"
for i in $(seq 200); do echo "line $i of a page printed over Bluetooth"; done > "$B/jobs/page.txt"
send "$A" "bpp-printer 6 7 root=$A/printed"
wait_log "$A" "vmkd-test: bpp pr started"
send "$B" "bpp-sender 00:11:22:00:00:0a root=$B/jobs"
wait_log "$B" "vmkd-test: bpp snd evt 1 chnl 1 connected"
send "$B" "bpp-status"
wait_log "$B" "vmkd-test: bpp snd evt 1 chnl 2 connected"
send "$B" "bpp-create-job name=demo-page"
wait_log "$B" "vmkd-test: bpp snd soap 8"
job=$(last "$B" "vmkd-test: bpp snd soap 8" | sed -E 's/.* job ([0-9]+) .*/\1/')
echo "B: CreateJob gave job $job"
send "$B" "bpp-send page.txt text/plain job=$job"
wait_log "$A" "vmkd-test: bpp pr received page.txt"
wait_log "$B" "vmkd-test: bpp snd evt 5 chnl 1"
send "$B" "bpp-event $job"
wait_log "$B" "vmkd-test: bpp snd soap 11"
echo "B: $(last "$B" "vmkd-test: bpp snd evt 5 chnl 1" | sed -E 's/.*vmkd-test: //')"
echo "B: GetEvent: $(last "$B" "vmkd-test: bpp snd soap 11" | sed -E 's/.*(job [0-9]+ job_state [0-9]+ printer_state [0-9]+).*/\1/')"
got=$(last "$A" "vmkd-test: bpp pr received page.txt")
echo "A: ${got#*vmkd-test: }"
[ "$(sha256sum "$B/jobs/page.txt" | cut -c1-64)" = "$(echo "$got" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" ]
echo "the received file's digest equals the sent file's"
send "$B" "bpp-sender-stop"
wait_log "$B" "vmkd-test: bpp snd evt 2 chnl 1"
stop_two_vmkd
trap - EXIT
cp "$A/vmkd.log" "$DEMO_OUT/vmkd-printing-a.log"
cp "$B/vmkd.log" "$DEMO_OUT/vmkd-printing-b.log"

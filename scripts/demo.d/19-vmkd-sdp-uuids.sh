# Two vmkd daemons on the emulator's shared air: A offers a serial port registered with its
# 16-bit UUID; B searches for it by the 16-, 32- and 128-bit forms of that UUID, keeps what
# it finds in the shortest form, and its database walk finds the record by that form only.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
send "$A" "sdp-add-spp 4 serial"
wait_log "$A" "vmkd-test: sdp record 0x"
n=0
for form in 0x1101 0x00001101 00001101-0000-1000-8000-00805f9b34fb; do
  n=$((n + 1))
  send "$B" "sdp-search 00:11:22:00:00:0a $form 1"
  for _ in $(seq 600); do [ "$(grep -c 'vmkd-test: sdp done' "$B/vmkd.log")" -ge "$n" ] && break; sleep 0.05; done
  echo "search by $form: $(last "$B" 'vmkd-test: sdp done'); stored as $(last "$B" 'vmkd-test: sdp class rec 0')"
done
for form in 0x1101 0x00001101 00001101-0000-1000-8000-00805f9b34fb; do
  before=$(grep -c 'vmkd-test: sdp find' "$B/vmkd.log" || true)
  send "$B" "sdp-find $form"
  for _ in $(seq 200); do [ "$(grep -c 'vmkd-test: sdp find' "$B/vmkd.log")" -gt "$before" ] && break; sleep 0.05; done
  echo "walk by $form: $(last "$B" 'vmkd-test: sdp find')"
done
stop_two_vmkd
trap - EXIT

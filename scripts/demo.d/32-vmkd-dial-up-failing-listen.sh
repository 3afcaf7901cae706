# A dial-up server whose port cannot be made (the test entry's "dun-fail listen 1" makes
# the next listen fail): A's framework (bt_framework_client) hears that server closed and the
# other two listen, and no enable event comes; disabled and enabled again, all three listen
# and the enable event follows.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
for r in "$A" "$B"; do
  mkdir -p "$r"
  PLATFORM_ROOT=$r "$SETPROP" service.qntr.bt.activation 1
done
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
two_vmkd_start
wait_log "$A" "DG-DUN \[BTA_DG_ENABLE_EVT\]"
send "$A" "dun-fail listen 1"
wait_log "$A" "vmkd-test: dun-fail -> 0"
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect d' 'register d DUN' 'dun-enable d' \
  'dg-wait d CLOSE_EVT app_id=5 kernel=0' 'dg-wait d LISTEN_EVT app_id=6' 'dg-wait d LISTEN_EVT app_id=7' \
  'dg-no d ENABLE_EVT 1000' 'dun-disable d' 'dg-wait d DISABLE_EVT' 'dun-enable d' \
  'dg-wait d LISTEN_EVT app_id=5' 'dg-wait d LISTEN_EVT app_id=6' 'dg-wait d LISTEN_EVT app_id=7' \
  'dg-wait d ENABLE_EVT' 2>&1 | grep -E "^d:   dg |ok|FAIL" | sed 's/^/  /'

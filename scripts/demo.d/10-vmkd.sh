# vmkd's process life: start, the status properties, a refused second start, the orderly stop.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/vmkd.log
export PLATFORM_TIME_SCALE=5
VMKD=$DEMO_BUILD/bt/main/vmkd
GETPROP=$DEMO_BUILD/platform/getprop
"$VMKD" onrestart >"$PLATFORM_ROOT/vmkd.out" 2>&1 &
pid=$!
for _ in $(seq 100); do grep -q "GKI_run" "$PLATFORM_LOG" 2>/dev/null && break; sleep 0.1; done
echo "vmkd running as pid $pid"
echo "service.qntr.bt.vmkd=$("$GETPROP" service.qntr.bt.vmkd) service.qntr.bt.vmkd_pid=$("$GETPROP" service.qntr.bt.vmkd_pid)"
echo "tasks created:"; grep -o "GKI creating JOINABLE task [0-9]" "$PLATFORM_LOG" | sed 's/^/  /'
set +e
"$VMKD" onrestart >/dev/null 2>&1
echo "second start exits with $? ($(grep -c 'VMKD active already' "$PLATFORM_LOG") refusal logged)"
set -e
kill -TERM "$pid"
wait "$pid"; rc=$?
echo "after SIGTERM: exit $rc, $(grep -o '### shutdown done ###' "$PLATFORM_LOG")"
echo "service.qntr.bt.vmkd=$("$GETPROP" service.qntr.bt.vmkd) service.qntr.bt.vmkd_pid=$("$GETPROP" service.qntr.bt.vmkd_pid) service.qntr.bt.srv_active=$("$GETPROP" service.qntr.bt.srv_active)"
cp "$PLATFORM_LOG" "$DEMO_OUT/vmkd-life.log"

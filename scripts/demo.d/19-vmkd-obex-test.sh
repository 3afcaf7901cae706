# openobex's obex_test -i, a Put receiver on TCP port 650 in a private network namespace,
# behind B's relay server channel 7: A's client connects without a target and puts 300 kB,
# which obex_test stores; the SHA-256 of what A sent and of obex_test's file are compared.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
two_vmkd_start
ot=$B/ot
mkdir -p "$ot"
setsid unshare -Urn sh -c "ip link set lo up; cd '$ot' && { (echo s; sleep 60) | timeout 60 stdbuf -oL obex_test -i & }
  for i in \$(seq 100); do ss -ltn | grep -q ':650 ' && break; sleep 0.1; done
  exec timeout 60 socat UNIX-LISTEN:'$ot/650.sock' TCP:127.0.0.1:650" >"$PLATFORM_ROOT/obex_test.out" 2>&1 &
ns=$!
setsid timeout 60 socat -d -d TCP-LISTEN:0,bind=127.0.0.1 UNIX-CONNECT:"$ot/650.sock" >"$PLATFORM_ROOT/socat.out" 2>&1 &
out=$!
cleanup() { kill -KILL -- "-$ns" "-$out" 2>/dev/null || true; stop_two_vmkd; }
trap cleanup EXIT
port=
for _ in $(seq 200); do
  port=$(sed -n 's/.*listening on AF=2 127.0.0.1:\([0-9]*\).*/\1/p' "$PLATFORM_ROOT/socat.out")
  [ -n "$port" ] && [ -S "$ot/650.sock" ] && break
  sleep 0.05
done
[ -n "$port" ] && [ -S "$ot/650.sock" ]
send "$B" "obx-relay-srv 7 $port"
wait_log "$B" "vmkd-test: obx relay server scn 7"
send "$A" "obx-connect 00:11:22:00:00:0b 7"
wait_log "$A" "vmkd-test: obx connect rsp"
echo "A: $(last "$A" "vmkd-test: obx connect rsp")"
send "$A" "obx-put pushed.bin 300000 9"
wait_log "$A" "vmkd-test: obx put done"
put=$(last "$A" "vmkd-test: obx put done")
echo "A $put"
for _ in $(seq 200); do grep -q "Wrote pushed.bin" "$PLATFORM_ROOT/obex_test.out" && break; sleep 0.05; done
echo "obex_test: $(grep -h "Wrote pushed.bin" "$PLATFORM_ROOT/obex_test.out")"
stored=$(sha256sum "$ot/pushed.bin" | cut -c1-64)
echo "stored sha256 $stored"
[ "$stored" = "$(echo "$put" | sed -E 's/.*sha256 ([0-9a-f]{64}).*/\1/')" ]
send "$A" "obx-disconnect"
wait_log "$A" "vmkd-test: obx rsp event 11"
cleanup
trap - EXIT

# Dial-up networking: A's framework (bt_framework_client) enables the three dial-up servers;
# B finds them by SDP and B's framework opens a Java RFCOMM socket to A's channel; socat puts
# that socket's data channel on a pty where chat dials (AT&F, ATD*99#), and the PPP endpoint
# runs on the same pty in a network namespace of its own. A runs the endpoint per dial-up port
# as its helper, in another namespace; B's end pings A's 172.16.0.1. Each daemon, its framework
# and B's socat run in a network namespace of their own.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
TWO_VMKD_NETNS=1
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
PPP=$DEMO_TOP/tools/ppp_endpoint/ppp_endpoint.py
for r in "$A" "$B"; do
  mkdir -p "$r"
  PLATFORM_ROOT=$r "$SETPROP" service.qntr.bt.activation 1
done
for r in "$A" "$B"; do PLATFORM_ROOT=$r "$SETPROP" service.qntr.bt.TRC_BTAPP 5; done
# A's helper: the port's data socket joined in the daemon's namespace, the endpoint in its own
mkdir -p "$A/system/bin"
cat >"$A/system/bin/qntr_bt_helper" <<PY
#!/usr/bin/env python3
import os, socket, sys
root = os.environ.get("PLATFORM_ROOT", "")
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect("\\0" + (root + ":" if root else "") + sys.argv[3])
fd = s.detach()
os.set_inheritable(fd, True)
os.dup2(os.open(root + "/helper.log", os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o644), 2)
local, peer = sys.argv[2].split(":")
os.execvp("unshare", ["unshare", "-Urn", sys.executable, "$PPP", "--fd", str(fd), "--local", local,
                      "--peer", peer, "--name", "A"])
PY
chmod 755 "$A/system/bin/qntr_bt_helper"
two_vmkd_start
wait_log "$A" "DG-DUN \[BTA_DG_ENABLE_EVT\]"
PLATFORM_ROOT=$A nsenter -t "$va" -n -- "$FWC" -t 60000 'connect d' 'register d DUN' 'dun-enable d' 'dg-wait d ENABLE_EVT' \
  'dg-wait d OPEN_EVT timeout=60000' 'dg-wait d CLOSE_EVT timeout=60000' >"$PLATFORM_ROOT/fwd.out" 2>&1 &
fw=$!
trap 'kill $fw 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 600); do grep -q "ENABLE_EVT" "$PLATFORM_ROOT/fwd.out" && break; sleep 0.05; done
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
send "$B" "sdp-search 00:11:22:00:00:0a 0x1103 1"
wait_log "$B" "vmkd-test: sdp done"
ch=$(last "$B" "vmkd-test: sdp rec 0" | sed -E 's/.*rfcomm ([0-9]+) .*/\1/')
echo "A: dial-up networking on RFCOMM $ch"
for _ in $(seq 600); do grep -qs "BTA_JV_ENABLE_EVT" "$B/vmkd.out" "$B/vmkd.log" && break; sleep 0.05; done
# B's framework: the socket to A's channel, held until the end of the demo
PLATFORM_ROOT=$B nsenter -t "$vb" -n -- "$FWC" -t 90000 'connect j' 'register j BTS' "bts-connect j $ch 00:11:22:00:00:0A 0 0 0 300" \
  'dg-wait j CON_RSP timeout=30000' 'dg-no j DISC_IND 60000' >"$PLATFORM_ROOT/fwj.out" 2>&1 &
fj=$!
trap 'kill $fj $fw 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 600); do grep -q "CON_RSP(0x117E)" "$PLATFORM_ROOT/fwj.out" && break; sleep 0.05; done
dport=$(grep -o "CON_RSP(0x117E) status=0 .*data_port=[0-9]*" "$PLATFORM_ROOT/fwj.out" | sed -E 's/.*data_port=//')
echo "B: Java socket to RFCOMM $ch, data port $dport"
# socat in B's namespace (the data channel's socket is there), chat here, the endpoint and ping in one of their own
nsenter -t "$vb" -n -- socat ABSTRACT-CONNECT:"$B\\:qntr.bt.vmkif.$dport" PTY,link="$B/pty",raw,echo=0 &
q=$!
trap 'kill $q $fj $fw 2>/dev/null || true; stop_two_vmkd' EXIT
for _ in $(seq 100); do [ -e "$B/pty" ] && break; sleep 0.1; done
chat -t 10 -s -v '' 'AT&F' OK 'ATD*99#' CONNECT <"$B/pty" >"$B/pty" 2>"$B/chat.log"
cat >"$B/ping.sh" <<SH
python3 $PPP --device $B/pty --name B 2>$B/endpoint.log & p=\$!
for _ in \$(seq 300); do grep -q 'ipcp up' $B/endpoint.log && break; sleep 0.1; done
ping -c 5 -i 0.2 -W 5 172.16.0.1; r=\$?
kill \$p; wait \$p; exit \$r
SH
unshare -Urn sh "$B/ping.sh" | sed 's/^/  /'
kill $q $fj 2>/dev/null || true
echo "chat:"
grep -E "^send|got it" "$B/chat.log" | sed 's/^/  /'
echo "the endpoints:"
grep -hE "ipcp up" "$A/helper.log" "$B/endpoint.log" | sed 's/^/  /'
wait $fw || true
echo "A's framework:"
grep -E "^d:   dg " "$PLATFORM_ROOT/fwd.out" | sed 's/^/  /'

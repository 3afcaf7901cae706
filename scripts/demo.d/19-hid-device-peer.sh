# The HID keyboard peer types "Hello, World" on its interrupt channel to a small host over
# loopback, answers SET_PROTOCOL boot, and tshark reads the recorded keys back.
set -euo pipefail
p=$DEMO_TOP/tools/hid_device_peer/hid_device_peer.py
w=$PLATFORM_ROOT/hid_device_peer
mkdir -p "$w"
python3 "$p" sdp | tr ' ' '\n' | grep '^0x0206=' | cut -c1-40 | sed 's/^/descriptor list attribute: /; s/$/.../'
python3 "$p" run --listen --type 'Hello, World' --type-delay 0.3 --linger 10 --capture "$w/hid.pcap" > "$w/peer.out" &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -s "$w/peer.out" ] && break; sleep 0.05; done
python3 - "$w/peer.out" <<'PY'
import socket, sys, time
words = open(sys.argv[1]).readline().split()
c = socket.create_connection(("127.0.0.1", int(words[2])), 10)
i = socket.create_connection(("127.0.0.1", int(words[4])), 10)
c.sendall(bytes([0x70]))  # SET_PROTOCOL boot
c.settimeout(10)
print("handshake %s" % c.recv(16).hex())
i.settimeout(10)
got = b""
while len(got) < 240:
    got += i.recv(4096)
print("%d interrupt bytes" % len(got))
c.close()
i.close()
PY
wait $pid || true
grep -E 'connected|typed|SET_PROTOCOL' "$w/peer.out"
tshark -r "$w/hid.pcap" -Y 'bthid.transaction_type == 0x0a' -T fields \
    -e usbhid.boot_report.keyboard.modifier.left_shift -e usbhid.boot_report.keyboard.keycode_1 2>/dev/null |
    awk '$2 != "0x00" {printf "%s%s", ($1 == 1 ? "shift+" : ""), $2 " "} END {print ""}'

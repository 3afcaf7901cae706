# The framework's audio steps and the audio HAL stand-in, against a small stand-in for the
# daemon: the client opens a stream and gets signal 62 with the PCM socket's path; the HAL
# then writes eight seconds of a 1 kHz tone there at four times the real pace, with a stall
# and a reconnect in the middle; the stand-in reports what each connection carried.
set -euo pipefail
hal=$DEMO_TOP/tools/audio_hal_sim/audio_hal_sim.py
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
R=$PLATFORM_ROOT
mkdir -p "$R/data"
python3 - "$R" > "$R/daemon.out" <<'PY' &
import socket, struct, sys
root = sys.argv[1]
fw = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
fw.bind("\0" + root + ":qntr.bt.vmkif.9000"); fw.listen(1)
pcm = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
pcm.bind(root + "/data/inc_data_path"); pcm.listen(3)
print("listening", flush=True)
c, _ = fw.accept(); buf = b""
while True:  # frames {id, len, sub, payload}; tunnel calls {id, len, body} inside 0x1102
    while len(buf) < 4 or len(buf) < 4 + struct.unpack_from("<H", buf, 2)[0]:
        buf += c.recv(4096)
    fid, ln, sub = struct.unpack_from("<HHH", buf); p = buf[6:4 + ln]; buf = buf[4 + ln:]
    if fid == 0x1001:
        c.sendall(struct.pack("<HHH", 0x1002, 4, 1) + b"\0\0")
    elif fid == 0x1102 and struct.unpack_from("<H", p)[0] == 24:
        sig = p[4:10] + bytes([2, 0]) + b"/data/inc_data_path".ljust(32, b"\0")
        t = struct.pack("<HH", 62, len(sig)) + sig
        c.sendall(struct.pack("<HHH", 0x1103, len(t) + 2, 1) + t)
        break
pcm.settimeout(20)
for n in (1, 2):
    s, _ = pcm.accept(); d = b""
    while True:
        b = s.recv(65536)
        if not b: break
        d += b
    left = struct.unpack("<%dh" % (len(d) // 2), d)[0::2]
    cross = sum(1 for a, b in zip(left, left[1:]) if a < 0 <= b)
    print("connection %d: %d bytes, %d frames, %.0f Hz by its zero crossings, peak %d" % (
        n, len(d), len(left), cross * 44100 / len(left), max(left)), flush=True)
PY
dpid=$!
for _ in $(seq 100); do grep -q listening "$R/daemon.out" 2>/dev/null && break; sleep 0.05; done
"$FWC" 'connect a' 'register a DTUN' 'av-open a 00:11:22:00:00:0B' \
    'av-wait a event=open status=0 path=/data/inc_data_path' | grep -E "call|sig" | sed 's/^/  /'
ctl() { python3 -c 'import socket, sys; s = socket.socket(socket.AF_UNIX); s.connect(sys.argv[1]); s.sendall(sys.argv[2].encode() + b"\n")' "$R/hal.ctl" "$1"; }
until_in() { for _ in $(seq 200); do grep -q "$2" "$1" 2>/dev/null && return; sleep 0.05; done; echo "no \"$2\" in $1"; exit 1; }
PLATFORM_TIME_SCALE=4 python3 "$hal" --seconds 8 --no-stdin --control /hal.ctl --log "$R/hal.log" >"$R/hal.out" &
hpid=$!
until_in "$R/hal.out" "connected 1"
until_in "$R/hal.log" "wrote frames 4096-"
ctl 'stall 100'
until_in "$R/hal.log" " resume"
ctl reconnect
wait $hpid
sed 's/^/  hal: /' "$R/hal.out"
wait $dpid
sed 's/^/  daemon side: /' "$R/daemon.out" | grep -v listening
grep -E "connected|stall|resume|closed|end of audio" "$R/hal.log" | sed 's/^/  log: /'
echo "  $(grep -c ' wrote frames' "$R/hal.log") writes logged"

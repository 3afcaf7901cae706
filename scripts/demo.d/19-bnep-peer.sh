# The scripted BNEP peer against the small stand-in of its tests on a SOCK_SEQPACKET pair:
# setup to a NAP, 24 bytes of filters refused, a frame with an extension header echoed back,
# and a far-end filter set left unanswered until its four tries are spent.
set -euo pipefail
d=$DEMO_TOP/tools/bnep_peer
python3 - "$d" <<'PY'
import os, socket, subprocess, sys, time
sys.path.insert(0, sys.argv[1])
from bnep_peer_test import StandIn
a, b = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
s = StandIn(a, tries=4, gap=0.2)
p = subprocess.Popen([sys.executable, os.path.join(sys.argv[1], "bnep_peer.py"),
                      "--fd", str(b.fileno()), "--filter-answer", "off",
                      "setup 0x1116 0x1115", "filter-net count=6 code=3",
                      "filter-multi 00:00:00:00:00:00-00:00:00:00:00:00",
                      "compressed 0x0800 size=20 ext=0x05:0102",
                      "expect COMPRESSED_ETHERNET_SOURCE_ONLY",
                      "repeats FILTER_NET_TYPE_SET 4 gap=150-400 timeout=5000"],
                     pass_fds=[b.fileno()])
b.close()
while not s.got:
    time.sleep(0.01)
s.send_own_filter()
sys.exit(p.wait(timeout=30))
PY

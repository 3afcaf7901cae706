# The package builder's own inflater: a deflate stream cut in the middle, its state written as
# an inflate checkpoint, and a fresh inflater restored from it finishing the stream as zlib does.
set -euo pipefail
PYTHONPATH=$DEMO_TOP/tools/fota_pkgbuild python3 - <<'PY'
import random, zlib
from inflater import Inflater, MODE_NAMES, parse_checkpoint
data = b" ".join(random.Random(4).choice([b"boot", b"system", b"modem", b"recovery"]) for _ in range(3000))
z = zlib.compress(data, 6)
cut = len(z) // 2
first = Inflater(wrap=1)
first.feed(z[:cut])
ck = first.checkpoint()
f = parse_checkpoint(ck)
print("cut at %d of %d bytes: mode %s, %d bits held, checkpoint %d bytes (%d header bytes kept)"
      % (cut, len(z), MODE_NAMES[f["mode"]], f["bits"], len(ck), f["m"] - 8))
fresh = Inflater.restore(ck, first.output())
fresh.feed(z[cut:])
assert first.output() + fresh.output() == zlib.decompress(z)
print("restored inflater finished the stream: %d bytes, identical to zlib's" % len(data))
PY

# The update tools on their own: an in-place image delta from the package builder, checked by
# its reference applier, and the flash stand-in stopping a writer at its k-th write.
set -euo pipefail
b=$DEMO_TOP/tools/fota_pkgbuild/fota_pkgbuild.py
work=$PLATFORM_ROOT/pkgbuild
mkdir -p "$work"
python3 - "$work" <<'PY'
import os, random, sys
old = random.Random(1).randbytes(3 * 0x40000)
new = old[:7000] + b"inserted by the demo " * 50 + old[7000:]
for n, d in (("old", old), ("new", new)):
    open(os.path.join(sys.argv[1], n), "wb").write(d)
PY
python3 "$b" image "$work/old" "$work/new" -o "$work/delta" --manifest "$work/delta.json"
python3 - "$work/delta.json" <<'PY'
import json, sys
i = json.load(open(sys.argv[1]))["image"]
print("write order", i["write_order"], "buffers", [x["kind"] for x in i["buffers"]], "moves", len(i["moves"]),
      "literal bytes", i["literal_bytes"])
PY
python3 "$b" apply "$work/delta" "$work/old" -o "$work/out"
cmp "$work/out" "$work/new" && echo "reference applier: target rebuilt out of place"
python3 - "$work" <<'PY'
import os, sys
d = sys.argv[1]
old = open(os.path.join(d, "old"), "rb").read()
open(os.path.join(d, "part"), "wb").write(old + b"\xff" * 0x40000)
PY
python3 "$b" apply --in-place --power-cuts "$work/delta" "$work/part" -o "$work/part.after"
head -c "$(stat -c %s "$work/new")" "$work/part.after" | cmp - "$work/new" && echo "reference applier: target rebuilt in place, also after a power cut at every block write"
echo "suite: $(python3 "$b" list | wc -l) cases"

s=$DEMO_BUILD/tools/flash_sim
"$s/flash_sim_make" qfl /dev/block/qfl5 --units 4 --fill 0
"$s/flash_sim_make" describe /dev/block/qfl5
dev=$PLATFORM_ROOT/dev/block/qfl5
set +e
FLASH_SIM_CUT_AFTER=2 FLASH_SIM_CUT_TORN=1 FLASH_SIM_WRITE_LOG=$PLATFORM_ROOT/writes.log \
  "$s/flash_sim_script" qfl "$dev" 0 262144 0xA1 qfl "$dev" 262144 262144 0xA2 qfl "$dev" 524288 262144 0xA3
echo "writer exit status: $? (86: power cut)"
set -e
echo "writes before the cut:"; cat "$PLATFORM_ROOT/writes.log"
python3 - "$dev" <<'PY'
import sys
d = open(sys.argv[1], "rb").read()
for u in range(4):
    unit = d[u * 0x40000:(u + 1) * 0x40000]
    print("unit %d: first byte %02x, last byte %02x, erased bytes %d" % (u, unit[0], unit[-1], unit.count(0xFF)))
PY

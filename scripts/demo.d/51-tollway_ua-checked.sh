# The update agent checks what it writes: a delta whose target signature was damaged and
# then resealed (its package CRCs right again) is refused in the verify pass with the
# partition untouched; the undamaged delta then updates the partition to the target.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/platform.log PLATFORM_TIME_SCALE=1000
mk=$DEMO_BUILD/tools/flash_sim/flash_sim_make
suite=$DEMO_BUILD/tools/fota_pkgbuild/suite
builder=$DEMO_TOP/tools/fota_pkgbuild/fota_pkgbuild.py
c=img_small_edits
python3 - "$suite/$c.old" "$suite/$c.expect" "$PLATFORM_ROOT/modem.img" <<'PY'
import sys
old, size = open(sys.argv[1], "rb").read(), len(open(sys.argv[2], "rb").read())
open(sys.argv[3], "wb").write(old + b"\xff" * max(0, size - len(old)))
PY
head -c $((2*262144)) /dev/urandom > "$PLATFORM_ROOT/kernel.img"
"$mk" qfl /dev/block/qfl5 --image "$PLATFORM_ROOT/modem.img" >/dev/null
"$mk" qfl /dev/block/qfl7 --image "$PLATFORM_ROOT/kernel.img" >/dev/null
for p in 8:4 2:1 3:1; do "$mk" qfl /dev/block/qfl${p%%:*} --units ${p##*:} >/dev/null; done
"$mk" fb /dev/graphics/fb0 --xres 480 --yres 800 --bpp 32 >/dev/null
"$mk" tty /dev/tty0 >/dev/null
mkdir -p "$PLATFORM_ROOT"/{mnt/.wvs,data/fota,sbin,system/bin,cache}
cp "$DEMO_BUILD/fota/agent/tollway_ua" "$PLATFORM_ROOT/system/bin/tollway_ua"
# The target signature is the word at byte 100 of the image delta.
python3 - "$suite/$c.bin" "$suite/$c.txt" "$PLATFORM_ROOT/damaged.bin" <<'PY'
import struct, sys
b = bytearray(open(sys.argv[1], "rb").read())
d = next(int(l.split()[1], 0) for l in open(sys.argv[2]) if l.startswith("deltas.0.offset "))
struct.pack_into("<I", b, d + 100, 0x12345678)
open(sys.argv[3], "wb").write(b)
PY
python3 "$builder" reseal "$PLATFORM_ROOT/damaged.bin" -o "$PLATFORM_ROOT/data/fota/delta.modem" >/dev/null
run_agent() {
  printf FOTA_BOOT > "$PLATFORM_ROOT/mnt/.wvs/fota_reboot"
  "$PLATFORM_ROOT/system/bin/tollway_ua" > "$PLATFORM_ROOT/agent.out" 2>&1
  python3 -c 'import struct,sys; b=open(sys.argv[1],"rb").read(); print("  status record:", b[:4].decode(errors="replace"), struct.unpack_from("<I", b, 4)[0])' \
    "$PLATFORM_ROOT/data/fota/fota.status"
}
echo "1. the damaged, resealed delta ($c, target signature changed):"
run_agent
cmp -s "$PLATFORM_ROOT/modem.img" "$PLATFORM_ROOT/dev/block/qfl5" && echo "  modem partition untouched"
[ -f "$PLATFORM_ROOT/data/fota/delta.modem" ] && echo "  delta kept for diagnosis"
echo "2. the builder's own delta:"
cp "$suite/$c.bin" "$PLATFORM_ROOT/data/fota/delta.modem"
run_agent
cmp -s "$suite/$c.expect" "$PLATFORM_ROOT/dev/block/qfl5" && echo "  modem partition equals the target image"

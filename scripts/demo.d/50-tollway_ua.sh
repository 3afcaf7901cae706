# The update agent on simulated flash: two raw partitions updated from their deltas, the
# status record, the boot-mode word and the recorded restart; the progress screen as PNGs.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/platform.log PLATFORM_TIME_SCALE=1000
mk=$DEMO_BUILD/tools/flash_sim/flash_sim_make
suite=$DEMO_BUILD/tools/fota_pkgbuild/suite
head -c $((4*262144)) /dev/urandom > "$PLATFORM_ROOT/modem.img"
head -c $((2*262144)) /dev/urandom > "$PLATFORM_ROOT/kernel.img"
"$mk" qfl /dev/block/qfl5 --image "$PLATFORM_ROOT/modem.img" >/dev/null
"$mk" qfl /dev/block/qfl7 --image "$PLATFORM_ROOT/kernel.img" >/dev/null
"$mk" qfl /dev/block/qfl8 --units 4 >/dev/null
"$mk" fb /dev/graphics/fb0 --xres 480 --yres 800 --bpp 32 --frames >/dev/null
"$mk" tty /dev/tty0 >/dev/null
mkdir -p "$PLATFORM_ROOT"/{mnt/.wvs,data/fota,sbin,system/bin,cache}
printf FOTA_BOOT > "$PLATFORM_ROOT/mnt/.wvs/fota_reboot"
cp "$suite/delta_ok_empty.bin" "$PLATFORM_ROOT/data/fota/delta.modem"
cp "$suite/delta_ok_empty.bin" "$PLATFORM_ROOT/data/fota/delta.kernel"
cp "$DEMO_BUILD/fota/agent/tollway_ua" "$PLATFORM_ROOT/system/bin/tollway_ua"
python3 - "$PLATFORM_ROOT/sbin/fota_logo.png" <<'PY'
import struct, sys, zlib
w, h = 440, 240
rows = b"".join(b"\0" + bytes(v for x in range(w) for v in (30 + x * 200 // w, 60 + y * 150 // h, 160)) for y in range(h))
def chunk(t, d): return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d))
open(sys.argv[1], "wb").write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0))
                             + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))
PY
echo "partitions: modem 1 MiB (qfl5), kernel 512 KiB (qfl7), kernel backup with the recovery mark (qfl8)"
"$PLATFORM_ROOT/system/bin/tollway_ua" > "$PLATFORM_ROOT/agent.out" 2>&1
grep -E "^Tollway Update Agent|^\[FOTA\] (Start|SelftUpdate)" "$PLATFORM_ROOT/agent.out" || true
echo "kernel log, update steps:"
grep -E "backup_block_file\)  done|return value from QW_jNX_Update|success!|fail!" "$PLATFORM_ROOT/platform.log" | sed 's/^.*tollway_ua: /  /'
printf 'status record: '; head -c 4 "$PLATFORM_ROOT/data/fota/fota.status"; echo
printf 'boot-mode word: '; cat "$PLATFORM_ROOT/mnt/.wvs/fota_reboot"; echo
printf 'restart: '; cat "$PLATFORM_ROOT/data/.platform/reboot"
cmp -s "$PLATFORM_ROOT/modem.img" "$PLATFORM_ROOT/dev/block/qfl5" && echo "modem partition intact (the demo delta changes nothing)"
mkdir -p "$DEMO_OUT/tollway_ua"
"$DEMO_BUILD/tools/flash_sim/flash_sim_fb2png" --frames /dev/graphics/fb0 "$DEMO_OUT/tollway_ua" >/dev/null
echo "progress screen: $(ls "$DEMO_OUT/tollway_ua" | wc -l) frames in $DEMO_OUT/tollway_ua"

# The update agent applies the package builder's newer delta kinds on simulated flash: a
# ranged code-aware delta between two ARM/Thumb builds (linked at other addresses), a
# streamed delta whose nested entry is a compressed (cramfs) image delta, the same over its own
# source with byte-run buffers in RAM, and a cramfs delta planned in place by the builder over
# the uncompressed views (byte-run buffers, the sectors' view sizes), and an IFS-mode streamed
# delta whose plain nested entries place their buffered pieces themselves. Each ends with the status
# record "DONE" and the modem partition equal to the target image.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/platform.log PLATFORM_TIME_SCALE=1000
mk=$DEMO_BUILD/tools/flash_sim/flash_sim_make
suite=$DEMO_BUILD/tools/fota_pkgbuild/suite
builder=$DEMO_TOP/tools/fota_pkgbuild/fota_pkgbuild.py
fail() { echo "FAILED: $*"; exit 1; }
# A case missing from the build's suite (a tree built before the case existed) is made here.
cases=$PLATFORM_ROOT/cases
mkdir -p "$cases"
for c in coded_ranged stream_nested_cramfs stream_nested_cramfs_runs cramd_runs_few_mib stream_nested_ifs_apart; do
  if [ -f "$suite/$c.bin" ]; then
    cp "$suite/$c".{bin,old,new,expect,txt} "$cases/"
  else
    python3 "$builder" suite "$cases" --only "$c" >/dev/null
  fi
  [ -f "$cases/$c.bin" ] || fail "the builder made no $c"
done
show() { grep -E "^($2) " "$cases/$1.txt" | sed 's/^/  /'; }

apply_case() {  # case name
  local c=$1 r=$PLATFORM_ROOT/$1
  python3 - "$cases/$c.old" "$cases/$c.expect" "$r.modem.img" <<'PY'
import sys
old, size = open(sys.argv[1], "rb").read(), len(open(sys.argv[2], "rb").read())
open(sys.argv[3], "wb").write(old + b"\xff" * max(0, size - len(old)))
PY
  rm -rf "$PLATFORM_ROOT/dev" "$PLATFORM_ROOT/data" "$PLATFORM_ROOT/mnt" "$PLATFORM_LOG"
  head -c $((2*262144)) /dev/urandom > "$r.kernel.img"
  "$mk" qfl /dev/block/qfl5 --image "$r.modem.img" >/dev/null
  "$mk" qfl /dev/block/qfl7 --image "$r.kernel.img" >/dev/null
  for p in 8:4 2:1 3:1; do "$mk" qfl /dev/block/qfl${p%%:*} --units ${p##*:} >/dev/null; done
  "$mk" fb /dev/graphics/fb0 --xres 480 --yres 800 --bpp 32 >/dev/null
  "$mk" tty /dev/tty0 >/dev/null
  mkdir -p "$PLATFORM_ROOT"/{mnt/.wvs,data/fota,sbin,system/bin,cache}
  cp "$DEMO_BUILD/fota/agent/tollway_ua" "$PLATFORM_ROOT/system/bin/tollway_ua"
  cp "$cases/$c.bin" "$PLATFORM_ROOT/data/fota/delta.modem"
  printf FOTA_BOOT > "$PLATFORM_ROOT/mnt/.wvs/fota_reboot"
  set +e
  timeout 60 "$PLATFORM_ROOT/system/bin/tollway_ua" > "$r.agent.out" 2>&1
  local code=$?
  set -e
  echo "  agent exit status $code; kernel log, update steps:"
  grep -E "return value from QW_jNX_Update|success!|fail!" "$PLATFORM_LOG" | sed 's/^.*tollway_ua: /    /' || true
  local st
  st=$(head -c 4 "$PLATFORM_ROOT/data/fota/fota.status" 2>/dev/null || true)
  echo "  status record: $st"
  [ "$st" = DONE ] || fail "$c: status record '$st', not DONE"
  cmp -s "$cases/$c.expect" "$PLATFORM_ROOT/dev/block/qfl5" || fail "$c: modem partition differs from the target"
  echo "  modem partition equals the target image ($(stat -c %s "$cases/$c.expect") bytes)"
  cmp -s "$cases/$c.old" <(head -c "$(stat -c %s "$cases/$c.old")" "$PLATFORM_ROOT/dev/block/qfl5") &&
    fail "$c: partition still holds the source"
  return 0
}

echo "1. ranged code-aware delta (coded_ranged, $(stat -c %s "$cases/coded_ranged.bin") bytes):"
show coded_ranged "deltas.0.header.flags2|code.ranged|code.old_base|code.new_base|code.selector2_ones|code.moves.count|code.extra_pairs.count"
apply_case coded_ranged
echo "2. streamed delta with a compressed nested entry (stream_nested_cramfs, $(stat -c %s "$cases/stream_nested_cramfs.bin") bytes):"
show stream_nested_cramfs "streamed.entries.count|streamed.nested.0.kind|streamed.nested.0.length|streamed.nested.0.compression_type|streamed.nested.0.target_blocks|streamed.nested.0.moves"
apply_case stream_nested_cramfs
echo "3. streamed delta, compressed nested entry over its own source (stream_nested_cramfs_runs, $(stat -c %s "$cases/stream_nested_cramfs_runs.bin") bytes):"
show stream_nested_cramfs_runs "streamed.nested.0.length|streamed.nested.0.compression_type|streamed.nested.0.numBuffers|streamed.nested.0.target_sectors|streamed.nested.0.cross_buffered_bytes"
apply_case stream_nested_cramfs_runs
echo "4. cramfs delta planned in place with byte runs (cramd_runs_few_mib, $(stat -c %s "$cases/cramd_runs_few_mib.bin") bytes):"
show cramd_runs_few_mib "compressed.sector_size|compressed.target_sectors|compressed.numBuffers|compressed.cross_buffered_bytes|compressed.target_blocks"
apply_case cramd_runs_few_mib
head -c "$(stat -c %s "$cases/cramd_runs_few_mib.new")" "$PLATFORM_ROOT/dev/block/qfl5" > "$PLATFORM_ROOT/cramfs.img"
fsck.cramfs "$PLATFORM_ROOT/cramfs.img" >/dev/null 2>&1 || fail "cramd_runs_few_mib: fsck.cramfs refuses the image"
echo "  fsck.cramfs accepts the image"
echo "5. IFS-mode streamed delta with plain nested entries (stream_nested_ifs_apart, $(stat -c %s "$cases/stream_nested_ifs_apart.bin") bytes):"
show stream_nested_ifs_apart "streamed.header.flags|streamed.entries.count|streamed.nested.0.ifs|streamed.nested.0.numBuffers|streamed.nested.0.ifs_buffered_bytes"
apply_case stream_nested_ifs_apart

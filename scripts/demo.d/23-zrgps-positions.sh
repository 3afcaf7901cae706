# zrgps's position reports: against the GPS chip simulator, a position given as aid and a
# periodic request of 1000 ms written into the control FIFO; the NMEA FIFO carries one
# report a second (checksums checked), the request's state trace shows its road, and a
# stop and a quit end the daemon with exit code 0. This chip has no sky, so the reports
# carry no fix: the navigation filter fixes only from measurements (see 42-zrgps-filter).
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/zrgps_fifo.bash"
zrgps_start
send "irm set_aid pos Lat 37.5 Lon -122.25 Alt 30 HorAcc 20 VerAcc 30" "IRM: ZrctIrmSetAid_pos"
send "irm req_pos nmea1 period 1000" "IRM:per"
reports() { grep -a -c -E '^\$GPGGA,' "$R/nmea.txt" 2>/dev/null || true; }
five_reports() { [ "$(reports)" -ge 5 ] 2>/dev/null; }
wait_for 40 five_reports || fail "fewer than 5 position reports: $(reports)"
zrgps_quit
echo "NMEA FIFO, the first position reports:"
python3 - "$R/nmea.txt" <<'PY' || fail "NMEA check"
import sys
lines = [l.strip() for l in open(sys.argv[1], "rb").read().decode("ascii", "replace").splitlines() if l.strip()]
bad, gga = 0, []
for l in lines:
    star = l.find("*")
    ok = l.startswith("$") and star > 0 and len(l) >= star + 3
    x = 0
    for c in l[1:star] if ok else "":
        x ^= ord(c)
    ok = ok and int(l[star + 1:star + 3], 16) == x
    bad += not ok
    f = l.split(",")
    if ok and l.startswith("$GPGGA,") and len(f) > 9:
        gga.append(l)
for l in gga[:4]:
    print("  " + l)
fixed = sum(1 for l in gga if l.split(",")[6] not in ("", "0"))
print(f"  {len(lines)} sentences, {len(gga)} GGA reports ({fixed} with a fix), {bad} with a bad checksum")
sys.exit(0 if gga and not bad else 1)
PY
echo "the request's state trace:"
grep -E -- "->smRqRtr::[a-z0-9]+\((Q_ENTRY_SIG|US2PE_START_REQUEST|US2PE_STOP_REQUEST|ME2PE_ME_IS_ON|ME2PE_ME_IS_OFF)|ZrReqSm: add (pend|actv) req|ZrPeReqBag: terminate request|RequestDone|AsicToStandby\(\)|Navrix exit code" \
  "$R/zrgps.out" | sed -E 's/^[0-9:.]+ ([$&][^ ]+ )?//; s/^[[:space:]]*/  /' | cut -c1-100
echo "exit status after the quit: $CODE"
[ "$CODE" -eq 0 ] && grep -q "Navrix exit code 0: ok" "$R/zrgps.out" || fail "zrgps did not end cleanly"

# Sourced by demo steps: zrgps against the GPS chip simulator (TCP), driven through its
# control FIFO, its NMEA FIFO read into $R/nmea.txt. zrgps_start SIM-OPTIONS... starts both;
# zrgps_quit ends the daemon and sets $CODE; zrgps_cleanup (also run on exit) ends the rest.
ZRGPS="$DEMO_BUILD/gps/zrgpsapp/unix/zrgps"
SIM="$DEMO_BUILD/tools/gps_chip_sim/gps_chip_sim"
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
export PLATFORM_TIME_SCALE=${PLATFORM_TIME_SCALE:-10}
SIMPID= Z= READER= CODE=
zrgps_cleanup() {
  for p in $Z $READER $SIMPID; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap zrgps_cleanup EXIT
fail() { echo "FAILED: $*"; exit 1; }
# wait_for SECONDS COMMAND...: polls until the command succeeds or the time is up.
wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do [ $SECONDS -lt $end ] || return 1; sleep 0.05; done
}
count() { grep -c -F -- "$1" "$R/zrgps.out" 2>/dev/null || true; }
more_than() { [ "$(count "$1")" -gt "$2" ] 2>/dev/null; }
# send LINE ANSWER: one control line, then the daemon's answer to it.
send() {
  local before; before=$(count "$2")
  timeout 10 bash -c 'printf "%s\n" "$1" > "$2"' _ "$1" "$R/data/gps/zrgpsctrl" || fail "control FIFO: $1"
  wait_for 20 more_than "$2" "$before" || fail "no answer to: $1"
  echo "  > $1"
  grep -F -- "$2" "$R/zrgps.out" | tail -1 | sed -E 's/^[0-9:.]+[[:space:]]+//; s/^/    /'
}
zrgps_start() {
  mkdir -p "$R"/{tmp,data/gps,var/run}
  mkfifo "$R/var/run/gpspipe"
  # The reader holds the NMEA FIFO before the daemon writes, so that no sentence is lost.
  python3 - "$R/var/run/gpspipe" "$R/nmea.txt" <<'PY' &
import os, select, sys
fd = os.open(sys.argv[1], os.O_RDONLY | os.O_NONBLOCK)
with open(sys.argv[2], "wb", buffering=0) as out:
    while True:
        select.select([fd], [], [], 1)
        try:
            d = os.read(fd, 4096)
        except BlockingIOError:
            continue
        if d:
            out.write(d)
PY
  READER=$!
  "$SIM" --tcp-listen 127.0.0.1:0 --personality t3vb --record "$R/chip.rec" \
    --ready-file "$R/chip.ready" "$@" >/dev/null &
  SIMPID=$!
  wait_for 10 test -f "$R/chip.ready" || fail "chip simulator not ready"
  cat > "$R/zrconfig.xml" <<XML
<?xml version="1.0"?>
<zrgps>
  <hal acPortName="tcp:127.0.0.1:$(awk '/tcp-listen/{print $3}' "$R/chip.ready")" lBaudRate="230400" cLogEnableInitState="true" bPrintToConsole="1"/>
  <zrl RfType="ZR_RF_T3VB_QNTR" FrqPlan="FRQ_PLAN_26MHZ_2PPM" LogPriMask="LOG_DEBUG" LogFacMask="${ZRGPS_LOG_FACILITIES:-LOG_ZRLAPI|LOG_ASIC_IO|LOG_DEV_NAV}"/>
</zrgps>
XML
  "$ZRGPS" -c "$R/zrconfig.xml" > "$R/zrgps.out" 2>&1 &
  Z=$!
  wait_for 20 test -p "$R/data/gps/zrgpsctrl" || fail "no control FIFO"
  echo "control FIFO /data/gps/zrgpsctrl, NMEA FIFO /var/run/gpspipe (clock ${PLATFORM_TIME_SCALE}x)"
}
# The request's stop, the machine idle again, then the quit and the daemon's exit status.
zrgps_quit() {
  send "irm stop nmea1" "IRM: ZRCT_IRM_CMD_STOP"
  wait_for 30 more_than '->smRqRtr::idle(Q_ENTRY_SIG' 1 || fail "request machine not idle after the stop"
  send "irm quit" "IRM: ZRCT_IRM_CMD_QUIT"
  set +e
  timeout 30 tail --pid="$Z" -f /dev/null || kill "$Z"
  wait "$Z"; CODE=$?
  set -e
  Z=
}

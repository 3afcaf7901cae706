# zrgps brings up two chip types of the GPS chip simulator, one over TCP and one over the
# pty the serial chip link would use: the bring-up stages in order, the chip's satellite
# ranges and channels, then one epoch per heartbeat until the request's time-out ends the
# job. The simulator's record shows the same bring-up from the chip's side.
set -euo pipefail
ZRGPS="$DEMO_BUILD/gps/zrgpsapp/unix/zrgps"
SIM="$DEMO_BUILD/tools/gps_chip_sim/gps_chip_sim"
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
export PLATFORM_TIME_SCALE=5

run() {  # personality, RF type, "tcp" or "pty"
  local name=$1 rf=$2 link=$3 port
  rm -f "$R/$name.ready"
  if [ "$link" = tcp ]; then
    "$SIM" --tcp-listen 127.0.0.1:0 --personality "$name" --record "$R/$name.rec" \
      --ready-file "$R/$name.ready" >/dev/null &
  else
    "$SIM" --pty "$R/dev/ttyGPS" --personality "$name" --record "$R/$name.rec" \
      --ready-file "$R/$name.ready" >/dev/null &
  fi
  local sim=$!
  for _ in $(seq 100); do [ -f "$R/$name.ready" ] && break; sleep 0.05; done
  if [ "$link" = tcp ]; then
    port="tcp:127.0.0.1:$(awk '/tcp-listen/{print $3}' "$R/$name.ready")"
  else
    port=/dev/ttyGPS
  fi
  cat > "$R/$name.xml" <<XML
<?xml version="1.0"?>
<zrgps>
  <hal acPortName="$port" lBaudRate="230400" cLogEnableInitState="true" bPrintToConsole="1"/>
  <zrl RfType="$rf" FrqPlan="FRQ_PLAN_26MHZ_2PPM" LogPriMask="LOG_DEBUG" LogFacMask="LOG_ZRLAPI|LOG_ASIC_IO"/>
  <job id="demo"><task id="fix"><req_pos_single timeout="6"/></task></job>
</zrgps>
XML
  echo "--- $name ($rf) over $link"
  set +e
  "$ZRGPS" -c "$R/$name.xml" demo > "$DEMO_OUT/zrgps-$name.txt" 2>&1
  local code=$?
  set -e
  kill $sim 2>/dev/null || true
  wait $sim 2>/dev/null || true
  grep -E "SetRfType|INIT_STAGE [A-Z]:|SetSvIdRanges|SetChanCounts|SetAsicTimeRef|Zrl Ran|Serial (Tx|Rx)|Navrix" \
    "$DEMO_OUT/zrgps-$name.txt" | sed -E 's/^[0-9:.]+ [^ ]+ /  /' | cut -c1-110
  echo "  epochs: $(grep -c 'ZrPosEng::SetEpochTime' "$DEMO_OUT/zrgps-$name.txt"), first two:"
  grep 'ZrPosEng::SetEpochTime' "$DEMO_OUT/zrgps-$name.txt" | head -2 | sed -E 's/^[0-9:.]+ [^ ]+ /    /'
  echo "  exit status $code; the chip's record:"
  grep -E " chip (personality|start-frame|cksum|heartbeat-cmd)" "$R/$name.rec" | head -6 | cut -d' ' -f2- | sed 's/^/    /'
  echo "    chip channel lines: $(grep -c ' chip channel ' "$R/$name.rec"), heartbeats: $(grep -c ' chip hb ms=' "$R/$name.rec")"
}

run t3vb ZR_RF_T3VB_QNTR tcp
run qovs7 ZR_RF_QOVS7 pty

# The platform stand-in's own check-up: settings, rooted paths, a property, the clock, a log line.
set -euo pipefail
export PLATFORM_LOG=$PLATFORM_ROOT/platform.log
"$DEMO_BUILD/platform/platform_checkup"
"$DEMO_BUILD/platform/getprop" persist.demo.checkup
echo "log:"; cat "$PLATFORM_LOG"

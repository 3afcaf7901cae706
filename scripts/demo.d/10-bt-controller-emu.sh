# The controller emulator on its own: a host script talks HCI to it over the pty the
# daemon would open, a fault is switched on at run time, and btmon decodes the capture.
set -euo pipefail
emu=$DEMO_BUILD/tools/bt_controller_emu/bt_controller_emu
R=$PLATFORM_ROOT
export PLATFORM_LOG=$R/platform.log
"$emu" --ctl "$R/emu.ctl" --record "$R/emu.record" --ready-file "$R/emu.ready" --rfkill "$R" \
    --name CHIPX --pty "$R/dev/ttyHS0" --btsnoop "$DEMO_OUT/bt-controller-emu.snoop" >/dev/null &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT
for _ in $(seq 100); do [ -f "$R/emu.ready" ] && break; sleep 0.05; done
cat "$R/emu.ready"
python3 - "$R/dev/ttyHS0" "$emu" "$R/emu.ctl" <<'PY'
import os, subprocess, sys, termios, time, tty
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)
tty.setraw(fd)
a = termios.tcgetattr(fd); a[4] = a[5] = termios.B115200; termios.tcsetattr(fd, termios.TCSANOW, a)
def ask(name, hexcmd):
    os.write(fd, bytes.fromhex(hexcmd)); time.sleep(0.1)
    try: got = os.read(fd, 600).hex()
    except BlockingIOError: got = ""
    print(f"{name:28s} -> {got[:60] or '(no answer)'}")
ask("Reset", "01030c00")
ask("Read Local Name", "01140c00")
ask("Write RAM", "014cfc08005d0800aabbccdd")
ask("Launch RAM", "014efc04ffffffff")
ask("Read Local Name (patched)", "01140c00")
print("control:", subprocess.run([sys.argv[2], "ctl", sys.argv[3], "mute", "0x1001", "once"], capture_output=True, text=True).stdout.strip())
os.set_blocking(fd, False)
ask("Read Local Version (muted)", "01011000")
ask("Read Local Version", "01011000")
PY
echo "record:"; cat "$R/emu.record"
"$emu" ctl "$R/emu.ctl" ram-info
"$emu" ctl "$R/emu.ctl" quit >/dev/null
wait $pid || true
trap - EXIT
echo "btmon -r $DEMO_OUT/bt-controller-emu.snoop:"
btmon -r "$DEMO_OUT/bt-controller-emu.snoop" > "$DEMO_OUT/bt-controller-emu.btmon.txt"
head -40 "$DEMO_OUT/bt-controller-emu.btmon.txt"

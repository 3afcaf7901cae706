# A's phonebook access server on a generated contacts database, answered by the framework
# (bt_framework_client granting every access): obex_peer's phonebook client pulls the
# phonebook through B's relay and python3-vobject prints the first names; then a card pushed
# to the framework becomes a contact through the object push store method.
set -euo pipefail
source "$DEMO_TOP/scripts/demo.d/lib/two_vmkd.bash"
FWC=$DEMO_BUILD/tools/bt_framework_client/bt_framework_client
DB=$A/data/data/com.android.providers.contacts/databases/contacts2.db
mkdir -p "$(dirname "$DB")" "$A/data/data/com.quintora.bt.app.system" "$A/sdcard" "$B/work"
python3 "$DEMO_TOP/tools/contacts_db/contacts_db.py" "$DB" --contacts 20 --calls 6 \
  --owner-vcards "$A/data/data/com.quintora.bt.app.system" >/dev/null
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.activation 1
PLATFORM_ROOT=$A "$SETPROP" service.qntr.bt.TRC_BTAPP 5
two_vmkd_start
wait_log "$A" "vmk_if_pbs_handle"
"$EMU" ctl "$PLATFORM_ROOT/emu.ctl" 0:scan 2 >/dev/null  # connectable again after the modules came up
grants=()
for _ in 1 2; do grants+=('expect f 0x11C6' 'send f 0x1140 PBS 0101'); done
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect f' 'register f PBS' 'send f 0x113D PBS' 'expect f 0x11C2' \
  "${grants[@]}" >"$PLATFORM_ROOT/fwc.out" 2>&1 &
fw=$!
trap 'kill $fw 2>/dev/null || true; stop_two_vmkd' EXIT
wait_log "$A" "PBS:  SDP Registered"
send "$A" "sec-app confirm=yes"
send "$B" "sec-app confirm=yes"
n=$(grep -c "vmkd-test: sdp done" "$B/vmkd.log" || true)
send "$B" "sdp-search 00:11:22:00:00:0a 0x112F 1"
for _ in $(seq 200); do [ "$(grep -c "vmkd-test: sdp done" "$B/vmkd.log")" -gt "$n" ] && break; sleep 0.05; done
ch=$(last "$B" "vmkd-test: sdp rec 0" | sed -E 's/.*rfcomm ([0-9]+) .*/\1/')
echo "A: phonebook access on RFCOMM $ch"
port=$((20000 + $$ % 20000))
send "$B" "obx-relay 00:11:22:00:00:0a $ch $port"
wait_log "$B" "vmkd-test: obx relay listening"
printf 'connect target pbap\npull-pb telecom/pb.vcf %s format 3.0\npull-pb telecom/pb.vcf %s max 0\ndisconnect\n' \
  "$B/work/pb.vcf" "$B/work/size" |
  timeout 60 python3 "$DEMO_TOP/tools/obex_peer/obex_peer.py" client "127.0.0.1:$port" 2>"$B/work/client.log"
grep 'application parameters' "$B/work/client.log"
python3 - "$B/work/pb.vcf" "$DEMO_TOP/tools/tool_util" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import oracles
vobject = oracles.module("vobject", "python3-vobject")
cards = list(vobject.readComponents(open(sys.argv[1], encoding="utf-8").read()))
print("python3-vobject read %d cards from A; the first names:" % len(cards))
for c in cards[:5]:
    print("  %s" % c.n.value.given)
PY
wait $fw || true
# a received card stored as a contact (method 37, mode 0)
printf 'BEGIN:VCARD\r\nVERSION:2.1\r\nN:Smith;John;;Dr;\r\nTEL;CELL:+1 555 0100\r\nEND:VCARD\r\n' > "$A/sdcard/in.vcf"
payload=$(python3 -c "import sys;print(('/sdcard/in.vcf'.encode().ljust(513,b'\0')+b'\0\0').hex())")
PLATFORM_ROOT=$A "$FWC" -t 30000 'connect d' 'register d DTUN' "method d 37 $payload" \
  'op-wait d OP_STORE_VCARD result=1' 2>&1 | grep "sig OP_STORE_VCARD" | sed 's/^/  framework /'
sqlite3 -readonly "$DB" "SELECT 'sqlite3: contact ' || _id || ' ' || name FROM view_v1_people WHERE name = 'Dr John Smith';"
stop_two_vmkd
trap - EXIT

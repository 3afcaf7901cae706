# The stack's incremental XML parser: an images listing cut into pieces of 7 bytes, with a
# carry buffer of 100 bytes, gives the same events as the whole document.
set -euo pipefail
w=$PLATFORM_ROOT/xml
mkdir -p "$w"
printf '<?xml version="1.0"?>\n<images-listing version="1.0">\n<image handle="1000001" created="20101231T235959Z"/>\n<image handle="1000002" name="caf&#xE9; &amp; tea"/>\n</images-listing>\n' > "$w/listing.xml"
n=$(wc -c < "$w/listing.xml")
cuts=$(seq 7 7 "$n" | tr '\n' ' ')
printf '100\n100 %s\n' "$cuts" | "$DEMO_BUILD/bt/stack/xml/xml_events" "$w/listing.xml" > "$w/events"
python3 - "$w/events" <<'PY'
import sys
runs = open(sys.argv[1]).read().split("--\n")[:-1]
d = lambda h: "" if h == "-" else bytes.fromhex(h).decode()
for r in runs[1:]:
    for l in r.splitlines():
        f = l.split()
        if f[0] == "=":
            print("results of the %d calls: %s" % (len(f) - 3, " ".join(f[1:-2])))
        else:
            print(" ", f[0], ":".join(x for x in map(d, f[1:3]) if x) if f[0] != "T" else d(f[1]),
                  *(["= " + d(f[3])] if f[0] == "A" else []))
print("same events whole and in pieces:", runs[0].splitlines()[:-1] == runs[1].splitlines()[:-1])
PY

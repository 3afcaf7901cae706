#!/usr/bin/python3
"""pb_check: reads the phonebook the server delivered with python3-vobject and compares every
card with what the contacts database's dump says it must hold.

  pb_check.py cards DUMP.json FILE VERSION OWNER_DIR [--offset N] [--max N]
  pb_check.py listing DUMP.json FILE [alpha] [--only TEXT]
  pb_check.py calls DUMP.json FILE ich|och|mch|cch VERSION

The expected card of a contact follows the server's documented limits: at most 23 rows of each
of the phone, contact-method and organisation queries, and at most 25 properties a card, in the
order N, FN, NOTE, TEL..., EMAIL/ADR..., ORG/TITLE..., PHOTO. Exit 0 when all agree.
"""
import base64
import json
import sys

import vobject

MAX_ROWS = 23
MAX_PROPS = 25
TEL_TYPES = {1: ["HOME", "VOICE"], 2: ["CELL", "VOICE"], 3: ["WORK", "VOICE"], 4: ["FAX", "WORK"],
             5: ["FAX", "HOME"], 6: ["PAGER"], 7: ["MSG"]}


def distinct(rows, key):
    seen, out = set(), []
    for r in rows:
        k = key(r)
        if k in seen:
            continue
        seen.add(k)
        out.append(r)
    return out


def expected(c, first_row):
    """(name, value, types) in card order."""
    props = []
    n = c["n"]
    name = c["name"] or ""
    if first_row and not name:
        props.append(("N", "Me", []))
    else:
        props.append(("N", (n["family"], n["given"], n["middle"], n["prefix"], n["suffix"]), []))
    props.append(("FN", name, []))
    if c["notes"]:
        props.append(("NOTE", c["notes"], []))
    phones = distinct(c["phones"], lambda p: (p["type"], p["number"]))[:MAX_ROWS]
    if not phones:
        props.append(("TEL", "", []))
    for p in phones:
        props.append(("TEL", p["number"] or "", TEL_TYPES.get(p["type"], []) if p["number"] else []))
    methods = distinct(c["contact_methods"], lambda m: (m["kind"], m["data"], m["type"]))[:MAX_ROWS]
    for m in methods:
        if m["kind"] == 1:
            props.append(("EMAIL", m["data"], []))
        elif m["kind"] == 2:
            first = next((x for x in c["contact_methods"] if x["kind"] == 2 and x["type"] == m["type"]
                          and x["postal"]), None)
            adr = first["postal"] if first else None
            types = {1: ["HOME", "POSTAL"], 2: ["WORK", "POSTAL"]}.get(m["type"], [])
            props.append(("ADR", adr, types))
    orgs = distinct(c["organizations"], lambda o: (o["company"], o["title"]))[:MAX_ROWS]
    for o in orgs:
        if not o["company"]:
            continue
        props.append(("ORG", o["company"], []))
        if o["title"]:
            props.append(("TITLE", o["title"], []))
    if c["photo"]:
        props.append(("PHOTO", base64.b64decode(c["photo"]), []))
    return props[:MAX_PROPS]


def types_of(line):
    t = []
    for k, v in line.params.items():
        if k == "TYPE":
            t += [x.upper() for x in v]
        elif k not in ("CHARSET", "ENCODING", "VALUE"):
            t.append(k.upper())
    for v in line.singletonparams:
        t.append(v.upper())
    return sorted(t)


def actual(card):
    out = []
    for line in card.getChildren():
        name = line.name.upper()
        if name in ("VERSION",):
            continue
        out.append((name, line))
    return out


def compare(exp, got, version, raw):
    """vobject keeps the lines of one property in order, but groups the properties by name:
    the cards are compared name by name."""
    errs = []
    names = []
    for e in exp:
        if e[0] not in names:
            names.append(e[0])
    for g in got:
        if g[0] not in names:
            errs.append("unexpected property %s" % g[0])
    if len(exp) != len(got):
        errs.append("properties: %d expected, %d read" % (len(exp), len(got)))
    for name in names:
        ex = [e for e in exp if e[0] == name]
        gl = [g for g in got if g[0] == name]
        if len(ex) != len(gl):
            errs.append("%s: %d expected, %d read" % (name, len(ex), len(gl)))
        for (ename, evalue, etypes), (gname, line) in zip(ex, gl):
            errs += compare_one(ename, evalue, etypes, line, version)
    return errs


def compare_one(ename, evalue, etypes, line, version):
    errs = []
    v = line.value
    if ename == "N":
        if evalue == "Me":
            ok = v.family == "Me"
        else:
            ok = (v.family, v.given, v.additional, v.prefix, v.suffix) == tuple(evalue)
        if not ok:
            errs.append("N %r != %r" % (v, evalue))
    elif ename == "ADR":
        if evalue is not None:
            want = (evalue["pobox"], "", evalue["street"], evalue["city"], evalue["region"], evalue["postcode"],
                    evalue["country"])
            want = tuple(" ".join(x.split("\n")) if x else "" for x in want)
            have = (v.box, v.extended, v.street, v.city, v.region, v.code, v.country)
            if have != want:
                errs.append("ADR %r != %r" % (have, want))
        if types_of(line) != sorted(etypes):
            errs.append("ADR types %s != %s" % (types_of(line), sorted(etypes)))
    elif ename == "PHOTO":
        if v != evalue:
            errs.append("PHOTO of %d bytes != %d bytes" % (len(v), len(evalue)))
    elif ename == "ORG":
        if v != [evalue]:
            errs.append("ORG %r != %r" % (v, [evalue]))
    else:
        if v != evalue:
            errs.append("%s %r != %r" % (ename, v, evalue))
        if ename == "TEL" and types_of(line) != sorted(etypes):
            errs.append("TEL types %s != %s" % (types_of(line), sorted(etypes)))
    charset = "CHARSET" in line.params
    if ename in ("N", "FN", "NOTE", "ADR", "ORG", "TITLE") and charset != (version == "2.1"):
        errs.append("%s CHARSET=UTF-8 %s in %s" % (ename, "present" if charset else "absent", version))
    return errs


def cards(args):
    dump, path, version, owner_dir = args[:4]
    rest = args[4:]
    offset = int(rest[rest.index("--offset") + 1]) if "--offset" in rest else 0
    maxc = int(rest[rest.index("--max") + 1]) if "--max" in rest else 65535
    with open(dump, encoding="utf-8") as f:
        d = json.load(f)
    text = open(path, encoding="utf-8", newline="").read()
    got = list(vobject.readComponents(text))
    owner_file = owner_dir + ("/0_21.vcf" if version == "2.1" else "/0_30.vcf")
    entries = [None] + d["contacts"]
    want = entries[offset:offset + maxc]
    errs = []
    if len(got) != len(want):
        errs.append("%d cards read, %d expected" % (len(got), len(want)))
    for i, (c, card) in enumerate(zip(want, got)):
        v = card.contents.get("version", [None])[0]
        if v is None or v.value != version:
            errs.append("card %d: version %s" % (i, v.value if v else None))
        if c is None:
            # the owner's card is the file's text itself (serializing it back fails on a photo)
            owner = open(owner_file, encoding="utf-8", newline="").read()
            if not text.startswith(owner):
                errs.append("card %d is not the owner's card" % i)
            continue
        for e in compare(expected(c, c is d["contacts"][0]), actual(card), version, text):
            errs.append("card %d (_id %d): %s" % (i, c["_id"], e))
    for e in errs[:40]:
        print(e)
    if errs:
        print("cards %d failed (%d errors)" % (len(got), len(errs)))
        return 1
    print("cards %d ok" % len(got))
    return 0


def n_form(name):
    """the listing's name: a name with ';' as it is, else split at spaces into N order"""
    if ";" in name:
        return name
    w = name.split()[:5]
    order = {0: [], 1: [0], 2: [1, 0], 3: [2, 0, 1], 4: [3, 1, 2, 0], 5: [3, 1, 2, 0, 4]}[len(w)]
    return ";".join(w[i] for i in order)


def listing(args):
    """listing DUMP.json FILE [alpha] [--only TEXT]: every handle and name, in the order asked"""
    import xml.etree.ElementTree as ET
    dump, path = args[:2]
    rest = args[2:]
    with open(dump, encoding="utf-8") as f:
        d = json.load(f)
    names = ["My Number"] + [n_form(c["name"] or "") for c in d["contacts"]]
    entries = [("%d.vcf" % i, n) for i, n in enumerate(names)]
    if "alpha" in rest:
        entries.sort(key=lambda e: e[1].encode("utf-8"))
    if "--only" in rest:
        text = rest[rest.index("--only") + 1]
        entries = [e for e in entries if text and e[1] and text in e[1]]
    root = ET.parse(path).getroot()
    got = [(c.get("handle"), c.get("name")) for c in root.findall("card")]
    if got != entries:
        for i, (g, e) in enumerate(zip(got, entries)):
            if g != e:
                print("entry %d: %r != %r" % (i, g, e))
                break
        print("listing %d entries failed (%d expected)" % (len(got), len(entries)))
        return 1
    print("listing %d ok" % len(got))
    return 0


def calls(args):
    """calls DUMP.json FILE KIND VERSION: the history's cards newest first, with their numbers and
    call times (UTC)"""
    import datetime
    dump, path, kind, version = args[:4]
    with open(dump, encoding="utf-8") as f:
        d = json.load(f)
    types = {"ich": [1], "och": [2], "mch": [3], "cch": [1, 2, 3]}[kind]
    want = sorted([c for c in d["calls"] if c["type"] in types], key=lambda c: (-c["date"], c["_id"]))
    got = list(vobject.readComponents(open(path, encoding="utf-8", newline="").read()))
    errs = []
    if len(got) != len(want):
        errs.append("%d cards, %d calls" % (len(got), len(want)))
    tags = {1: "RECEIVED", 2: "DIALED", 3: "MISSED"}
    for i, (c, card) in enumerate(zip(want, got)):
        when = datetime.datetime.fromtimestamp(int(str(c["date"])[:10]), datetime.timezone.utc)
        dt = card.contents.get("x-irmc-call-datetime", [None])[0]
        exp = tags[c["type"]] + ":" + when.strftime("%Y%m%dT%H%M%S")
        # the type travels as the property's first parameter (X-IRMC-CALL-DATETIME;MISSED:...)
        have = (list(dt.singletonparams) + [""])[0] + ":" + dt.value if dt else None
        if have != exp:
            errs.append("call %d: %s != %s" % (c["_id"], have, exp))
        tel = card.contents.get("tel", [None])[0]
        if tel is None or tel.value != (c["number"] or ""):
            errs.append("call %d: TEL %s != %s" % (c["_id"], tel.value if tel else None, c["number"]))
        fn = card.contents.get("fn", [None])[0]
        if fn is None or fn.value != (c["name"] or ""):
            errs.append("call %d: FN %s != %s" % (c["_id"], fn.value if fn else None, c["name"]))
    for e in errs[:20]:
        print(e)
    print("calls %d %s" % (len(got), "failed" if errs else "ok"))
    return 1 if errs else 0


def main(argv):
    if len(argv) >= 6 and argv[1] == "cards":
        return cards(argv[2:])
    if len(argv) >= 4 and argv[1] == "listing":
        return listing(argv[2:])
    if len(argv) >= 6 and argv[1] == "calls":
        return calls(argv[2:])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))

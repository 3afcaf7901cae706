#!/usr/bin/env python3
"""contacts_db: a contacts database of the phone's contacts provider, for tests.

  contacts_db.py DB [--contacts N] [--calls M] [--sim K] [--seed S] [--no-profile]
                    [--json FILE] [--owner-vcards DIR]

Creates DB (an SQLite file; an existing one is replaced) with the provider's schema: the
legacy views view_v1_* and myprofile_* over base tables, taking inserts, updates and deletes
through INSTEAD OF triggers; calls, data, mimetypes, android_metadata and the sim_* tables.
It then fills it with seeded contacts, calls and an owner's profile, and writes what it wrote
as JSON so that a test can derive the expected cards itself. See README.md.
"""

import argparse
import base64
import json
import os
import random
import sqlite3
import sys

MIME_NAME = "vnd.android.cursor.item/name"
MIME_POSTAL = "vnd.android.cursor.item/postal-address_v2"
MIME_PHONE = "vnd.android.cursor.item/phone_v2"
MIME_EMAIL = "vnd.android.cursor.item/email_v2"
MIME_ORG = "vnd.android.cursor.item/organization"
MIME_NOTE = "vnd.android.cursor.item/note"
MIME_PHOTO = "vnd.android.cursor.item/photo"
MIMETYPES = (MIME_NAME, MIME_PHONE, MIME_EMAIL, MIME_POSTAL, MIME_ORG, MIME_NOTE, MIME_PHOTO,
             "vnd.android.cursor.item/im", "vnd.android.cursor.item/nickname")

# Contact method kinds and call types as the provider stores them.
KIND_EMAIL, KIND_POSTAL, KIND_IM = 1, 2, 3
CALL_INCOMING, CALL_OUTGOING, CALL_MISSED = 1, 2, 3
PHONE_TYPES = range(0, 8)  # 0 custom (with a label), 1 home ... 7 other/message
MAX_METHODS = 24
MAX_PHOTO = 5120
# 2011-01-01 00:00:00 UTC in milliseconds: call dates are fixed by the seed, not by the clock.
DATE_BASE = 1293840000000

# Base tables of one legacy set (contacts or owner's profile). The views expose them whole.
BASE = {
    "people": "_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, notes TEXT, primary_phone INTEGER, "
              "primary_email INTEGER, primary_organization INTEGER, starred INTEGER NOT NULL DEFAULT 0, "
              "times_contacted INTEGER NOT NULL DEFAULT 0",
    "phones": "_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER NOT NULL, type INTEGER NOT NULL DEFAULT 0, "
              "number TEXT, number_key TEXT, label TEXT, isprimary INTEGER NOT NULL DEFAULT 0",
    "contact_methods": "_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER NOT NULL, kind INTEGER NOT NULL, "
                       "data TEXT, aux_data TEXT, type INTEGER NOT NULL DEFAULT 0, label TEXT, "
                       "isprimary INTEGER NOT NULL DEFAULT 0",
    "organizations": "_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER NOT NULL, company TEXT, title TEXT, "
                     "type INTEGER NOT NULL DEFAULT 1, label TEXT, isprimary INTEGER NOT NULL DEFAULT 0",
    "photos": "_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER NOT NULL, data BLOB",
}
CHILDREN = ("phones", "contact_methods", "organizations", "photos")
# Columns a view insert may give (the rest take their defaults).
INSERTABLE = {
    "people": ("name", "notes", "primary_phone", "primary_email", "primary_organization"),
    "phones": ("person", "type", "number", "number_key", "label", "isprimary"),
    "contact_methods": ("person", "kind", "data", "aux_data", "type", "label", "isprimary"),
    "organizations": ("person", "company", "title", "type", "label", "isprimary"),
    "photos": ("person", "data"),
}


def _coalesce(table, col):
    if col == "isprimary":
        return "coalesce(NEW.isprimary, 0)"
    if col == "type":
        return "coalesce(NEW.type, %d)" % (1 if table == "organizations" else 0)
    return "NEW." + col


def _mime(m):
    return "(SELECT _id FROM mimetypes WHERE mimetype = '%s')" % m


def _legacy_set(view_prefix, base_prefix, with_data):
    """Base tables, views and their triggers for one set. With data, names and postal addresses
    written through the views are also kept as data rows (raw contact id = person id), as the
    provider keeps its structured rows beside the legacy ones."""
    sql = []
    for t, cols in BASE.items():
        sql.append("CREATE TABLE %s%s (%s);" % (base_prefix, t, cols))
        sql.append("CREATE VIEW %s%s AS SELECT * FROM %s%s;" % (view_prefix, t, base_prefix, t))
        cols_in = INSERTABLE[t]
        ins = ["INSERT INTO %s%s (%s) VALUES (%s);" % (base_prefix, t, ", ".join(cols_in),
                                                      ", ".join(_coalesce(t, c) for c in cols_in))]
        upd = ["UPDATE %s%s SET %s WHERE _id = OLD._id;" % (base_prefix, t,
                                                          ", ".join("%s = NEW.%s" % (c, c) for c in cols_in))]
        dele = ["DELETE FROM %s%s WHERE _id = OLD._id;" % (base_prefix, t)]
        if t == "people":
            dele += ["DELETE FROM %s%s WHERE person = OLD._id;" % (base_prefix, c) for c in CHILDREN]
        if with_data and t == "people":
            ins.append("INSERT INTO data (raw_contact_id, mimetype_id, data1) VALUES "
                       "((SELECT max(_id) FROM %speople), %s, NEW.name);" % (base_prefix, _mime(MIME_NAME)))
            upd.append("UPDATE data SET data1 = NEW.name WHERE raw_contact_id = OLD._id AND mimetype_id = %s "
                       "AND OLD.name IS NOT NEW.name;" % _mime(MIME_NAME))
            dele.append("DELETE FROM data WHERE raw_contact_id = OLD._id;")
        if with_data and t == "contact_methods":
            ins.append("INSERT INTO data (raw_contact_id, mimetype_id, data1, data2, data3) SELECT NEW.person, %s, "
                       "NEW.data, coalesce(NEW.type, 0), NEW.label WHERE NEW.kind = %d;" % (_mime(MIME_POSTAL),
                                                                                             KIND_POSTAL))
        for ev, body in (("INSERT", ins), ("UPDATE", upd), ("DELETE", dele)):
            sql.append("CREATE TRIGGER %s%s_%s INSTEAD OF %s ON %s%s BEGIN %s END;"
                       % (view_prefix, t, ev.lower(), ev, view_prefix, t, " ".join(body)))
    return sql


def schema():
    sql = [
        "CREATE TABLE android_metadata (locale TEXT);",
        "CREATE TABLE mimetypes (_id INTEGER PRIMARY KEY AUTOINCREMENT, mimetype TEXT NOT NULL UNIQUE);",
        "CREATE TABLE data (_id INTEGER PRIMARY KEY AUTOINCREMENT, raw_contact_id INTEGER NOT NULL, "
        "mimetype_id INTEGER NOT NULL REFERENCES mimetypes(_id), is_primary INTEGER NOT NULL DEFAULT 0, "
        + ", ".join("data%d TEXT" % i for i in range(1, 16)) + ");",
        "CREATE INDEX data_raw_contact_id ON data (raw_contact_id);",
        "CREATE TABLE calls (_id INTEGER PRIMARY KEY AUTOINCREMENT, number TEXT, date INTEGER, duration INTEGER, "
        "type INTEGER, new INTEGER, name TEXT, numbertype INTEGER, numberlabel TEXT);",
        "CREATE TABLE sim_people (_id INTEGER PRIMARY KEY AUTOINCREMENT, name TEXT, notes TEXT);",
        "CREATE TABLE sim_phones (_id INTEGER PRIMARY KEY AUTOINCREMENT, person INTEGER NOT NULL, "
        "type INTEGER NOT NULL DEFAULT 2, number TEXT, number_key TEXT, label TEXT, "
        "isprimary INTEGER NOT NULL DEFAULT 0);",
    ]
    sql += _legacy_set("view_v1_", "", True)
    sql += _legacy_set("myprofile_", "profile_", False)
    return sql


def create(path, locale="en_US"):
    """Creates an empty database with the schema and returns its connection."""
    if os.path.exists(path):
        os.unlink(path)
    db = sqlite3.connect(path)
    with db:
        for s in schema():
            db.execute(s)
        db.execute("INSERT INTO android_metadata (locale) VALUES (?)", (locale,))
        db.executemany("INSERT INTO mimetypes (mimetype) VALUES (?)", [(m,) for m in MIMETYPES])
    return db


# ---- the seeded generator ---------------------------------------------------------------------

GIVEN = ["John", "Anna", "Zoë", "José", "Małgorzata", "Søren", "李", "Ahmed", "O'Neil", "Jean \"JJ\"",
         "Mary-Kate", "Ünal", "Chloé", "Dmitrij", "Ñoño", "Back\\slash", "Semi;colon", "Eve", "Bob", "Ines"]
FAMILY = ["Smith", "Müller", "García", "O'Brien", "Van der Berg", "Nakamura", "王", "Łukasiewicz", "D;Angelo",
          "Brown", "Quote\"d", "Øster", "Zhang", "Back\\Slasher", "Émile", "Kowalski", "Adams", "Young"]
MIDDLE = ["", "", "", "Paul", "Maria", "Ø", "Lee"]
PREFIX = ["", "", "", "", "Dr", "Mrs", "Prof."]
SUFFIX = ["", "", "", "", "Jr", "III", "PhD"]
STREETS = ["1 Main St", "Rue de l'Église 4", "Königsallee 12", "Line one\nLine two", "10 Downing; Street",
           "Back\\slash Road 7"]
CITIES = ["Springfield", "Zürich", "Kraków", "東京", "São Paulo", "Oslo"]
COMPANIES = ["Acme", "Müller & Söhne", "\"Quoted\" Ltd", "Semi;Colon Inc", "北京公司", "Back\\Slash Co", ""]
TITLES = ["", "Engineer", "Directrice générale", "CEO", "Head; of Things", "Operator"]
NOTES = ["", "", "Met at the conference", "Línea 1\nLínea 2", "Allergic to \"nuts\"; call first",
         "Back\\slash note", "日本語のメモ"]


def _photo(rnd, size):
    # A JPEG-shaped blob: start and end markers around random bytes.
    if size < 4:
        return bytes(rnd.getrandbits(8) for _ in range(size))
    return b"\xff\xd8" + bytes(rnd.getrandbits(8) for _ in range(size - 4)) + b"\xff\xd9"


def _number(rnd, i, j):
    return "+1 555 %03d %04d" % (i % 1000, (j * 37 + i) % 10000)


def _contact(rnd, i, n_contacts):
    """The rows of contact i (0-based). Some contacts are fixed so that every run has the edge cases:
    contact 1 has 24 phones, 2 has 24 contact methods, 3 has 24 organisations, 4 the largest photo,
    5 no phone at all, 9 no name."""
    c = {"n": {k: "" for k in ("family", "given", "middle", "prefix", "suffix")}}
    if i != 9:
        c["n"] = {"family": rnd.choice(FAMILY), "given": rnd.choice(GIVEN), "middle": rnd.choice(MIDDLE),
                  "prefix": rnd.choice(PREFIX), "suffix": rnd.choice(SUFFIX)}
    n = c["n"]
    c["name"] = " ".join(x for x in (n["prefix"], n["given"], n["middle"], n["family"], n["suffix"]) if x)
    c["notes"] = rnd.choice(NOTES)
    heavy = {1: "phones", 2: "methods", 3: "orgs"}.get(i)
    n_phones = MAX_METHODS if heavy == "phones" else (0 if i == 5 else rnd.randint(0, 4))
    n_methods = MAX_METHODS if heavy == "methods" else rnd.randint(0, 4)
    n_orgs = MAX_METHODS if heavy == "orgs" else rnd.randint(0, 2)
    c["phones"] = []
    for j in range(n_phones):
        t = rnd.choice(PHONE_TYPES)
        number = "" if (j == 3 and i % 11 == 0) else _number(rnd, i, j)
        c["phones"].append({"type": t, "number": number, "label": "Custom" if t == 0 else None,
                            "isprimary": 1 if j == 0 else 0})
    c["contact_methods"] = []
    for j in range(n_methods):
        kind = (KIND_EMAIL, KIND_POSTAL, KIND_EMAIL, KIND_IM)[j % 4] if heavy else rnd.choice(
            (KIND_EMAIL, KIND_EMAIL, KIND_POSTAL, KIND_IM))
        m = {"kind": kind, "isprimary": 1 if j == 0 else 0, "postal": None}
        if kind == KIND_EMAIL:
            m.update(type=rnd.choice((1, 2, 3, 0)), data="user%d.%d@example.com" % (i, j))
        elif kind == KIND_IM:
            m.update(type=rnd.choice((1, 2, 3)), data="im%d_%d" % (i, j))
        else:
            p = {"pobox": rnd.choice(("", "PO Box %d" % j)), "street": rnd.choice(STREETS),
                 "city": rnd.choice(CITIES), "region": rnd.choice(("", "CA", "Bayern")),
                 "postcode": "%05d" % rnd.randint(0, 99999), "country": rnd.choice(("", "USA", "Deutschland"))}
            m.update(type=rnd.choice((1, 2)), data="\n".join(
                x for x in (p["pobox"], p["street"], p["city"], p["region"], p["postcode"], p["country"]) if x),
                postal=p)
        m["label"] = "Custom" if m["type"] == 0 else None
        c["contact_methods"].append(m)
    c["organizations"] = [{"company": rnd.choice(COMPANIES) if j or heavy != "orgs" else "Acme",
                           "title": rnd.choice(TITLES), "type": 1, "isprimary": 1 if j == 0 else 0}
                          for j in range(n_orgs)]
    size = MAX_PHOTO if i == 4 else (rnd.randint(1, MAX_PHOTO) if rnd.random() < 0.4 else 0)
    c["photo"] = _photo(rnd, size) if size else None
    return c


def _insert_set(db, prefix, c, with_data):
    """Writes one contact through the views, as the provider's clients do, and returns its id."""
    db.execute("INSERT INTO %speople (name, notes) VALUES (?, ?)" % prefix, (c["name"], c["notes"]))
    # The trigger's inserts do not reach last_insert_rowid(): the new person is the newest row.
    pid = db.execute("SELECT max(_id) FROM %speople" % prefix).fetchone()[0]
    c["_id"] = pid
    if with_data:
        n = c["n"]
        db.execute("UPDATE data SET data2 = ?, data3 = ?, data4 = ?, data5 = ?, data6 = ? WHERE raw_contact_id = ? "
                   "AND mimetype_id = (SELECT _id FROM mimetypes WHERE mimetype = ?)",
                   (n["given"], n["family"], n["prefix"], n["middle"], n["suffix"], pid, MIME_NAME))
    for p in c["phones"]:
        key = "".join(ch for ch in p["number"] if ch.isdigit())[::-1]
        db.execute("INSERT INTO %sphones (person, type, number, number_key, label, isprimary) VALUES (?, ?, ?, ?, ?, ?)"
                   % prefix, (pid, p["type"], p["number"], key, p["label"], p["isprimary"]))
        p["_id"] = db.execute("SELECT max(_id) FROM %sphones" % prefix).fetchone()[0]
    for m in c["contact_methods"]:
        db.execute("INSERT INTO %scontact_methods (person, kind, data, type, label, isprimary) VALUES "
                   "(?, ?, ?, ?, ?, ?)" % prefix, (pid, m["kind"], m["data"], m["type"], m["label"], m["isprimary"]))
        m["_id"] = db.execute("SELECT max(_id) FROM %scontact_methods" % prefix).fetchone()[0]
        if with_data and m["postal"]:
            p = m["postal"]
            # The view's trigger added the data row with the formatted text; the components go beside it.
            db.execute("UPDATE data SET data4 = ?, data5 = ?, data7 = ?, data8 = ?, data9 = ?, data10 = ? WHERE _id = "
                       "(SELECT max(_id) FROM data)",
                       (p["street"], p["pobox"], p["city"], p["region"], p["postcode"], p["country"]))
    for o in c["organizations"]:
        db.execute("INSERT INTO %sorganizations (person, company, title, type, isprimary) VALUES (?, ?, ?, ?, ?)"
                   % prefix, (pid, o["company"], o["title"], o["type"], o["isprimary"]))
        o["_id"] = db.execute("SELECT max(_id) FROM %sorganizations" % prefix).fetchone()[0]
    if c["photo"] is not None:
        db.execute("INSERT INTO %sphotos (person, data) VALUES (?, ?)" % prefix, (pid, c["photo"]))
    first = {k: next((r["_id"] for r in c[k] if r["isprimary"]), None) for k in ("phones", "organizations")}
    email = next((m["_id"] for m in c["contact_methods"] if m["isprimary"] and m["kind"] == KIND_EMAIL), None)
    db.execute("UPDATE %speople SET primary_phone = ?, primary_email = ?, primary_organization = ? WHERE _id = ?"
               % prefix, (first["phones"], email, first["organizations"], pid))
    return pid


def _calls(rnd, count, contacts):
    """Calls of every type, newest last in id order but not in date order, so that an order by date
    differs from the id order. Names: a contact's, none, or one that matches no contact."""
    out = []
    for k in range(count):
        t = (CALL_INCOMING, CALL_OUTGOING, CALL_MISSED)[k % 3]
        pick = rnd.random()
        named = [c for c in contacts if c["name"] and c["phones"]]
        if named and pick < 0.6:
            c = rnd.choice(named)
            name, number = c["name"], c["phones"][0]["number"] or _number(rnd, 900, k)
            numbertype = c["phones"][0]["type"]
        elif pick < 0.8:
            name, number, numbertype = None, "+44 20 7946 %04d" % k, 0
        else:
            name, number, numbertype = "Stranger %d" % k, "+33 1 23 45 %04d" % k, 2
        date = DATE_BASE + rnd.randint(0, 30 * 86400) * 1000 + k
        out.append({"number": number, "date": date, "duration": 0 if t == CALL_MISSED else rnd.randint(1, 3600),
                    "type": t, "new": (1 if k % 2 == 0 else 0) if t == CALL_MISSED else 0, "name": name,
                    "numbertype": numbertype})
    return out


def generate(path, contacts=20, calls=10, sim=3, seed=1, profile=True):
    """Creates the database at path and fills it; returns the dump of what it wrote."""
    rnd = random.Random(seed)
    db = create(path)
    dump = {"seed": seed, "locale": "en_US",
            "mimetypes": {m: i + 1 for i, m in enumerate(MIMETYPES)}, "contacts": [], "calls": [],
            "profile": None, "sim": []}
    with db:
        for i in range(contacts):
            c = _contact(rnd, i, contacts)
            _insert_set(db, "view_v1_", c, True)
            dump["contacts"].append(c)
        if profile:
            me = _contact(rnd, 6, contacts)
            me["contact_methods"] = me["contact_methods"][:2]
            _insert_set(db, "myprofile_", me, False)
            dump["profile"] = me
        for call in _calls(rnd, calls, dump["contacts"]):
            cur = db.execute("INSERT INTO calls (number, date, duration, type, new, name, numbertype) VALUES "
                             "(?, ?, ?, ?, ?, ?, ?)", tuple(call[k] for k in ("number", "date", "duration", "type",
                                                                                "new", "name", "numbertype")))
            call["_id"] = cur.lastrowid
            dump["calls"].append(call)
        for k in range(sim):
            name = "SIM %s" % rnd.choice(GIVEN)
            cur = db.execute("INSERT INTO sim_people (name, notes) VALUES (?, '')", (name,))
            number = "+1 555 77%d %04d" % (k % 10, k)
            db.execute("INSERT INTO sim_phones (person, type, number, isprimary) VALUES (?, 2, ?, 1)",
                       (cur.lastrowid, number))
            dump["sim"].append({"_id": cur.lastrowid, "name": name, "number": number})
    db.close()
    return dump


def to_json(dump):
    """The dump with photos as Base64 text (JSON holds no bytes)."""

    def conv(c):
        if c is None:
            return None
        c = dict(c)
        c["photo"] = base64.b64encode(c["photo"]).decode() if c["photo"] is not None else None
        return c

    out = dict(dump)
    out["contacts"] = [conv(c) for c in dump["contacts"]]
    out["profile"] = conv(dump["profile"])
    return json.dumps(out, ensure_ascii=False, indent=1, sort_keys=True)


def load_json(path):
    """Reads a dump back, photos as bytes again."""
    with open(path, encoding="utf-8") as f:
        dump = json.load(f)
    for c in dump["contacts"] + ([dump["profile"]] if dump["profile"] else []):
        c["photo"] = base64.b64decode(c["photo"]) if c["photo"] is not None else None
    return dump


def main(argv=None):
    p = argparse.ArgumentParser(description="Contacts provider database for tests")
    p.add_argument("db")
    p.add_argument("--contacts", type=int, default=20)
    p.add_argument("--calls", type=int, default=10)
    p.add_argument("--sim", type=int, default=3)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--no-profile", action="store_true")
    p.add_argument("--json")
    p.add_argument("--owner-vcards")
    args = p.parse_args(argv)
    if min(args.contacts, args.calls, args.sim) < 0:
        p.error("counts must not be negative")
    dump = generate(args.db, args.contacts, args.calls, args.sim, args.seed, not args.no_profile)
    if args.json:
        with open(args.json, "w", encoding="utf-8") as f:
            f.write(to_json(dump))
    if args.owner_vcards:
        import vcards
        os.makedirs(args.owner_vcards, exist_ok=True)
        for version, name in (("2.1", "0_21.vcf"), ("3.0", "0_30.vcf")):
            with open(os.path.join(args.owner_vcards, name), "wb") as f:
                f.write(vcards.card(dump["profile"] or {"name": "", "n": None}, version))
    print("%s: %d contacts, %d calls, %d SIM entries%s" % (args.db, len(dump["contacts"]), len(dump["calls"]),
                                                          len(dump["sim"]), ", owner's profile" if dump["profile"]
                                                          else ""))
    return 0


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sys.exit(main())

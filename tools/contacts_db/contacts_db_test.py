#!/usr/bin/env python3
"""Tests of contacts_db: the generated database read back with Python's sqlite3 and the sqlite3
shell (the views, their triggers and the JSON dump agree), and the owner's cards read by
python3-vobject."""

import base64
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "contacts_db.py")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import contacts_db  # noqa: E402
import oracles  # noqa: E402

LIMIT = 60


def rows(db, sql, *args):
    return [tuple(r) for r in db.execute(sql, args).fetchall()]


class Generated(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="contacts_db_")
        cls.path = os.path.join(cls.dir, "contacts2.db")
        cls.json = os.path.join(cls.dir, "dump.json")
        r = subprocess.run([sys.executable, TOOL, cls.path, "--contacts", "40", "--calls", "30", "--seed", "7",
                            "--json", cls.json], capture_output=True, text=True, timeout=LIMIT)
        assert r.returncode == 0, r.stderr
        cls.dump = contacts_db.load_json(cls.json)
        cls.db = sqlite3.connect("file:%s?mode=ro" % cls.path, uri=True)

    @classmethod
    def tearDownClass(cls):
        cls.db.close()
        shutil.rmtree(cls.dir)

    def test_people_and_their_rows_match_the_dump(self):
        self.assertEqual(len(self.dump["contacts"]), 40)
        self.assertEqual(rows(self.db, "SELECT _id, name, notes FROM view_v1_people ORDER BY _id"),
                         [(c["_id"], c["name"], c["notes"]) for c in self.dump["contacts"]])
        for c in self.dump["contacts"]:
            with self.subTest(contact=c["_id"]):
                pid = c["_id"]
                self.assertEqual(rows(self.db, "SELECT _id, type, number, label, isprimary FROM view_v1_phones "
                                      "WHERE person = ? ORDER BY _id", pid),
                                 [(p["_id"], p["type"], p["number"], p["label"], p["isprimary"]) for p in c["phones"]])
                self.assertEqual(rows(self.db, "SELECT _id, kind, data, type, label, isprimary FROM "
                                      "view_v1_contact_methods WHERE person = ? ORDER BY _id", pid),
                                 [(m["_id"], m["kind"], m["data"], m["type"], m["label"], m["isprimary"])
                                  for m in c["contact_methods"]])
                self.assertEqual(rows(self.db, "SELECT _id, company, title FROM view_v1_organizations "
                                      "WHERE person = ? ORDER BY _id", pid),
                                 [(o["_id"], o["company"], o["title"]) for o in c["organizations"]])
                self.assertEqual(rows(self.db, "SELECT data FROM view_v1_photos WHERE person = ?", pid),
                                 [(c["photo"],)] if c["photo"] is not None else [])
                first = next((p["_id"] for p in c["phones"] if p["isprimary"]), None)
                self.assertEqual(rows(self.db, "SELECT primary_phone FROM view_v1_people WHERE _id = ?", pid),
                                 [(first,)])

    def test_names_and_addresses_are_kept_as_data_rows(self):
        name = "vnd.android.cursor.item/name"
        postal = "vnd.android.cursor.item/postal-address_v2"
        mime = dict(rows(self.db, "SELECT mimetype, _id FROM mimetypes"))
        self.assertEqual(mime, self.dump["mimetypes"])
        for c in self.dump["contacts"]:
            with self.subTest(contact=c["_id"]):
                n = c["n"]
                got = rows(self.db, "SELECT data1, data4, data2, data5, data3, data6 FROM data WHERE mimetype_id = "
                           "(SELECT _id FROM mimetypes WHERE mimetype = ?) AND raw_contact_id = ?", name, c["_id"])
                self.assertEqual(got, [(c["name"], n["prefix"], n["given"], n["middle"], n["family"], n["suffix"])])
                want = sorted((m["type"], m["data"], m["postal"]["pobox"], m["postal"]["street"], m["postal"]["city"],
                               m["postal"]["region"], m["postal"]["postcode"], m["postal"]["country"])
                              for m in c["contact_methods"] if m["kind"] == 2)
                got = rows(self.db, "SELECT CAST(data2 AS INTEGER), data1, data5, data4, data7, data8, data9, data10 "
                           "FROM data WHERE mimetype_id = (SELECT _id FROM mimetypes WHERE mimetype = ?) AND "
                           "raw_contact_id = ?", postal, c["_id"])
                self.assertEqual(sorted(got), want)
        self.assertEqual(rows(self.db, "SELECT locale FROM android_metadata LIMIT 1"), [("en_US",)])

    def test_calls_match_the_dump_and_cover_every_type(self):
        calls = self.dump["calls"]
        self.assertEqual(rows(self.db, "SELECT _id, number, name, type, date, duration, numbertype, new FROM calls "
                              "ORDER BY _id"),
                         [(k["_id"], k["number"], k["name"], k["type"], k["date"], k["duration"], k["numbertype"],
                           k["new"]) for k in calls])
        self.assertEqual({k["type"] for k in calls}, {1, 2, 3})
        missed = [k for k in calls if k["type"] == 3]
        self.assertEqual({k["new"] for k in missed}, {0, 1})
        self.assertEqual({k["new"] for k in calls if k["type"] != 3}, {0})
        self.assertEqual(rows(self.db, "SELECT count(*) FROM calls WHERE type = 3 AND new = 1")[0][0],
                         sum(1 for k in missed if k["new"]))
        names = {c["name"] for c in self.dump["contacts"]}
        self.assertTrue(any(k["name"] is None for k in calls))
        self.assertTrue(any(k["name"] and k["name"] not in names for k in calls), "a caller who is no contact")
        self.assertTrue(any(k["name"] in names for k in calls))
        dates = [k["date"] for k in calls]
        self.assertNotEqual(dates, sorted(dates), "date order differs from id order")

    def test_profile_and_sim(self):
        me = self.dump["profile"]
        self.assertEqual(rows(self.db, "SELECT _id, name, notes FROM myprofile_people"), [(me["_id"], me["name"],
                                                                                          me["notes"])])
        self.assertEqual(rows(self.db, "SELECT number FROM myprofile_phones ORDER BY _id"),
                         [(p["number"],) for p in me["phones"]])
        self.assertEqual(rows(self.db, "SELECT p.name, f.number FROM sim_people p JOIN sim_phones f ON "
                              "f.person = p._id ORDER BY p._id"),
                         [(s["name"], s["number"]) for s in self.dump["sim"]])

    def test_edge_cases_are_present(self):
        cs = self.dump["contacts"]
        self.assertEqual(max(len(c["phones"]) for c in cs), 24)
        self.assertEqual(max(len(c["contact_methods"]) for c in cs), 24)
        self.assertEqual(max(len(c["organizations"]) for c in cs), 24)
        heavy = next(c for c in cs if len(c["contact_methods"]) == 24)
        self.assertEqual({m["kind"] for m in heavy["contact_methods"]}, {1, 2, 3})
        photos = [len(c["photo"]) for c in cs if c["photo"] is not None]
        self.assertEqual(max(photos), 5120)
        self.assertGreater(len(photos), 5)
        self.assertEqual({t for c in cs for t in (p["type"] for p in c["phones"])}, set(range(8)))
        text = "".join(c["name"] for c in cs)
        for ch in (";", "\\", '"', "'"):
            self.assertIn(ch, text)
        self.assertTrue(any(ord(ch) > 0x7F for ch in text))
        self.assertTrue(any(not c["phones"] for c in cs))
        self.assertTrue(any(not c["name"] for c in cs))
        self.assertTrue(any(p["number"] == "" for c in cs for p in c["phones"]))
        self.assertTrue(any("\n" in c["notes"] for c in cs))
        self.assertTrue(any(c["organizations"] and c["organizations"][0]["title"] for c in cs))

    def test_the_sqlite3_shell_reads_it(self):
        self.assertIsNotNone(shutil.which("sqlite3"), "sqlite3 is installed by scripts/setup")
        r = subprocess.run(["sqlite3", "-readonly", self.path, "PRAGMA integrity_check;",
                            "SELECT count(*) FROM view_v1_people;"], capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(r.stdout.split(), ["ok", "40"], r.stderr)

    def test_the_seed_fixes_everything(self):
        other = os.path.join(self.dir, "again.db")
        self.assertEqual(contacts_db.to_json(contacts_db.generate(other, 40, 30, 3, 7)),
                         contacts_db.to_json(contacts_db.load_json(self.json)))
        self.assertNotEqual(contacts_db.to_json(contacts_db.generate(other, 40, 30, 3, 8)),
                            contacts_db.to_json(contacts_db.load_json(self.json)))
        with open(self.json, encoding="utf-8") as f:
            raw = json.load(f)
        c = next(c for c in raw["contacts"] if c["photo"])
        self.assertEqual(base64.b64decode(c["photo"]), next(x for x in self.dump["contacts"]
                                                            if x["_id"] == c["_id"])["photo"])


class Triggers(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="contacts_db_")
        self.path = os.path.join(self.dir, "c.db")
        self.db = contacts_db.create(self.path)

    def tearDown(self):
        self.db.close()
        shutil.rmtree(self.dir)

    def test_inserts_updates_and_deletes_through_the_views(self):
        db = self.db
        for prefix, data_rows in (("view_v1_", 1), ("myprofile_", 0)):
            with self.subTest(prefix=prefix):
                before = db.execute("SELECT count(*) FROM data").fetchone()[0]
                db.execute("INSERT INTO %speople (name, notes) VALUES (?, ?)" % prefix, ("Dr John Smith", "n"))
                pid = db.execute("SELECT max(_id) FROM %speople" % prefix).fetchone()[0]
                db.execute("INSERT INTO %sphones (person, type, number, number_key, label, isprimary) VALUES "
                           "(?, 2, '555', '555', NULL, 1)" % prefix, (pid,))
                db.execute("INSERT INTO %scontact_methods (person, kind, data, type) VALUES (?, 2, 'Street', 1)"
                           % prefix, (pid,))
                db.execute("INSERT INTO %sorganizations (person, company, title, isprimary, type, label) VALUES "
                           "(?, 'Acme', 'CEO', 0, 1, NULL)" % prefix, (pid,))
                db.execute("INSERT INTO %sphotos (data, person) VALUES (?, ?)" % prefix, (b"\xff\xd8", pid))
                db.execute("INSERT INTO %sphotos (person) VALUES (?)" % prefix, (pid,))
                phone = db.execute("SELECT _id FROM %sphones WHERE person = ?" % prefix, (pid,)).fetchone()[0]
                db.execute("UPDATE %speople SET primary_phone = (SELECT _id FROM %sphones WHERE person = ? AND "
                           "isprimary = 1 LIMIT 1) WHERE _id = ?" % (prefix, prefix), (pid, pid))
                self.assertEqual(rows(db, "SELECT name, notes, primary_phone FROM %speople" % prefix),
                                 [("Dr John Smith", "n", phone)])
                self.assertEqual(rows(db, "SELECT type, isprimary FROM %sorganizations" % prefix), [(1, 0)])
                self.assertEqual(rows(db, "SELECT length(data) FROM %sphotos ORDER BY _id" % prefix), [(2,), (None,)])
                self.assertEqual(db.execute("SELECT count(*) FROM data").fetchone()[0] - before, 2 * data_rows)
                db.execute("DELETE FROM %speople WHERE _id = ?" % prefix, (pid,))
                for t in ("people", "phones", "contact_methods", "organizations", "photos"):
                    self.assertEqual(rows(db, "SELECT count(*) FROM %s%s" % (prefix, t)), [(0,)], t)
                self.assertEqual(db.execute("SELECT count(*) FROM data").fetchone()[0], before)

    def test_a_view_insert_leaves_last_insert_rowid_alone(self):
        # SQLite restores the last row id when a trigger ends: after a view insert it still names the
        # row before, so the new contact's id has to be read back from the view.
        db = self.db
        before = db.execute("SELECT last_insert_rowid()").fetchone()[0]
        db.execute("INSERT INTO view_v1_people (name) VALUES ('A')")
        self.assertEqual(db.execute("SELECT last_insert_rowid()").fetchone()[0], before)
        self.assertNotEqual(before, 1)
        self.assertEqual(rows(db, "SELECT _id, name FROM view_v1_people"), [(1, "A")])
        self.assertEqual(rows(db, "SELECT raw_contact_id, data1 FROM data"), [(1, "A")])

    def test_read_only_opens_cannot_write(self):
        self.db.commit()
        ro = sqlite3.connect("file:%s?mode=ro" % self.path, uri=True)
        self.assertEqual(rows(ro, "SELECT count(*) FROM view_v1_people"), [(0,)])
        with self.assertRaises(sqlite3.OperationalError):
            ro.execute("INSERT INTO view_v1_people (name) VALUES ('x')")
        ro.close()

    def test_bad_counts_are_refused(self):
        r = subprocess.run([sys.executable, TOOL, self.path, "--contacts", "-1"], capture_output=True, text=True,
                           timeout=LIMIT)
        self.assertEqual(r.returncode, 2)
        self.assertIn("counts must not be negative", r.stderr)


class OwnerCards(unittest.TestCase):
    def test_owner_cards_read_back(self):
        vobject = oracles.module("vobject", "python3-vobject")
        with tempfile.TemporaryDirectory() as d:
            r = subprocess.run([sys.executable, TOOL, os.path.join(d, "c.db"), "--contacts", "3", "--calls", "0",
                                "--json", os.path.join(d, "d.json"), "--owner-vcards", d], capture_output=True,
                               text=True, timeout=LIMIT)
            self.assertEqual(r.returncode, 0, r.stderr)
            me = contacts_db.load_json(os.path.join(d, "d.json"))["profile"]
            for name, version in (("0_21.vcf", "2.1"), ("0_30.vcf", "3.0")):
                with self.subTest(card=name):
                    with open(os.path.join(d, name), encoding="utf-8") as f:
                        cards = list(vobject.readComponents(f.read()))
                    self.assertEqual(len(cards), 1)
                    k = cards[0]
                    self.assertEqual(k.version.value, version)
                    self.assertEqual(k.fn.value, me["name"])
                    self.assertEqual(k.n.value.family, me["n"]["family"])
                    self.assertEqual([t.value for t in k.contents.get("tel", [])],
                                     [p["number"] for p in me["phones"]] or [""])


if __name__ == "__main__":
    unittest.main()

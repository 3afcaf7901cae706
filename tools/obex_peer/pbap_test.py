#!/usr/bin/env python3
"""Tests of obex_peer's phonebook client against its phonebook server role, which serves the
cards of a contacts_db dump: the cards are read by python3-vobject and compared with the rows of
the dump, the listings by xmllint and Python's XML parser."""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
PEER = os.path.join(HERE, "obex_peer.py")
DB_TOOL = os.path.join(HERE, "..", "contacts_db", "contacts_db.py")
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "contacts_db"))
sys.path.insert(0, os.path.join(HERE, "..", "tool_util"))
import contacts_db  # noqa: E402
import obex_peer  # noqa: E402
import oracles  # noqa: E402
import pbap  # noqa: E402

LIMIT = 60
CONTACTS, CALLS = 30, 24
TYPES = {1: {"HOME", "VOICE"}, 2: {"CELL", "VOICE"}, 3: {"WORK", "VOICE"}, 4: {"FAX", "WORK"}, 5: {"FAX", "HOME"},
         6: {"PAGER"}, 7: {"MSG"}}
STAMPS = {1: "RECEIVED", 2: "DIALED", 3: "MISSED"}


def types_of(prop, version):
    if version == "3.0":
        return {t.upper() for t in prop.params.get("TYPE", [])}
    return {t.upper() for t in prop.singletonparams}


class Book:
    """One generated phonebook, one server serving it, and a client to run scripts against it."""

    def __init__(self, *server_opts):
        self.dir = tempfile.mkdtemp(prefix="pbap_")
        self.json = os.path.join(self.dir, "dump.json")
        r = subprocess.run([sys.executable, DB_TOOL, os.path.join(self.dir, "c.db"), "--contacts", str(CONTACTS),
                            "--calls", str(CALLS), "--seed", "5", "--json", self.json], capture_output=True,
                           text=True, timeout=LIMIT)
        if r.returncode:
            raise AssertionError(r.stderr)
        self.dump = contacts_db.load_json(self.json)
        self.srv = subprocess.Popen([sys.executable, PEER, "server", "--phonebook", self.json] + list(server_opts),
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.srv.stdout.readline()
        if not line.startswith("listening on "):
            self.close()
            raise AssertionError("server did not start: %r" % line)
        self.port = int(line.split()[2])

    def run(self, script, *opts):
        r = subprocess.run([sys.executable, PEER, "client", "127.0.0.1:%d" % self.port] + list(opts),
                           input=script, capture_output=True, text=True, timeout=LIMIT, cwd=self.dir)
        return r.returncode, r.stderr

    def path(self, name):
        return os.path.join(self.dir, name)

    def read(self, name):
        with open(self.path(name), encoding="utf-8") as f:
            return f.read()

    def close(self):
        self.srv.kill()
        self.srv.wait()
        self.srv.stdout.close()
        self.srv.stderr.close()
        shutil.rmtree(self.dir)


class BookCase:
    """What the test classes share; with_book gives it to a class (the classes stay plain
    TestCases, one ctest entry each)."""

    @classmethod
    def setUpClass(cls):
        cls.vobject = oracles.module("vobject", "python3-vobject")
        cls.book = Book()
        cls.dump = cls.book.dump

    @classmethod
    def tearDownClass(cls):
        cls.book.close()

    def pull(self, script):
        rc, log = self.book.run("connect target pbap\n" + script)
        self.assertEqual(rc, 0, log)
        return log

    def cards(self, name):
        return list(self.vobject.readComponents(self.book.read(name)))

    def check_contact(self, card, c, version):
        """The card holds the contact's rows, as the test reads them from the dump."""
        self.assertEqual(card.version.value, version)
        n = card.n.value
        self.assertEqual((n.family, n.given, n.additional, n.prefix, n.suffix),
                         tuple(c["n"][k] for k in ("family", "given", "middle", "prefix", "suffix")))
        self.assertEqual(card.fn.value, c["name"])
        tels = card.contents.get("tel", [])
        want = [(p["number"], TYPES.get(p["type"], set())) for p in c["phones"]] or [("", set())]
        self.assertEqual([(t.value, types_of(t, version)) for t in tels], want)
        self.assertEqual([e.value for e in card.contents.get("email", [])],
                         [m["data"] for m in c["contact_methods"] if m["kind"] == 1])
        # vCard 2.1 breaks lines with CR LF (quoted-printable), 3.0 with LF.
        adrs = [tuple(x.replace("\r\n", "\n") for x in (a.value.box, a.value.street, a.value.city, a.value.region, a.value.code, a.value.country))
                for a in card.contents.get("adr", [])]
        self.assertEqual(adrs, [tuple(m["postal"][k] for k in ("pobox", "street", "city", "region", "postcode",
                                                              "country"))
                                for m in c["contact_methods"] if m["kind"] == 2])
        orgs = [o.value[0] if isinstance(o.value, list) else o.value for o in card.contents.get("org", [])]
        self.assertEqual(orgs, [o["company"] for o in c["organizations"] if o["company"]])
        self.assertEqual([t.value for t in card.contents.get("title", [])],
                         [o["title"] for o in c["organizations"] if o["title"]])
        note = card.contents.get("note", [])
        self.assertEqual([x.value.replace("\r\n", "\n") for x in note], [c["notes"]] if c["notes"] else [])
        photo = card.contents.get("photo", [])
        self.assertEqual([p.value for p in photo], [c["photo"]] if c["photo"] else [])


def with_book(cls):
    for k, v in BookCase.__dict__.items():
        if not k.startswith("__"):
            setattr(cls, k, v)
    return cls


@with_book
class Phonebook(unittest.TestCase):
    def test_whole_phonebook_in_both_formats(self):
        self.pull("pull-pb telecom/pb.vcf pb21.vcf\npull-pb telecom/pb.vcf pb30.vcf format 3.0\n")
        everyone = [self.dump["profile"]] + self.dump["contacts"]
        for name, version in (("pb21.vcf", "2.1"), ("pb30.vcf", "3.0")):
            with self.subTest(version=version):
                cards = self.cards(name)
                self.assertEqual(len(cards), CONTACTS + 1)
                self.assertEqual(cards[0].fn.value, self.dump["profile"]["name"])  # the owner's card first
                for card, c in zip(cards, everyone):
                    with self.subTest(contact=c["_id"]):
                        self.check_contact(card, c, version)
                text = self.book.read(name)
                self.assertEqual("CHARSET=UTF-8" in text, version == "2.1")

    def test_a_filter_keeps_its_properties_and_the_mandatory_ones(self):
        email = 1 << 8
        self.pull("pull-pb telecom/pb.vcf f21.vcf filter %X\npull-pb telecom/pb.vcf f30.vcf filter %X format 3.0\n"
                  % (email, email))
        for name, version, want in (("f21.vcf", "2.1", {"VERSION", "N", "TEL", "EMAIL"}),
                                    ("f30.vcf", "3.0", {"VERSION", "N", "FN", "TEL", "EMAIL"})):
            with self.subTest(version=version):
                seen = set()
                for card in self.cards(name):
                    seen |= {p.name for p in card.getChildren()}
                self.assertEqual(seen, want)

    def test_sizes_and_new_missed_calls(self):
        calls = self.dump["calls"]
        new = sum(1 for k in calls if k["type"] == 3 and k["new"])
        self.assertGreater(new, 0)
        script = ("pull-pb telecom/pb.vcf size max 0\nexpect-size %d\nexpect-missed none\n"
                  "pull-pb telecom/ich.vcf size max 0\nexpect-size %d\n"
                  "pull-pb telecom/mch.vcf size max 0\nexpect-size %d\nexpect-missed %d\n"
                  "pull-pb telecom/mch.vcf mch.vcf max 2\nexpect-missed %d\nexpect-size none\n"
                  % (CONTACTS + 1, sum(1 for k in calls if k["type"] == 1), sum(1 for k in calls if k["type"] == 3),
                     new, new))
        log = self.pull(script)
        self.assertEqual(os.path.getsize(self.book.path("size")), 0)  # the size alone, no cards
        self.assertIn("client: application parameters PhonebookSize=%d" % (CONTACTS + 1), log)
        self.assertEqual(len(self.cards("mch.vcf")), 2)
        rc, log = self.book.run("connect target pbap\npull-pb telecom/pb.vcf size max 0\nexpect-size 7\n")
        self.assertEqual(rc, 1, log)
        self.assertIn("expected PhonebookSize 7, got %d" % (CONTACTS + 1), log)

    def test_offset_and_count_windows(self):
        everyone = [self.dump["profile"]] + self.dump["contacts"]
        for offset, count in ((0, 1), (1, 3), (CONTACTS - 2, 10), (5, 0xFFFF)):
            with self.subTest(offset=offset, count=count):
                self.pull("pull-pb telecom/pb.vcf w.vcf offset %d max %d\n" % (offset, count))
                self.assertEqual([c.fn.value for c in self.cards("w.vcf")],
                                 [c["name"] for c in everyone[offset:offset + count]])

    def test_call_histories(self):
        calls = sorted(self.dump["calls"], key=lambda k: -k["date"])
        self.pull("".join("pull-pb telecom/%s.vcf %s.vcf\n" % (k, k) for k in ("ich", "och", "mch", "cch")))
        for kind, types in (("ich", {1}), ("och", {2}), ("mch", {3}), ("cch", {1, 2, 3})):
            with self.subTest(kind=kind):
                want = [k for k in calls if k["type"] in types]
                cards = self.cards(kind + ".vcf")
                self.assertEqual([c.tel.value for c in cards], [k["number"] for k in want])
                for card, k in zip(cards, want):
                    stamp = card.contents["x-irmc-call-datetime"][0]
                    self.assertEqual(types_of(stamp, "2.1"), {STAMPS[k["type"]]})
                    self.assertEqual(stamp.value, contacts_db_stamp(k))
                    self.assertEqual(card.fn.value, k["name"] or "")

    def test_single_cards(self):
        self.pull("setpath telecom\nsetpath pb\npull-card 0.vcf 0.vcf\npull-card 3.vcf 3.vcf format 3.0\n"
                  "pull-card 99.vcf x\nexpect C4\nsetpath up\nsetpath och\npull-card 1.vcf o.vcf\n")
        self.check_contact(self.cards("0.vcf")[0], self.dump["profile"], "2.1")
        self.check_contact(self.cards("3.vcf")[0], self.dump["contacts"][2], "3.0")
        newest = max((k for k in self.dump["calls"] if k["type"] == 2), key=lambda k: k["date"])
        self.assertEqual(self.cards("o.vcf")[0].tel.value, newest["number"])
        self.assertFalse(os.path.exists(self.book.path("x")))

    def test_setpath_tree(self):
        self.pull("setpath telecom\nsetpath pb\nsetpath up\nsetpath up\nsetpath up\nexpect C4\nsetpath SIM1\n"
                  "expect C4\nsetpath telecom\nsetpath nowhere\nexpect C4\nsetpath /\nsetpath pb\nexpect C4\n")


def contacts_db_stamp(call):
    import vcards
    return vcards.call_stamp(call).partition(":")[2]


@oracles.need("xmllint")
@with_book
class Listing(unittest.TestCase):
    def listing(self, name):
        path = self.book.path(name)
        r = subprocess.run(["xmllint", "--noout", path], capture_output=True, text=True, timeout=LIMIT)
        self.assertEqual(r.returncode, 0, r.stderr)
        root = ET.parse(path).getroot()
        self.assertEqual(root.tag, "vCard-listing")
        return [(c.get("handle"), c.get("name")) for c in root]

    def names(self):
        everyone = [self.dump["profile"]] + self.dump["contacts"]
        return [(("%d.vcf" % i), ";".join(c["n"][k] for k in ("family", "given", "middle", "prefix", "suffix"))
                 .rstrip(";")) for i, c in enumerate(everyone)]

    def test_orders_and_escaped_names(self):
        self.pull("setpath telecom\nsetpath pb\npull-list - idx.xml\npull-list - abc.xml order alpha\n")
        self.assertEqual(self.listing("idx.xml"), self.names())
        self.assertEqual(self.listing("abc.xml"), sorted(self.names(), key=lambda e: e[1].encode()))
        raw = self.book.read("idx.xml")
        self.assertTrue(any(ch in n for _, n in self.names() for ch in "\"'"), "names with quotes")
        self.assertNotIn('name="O\'', raw)  # quotes go out as entities
        self.assertIn("&apos;", raw)

    def test_searches_and_windows(self):
        c = next(c for c in self.dump["contacts"] if c["phones"] and c["phones"][0]["number"])
        number = c["phones"][0]["number"]
        family = c["n"]["family"]
        self.pull("setpath telecom\npull-list pb num.xml attr number search %s\n"
                  "pull-list pb fam.xml attr name search %s\npull-list pb count.xml search %s max 0\nexpect-size %d\n"
                  "pull-list pb win.xml offset 2 max 3\npull-list mch m.xml max 0\nexpect-missed %d\n"
                  % (number.replace(" ", "%20"), family.replace(" ", "%20"), family.replace(" ", "%20"),
                     sum(1 for _, n in self.names() if family.lower() in n.lower()),
                     sum(1 for k in self.dump["calls"] if k["type"] == 3 and k["new"])))
        self.assertIn(("%d.vcf" % c["_id"], self.names()[c["_id"]][1]), self.listing("num.xml"))
        fam = self.listing("fam.xml")
        self.assertTrue(fam)
        self.assertEqual(fam, [e for e in self.names() if family.lower() in e[1].lower()])
        self.assertEqual(self.listing("win.xml"), self.names()[2:5])
        self.assertEqual(os.path.getsize(self.book.path("count.xml")), 0)

    def test_a_search_value_holding_sql_is_just_text(self):
        self.pull("setpath telecom\npull-list pb sql.xml attr number search 1'%20OR%20'1'='1\n")
        self.assertEqual(self.listing("sql.xml"), [])

    def test_the_telecom_folder_itself_is_no_listing(self):
        self.pull("setpath telecom\npull-list - x.xml\nexpect C4\npull-list sim x.xml\nexpect C4\n")


@with_book
class Hostile(unittest.TestCase):
    def test_hostile_switches_are_refused_and_the_server_goes_on(self):
        for switch, want in (("notype", "C0"),
                             ("search-size 65", "C0"),
                             ("search-size 64", "A0"),
                             ("max 5 lie 4 1", "C0"),    # MaxListCount said to be 1 byte: the rest is garbage
                             ("max 5 lie 4 9", "C0"),    # said to run past the header
                             ("app-raw 0402", "C0"),     # an item cut short
                             ("app-raw 040100", "C0"),   # MaxListCount of one byte
                             ("app-raw 0402000104020005", "A0")):  # a repeated tag: the first counts
            with self.subTest(switch=switch):
                rc, log = self.book.run("connect target pbap\npull-list telecom/pb out.xml %s\nexpect %s\n"
                                        "pull-pb telecom/pb.vcf after.vcf max 1\n" % (switch, want))
                self.assertEqual(rc, 0, log)
        self.assertEqual(self.book.read("out.xml").count("<card "), 1)
        log = self.pull("pull-pb - x.vcf\nexpect C0\nsend-raw 02 0003\nexpect C0\n")
        self.assertIn("Get final Connection-Id", log)
        self.assertIn("client send Get final Connection-Id=", self.pull("pull-pb telecom/pb.vcf y notype\nexpect C0\n"))

    def test_an_abort_in_the_middle_of_a_pull(self):
        rc, log = self.book.run("connect target pbap\npull-pb telecom/pb.vcf cut.vcf abort-after 2\nexpect A0\n"
                                "pull-list telecom/pb now.xml abort-after 0\nexpect A0\n"
                                "pull-list telecom/pb short.xml abort-after 0 max 1\nexpect A0\n"
                                "pull-pb telecom/pb.vcf whole.vcf max 3\n", "--mtu", "1000")
        self.assertEqual(rc, 0, log)
        self.assertFalse(os.path.exists(self.book.path("cut.vcf")))  # an aborted pull saves nothing
        self.assertFalse(os.path.exists(self.book.path("now.xml")))
        self.assertIn("client: answers after the Abort: 0xA0\n", log)  # the Continue was answered by the Abort
        self.assertIn("client: answers after the Abort: 0x90 0xA0\n", log)  # the listing's answer, then the Abort's
        self.assertIn("client: answers after the Abort: 0xA0 0xA0\n", log)  # a whole listing, then the Abort's
        self.assertEqual(self.book.read("whole.vcf").count("BEGIN:VCARD"), 3)
        first = log.split("client> pull-pb telecom/pb.vcf cut.vcf")[1].split("client> ")[0]
        self.assertEqual(first.count("client send Get"), 2, first)
        self.assertEqual(first.count("client send Abort"), 1, first)

    def test_app_parameters_walk(self):
        self.assertEqual(pbap.parse_app(bytes.fromhex("0402000104020005")), {4: b"\x00\x01"})
        self.assertEqual(pbap.encode_app([(4, b"\x00\x05")], {4: 1}), bytes.fromhex("04010005"))
        for raw in ("04", "040300", "02ff61"):
            with self.subTest(raw=raw):
                self.assertRaises(obex_peer.ProtocolError, pbap.parse_app, bytes.fromhex(raw))

    def test_the_client_refuses_a_size_of_the_wrong_width(self):
        cl = obex_peer.Client(None, 1024)
        cl.app_answer = {}
        pbap.note_answer(cl, [(obex_peer.H_APP_PARAMS, bytes.fromhex("08020131"))])
        self.assertEqual(pbap.number(cl.app_answer[pbap.SIZE]), 0x131)
        cl.app_answer = {}
        self.assertRaises(obex_peer.ProtocolError, pbap.note_answer, cl,
                          [(obex_peer.H_APP_PARAMS, bytes.fromhex("080101"))])


def tshark(capture, *args):
    r = subprocess.run(["tshark", "-r", capture, "-d", "btrfcomm.dlci==10,obex"] + list(args), capture_output=True,
                       text=True, timeout=LIMIT)
    if r.returncode:
        raise AssertionError("tshark: %s" % r.stderr)
    return r.stdout


@oracles.need("tshark")
@with_book
class Tshark(unittest.TestCase):
    def test_a_recorded_session_decodes(self):
        new = sum(1 for k in self.dump["calls"] if k["type"] == 3 and k["new"])
        cap = self.book.path("client.btsnoop")
        rc, log = self.book.run("connect target pbap\npull-pb telecom/pb.vcf s max 0\npull-pb telecom/mch.vcf m max 0\n"
                                "pull-pb telecom/pb.vcf pb.vcf format 3.0 filter 184\nsetpath telecom\n"
                                "pull-list pb l.xml order alpha attr number search 555%20001 offset 2 max 9\n"
                                "disconnect\n", "--capture", cap, "--mtu", "4000")
        self.assertEqual(rc, 0, log)
        rows = [ln.split("\t") for ln in tshark(cap, "-Y", "obex", "-T", "fields", "-e", "obex.opcode", "-e",
                                                 "obex.resp_code", "-e", "obex.parameter.value.phonebook_size", "-e",
                                                 "obex.parameter.value.new_missed_calls", "-e",
                                                 "obex.parameter.value.format", "-e", "obex.parameter.value.filter",
                                                 "-e", "obex.parameter.value.search_value", "-e",
                                                 "obex.parameter.value.list_start_offset", "-e",
                                                 "obex.parameter.value.max_list_count").splitlines()]
        answers = [r for r in rows if r[2] or r[3]]
        self.assertEqual([(int(r[2]), r[3]) for r in answers],
                         [(CONTACTS + 1, ""), (sum(1 for k in self.dump["calls"] if k["type"] == 3), str(new))])
        self.assertIn(["0x03", "", "", "", "0x01", "0x00000000,0x00000184", "", "", ""], rows)  # the mask in two words
        self.assertIn("555 001", [r[6] for r in rows])
        self.assertIn(("2", "9"), [(r[7], r[8]) for r in rows])
        self.assertIn("Connect - Phone Book Access Profile", tshark(cap, "-Y", "obex"))
        expert = tshark(cap, "-q", "-z", "expert")
        self.assertNotIn("Errors", expert)
        self.assertNotIn("Warnings", expert)
        self.assertEqual(tshark(cap, "-Y", "_ws.malformed").strip(), "")

    def test_the_server_records_its_side(self):
        with tempfile.TemporaryDirectory() as d:
            cap = os.path.join(d, "server.btsnoop")
            book = Book("--capture", cap)
            try:
                rc, log = book.run("connect target pbap\npull-pb telecom/ich.vcf s max 0\ndisconnect\n")
                self.assertEqual(rc, 0, log)
            finally:
                book.close()
            shown = tshark(cap, "-Y", "obex")
            self.assertIn("Rcvd Connect - Phone Book Access Profile", shown)
            self.assertIn("Sent Success - Phone Book Access Profile", shown)
            sizes = tshark(cap, "-Y", "obex", "-T", "fields", "-e", "obex.parameter.value.phonebook_size").split()
            self.assertEqual(sizes, [str(sum(1 for k in book.dump["calls"] if k["type"] == 1))])
            self.assertNotIn("Errors", tshark(cap, "-q", "-z", "expert"))


class Authenticated(unittest.TestCase):
    def test_the_client_answers_the_challenge(self):
        book = Book("--auth", "pb-secret")
        try:
            rc, log = book.run("connect target pbap auth wrong\nexpect C1\n"
                               "connect target pbap auth pb-secret userid GuestUser\npull-pb telecom/pb.vcf pb.vcf max 2\n")
            self.assertEqual(rc, 0, log)
            with open(book.path("pb.vcf"), encoding="utf-8") as f:
                self.assertEqual(f.read().count("BEGIN:VCARD"), 2)
            for secret in ("pb-secret", "GuestUser", "wrong"):
                self.assertNotIn(secret, log)  # neither passwords nor the user id reach the log
            self.assertIn("client> connect target pbap auth *** userid ***", log)
            self.assertIn("Auth-Response(tags 0,1,2)", log)
            rc, log = book.run("connect target pbap challenge pb-secret auth pb-secret\n"
                               "pull-pb telecom/pb.vcf pb.vcf max 0\nexpect-size %d\n" % (CONTACTS + 1))
            self.assertEqual(rc, 0, log)
            rc, log = book.run("connect target pbap auth pb-secret challenge wrong\n")
            self.assertEqual(rc, 1, log)
            self.assertIn("digest does not match", log)
        finally:
            book.close()


if __name__ == "__main__":
    unittest.main()

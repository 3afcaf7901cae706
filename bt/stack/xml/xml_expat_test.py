"""The incremental XML parser against python3's expat on the same pieces: start tags,
attributes, text and end tags equal, once adjacent character data is joined and trimmed,
CDATA text dropped and prefix:name split (what the parser reports). Every construct of the
table's documents is shorter than the carry buffer; one that is longer ends the object as
broken.

usage: xml_expat_test.py XML_EVENTS [unittest arguments]"""

import os
import random
import subprocess
import sys
import tempfile
import unittest
import xml.parsers.expat

EVENTS = None

DOCS = {
    "prolog": b'<?xml version="1.0" encoding="UTF-8"?>\n<!DOCTYPE images-listing>\n'
    b'<images-listing version="1.0"><image handle="1000001" created="20101231T235959Z"/>'
    b"</images-listing>\n",
    "comments": b"<!-- before --><a><!-- in a -->x<!--c-->y<b>t</b><!-- - --></a><!-- after -->",
    "cdata": b"<a>one<![CDATA[ <not> a & tag ]]>two<b><![CDATA[]]></b></a>",
    "quotes": b"<a x=\"it's\" y='say \"hi\"' z = \"1\"\tw='2'><b q=\"&quot;&apos;\"/></a>",
    "references": b"<r a=\"&lt;&gt;&amp;&#65;&#x42;&#x20AC;\">x &amp; y &#233;t&#xE9; "
    b"&#128512; &lt;tag&gt;</r>",
    "crlf": b"<a>\r\n<b k=\"v\r\nw\">line one\r\nline two\rthree\n</b>\r\n</a>\r\n",
    "empty": b"<a><b/><c x=\"1\"/><d></d><e\n/></a>",
    "prefixes": b'<bip:images xmlns:bip="urn:x"><bip:image bip:handle="1" size="2"/>'
    b"<x:y:z/></bip:images>",
    "nested": b"<a>" + b"".join(b'<i n="%d">v%d</i>' % (i, i) for i in range(30)) + b"</a>",
    "utf8": "<a t='\u00e9\u20ac'>\u00fcber \u65e5\u672c</a>".encode(),
    "mixed": b"<p>start <b>bold</b> middle <i>it</i>end</p>",
}


def expat_events(pieces):
    """The oracle's events in the driver's form (hex fields), on the same pieces."""
    out, text, in_cdata = [], [], [False]

    def hx(b):
        return b.hex() if b else "-"

    def split(n):
        b = n.encode()
        if b":" in b:
            p, _, rest = b.partition(b":")
            return hx(p) + " " + hx(rest)
        return "- " + hx(b)

    def flush():
        t = "".join(text).strip(" \t\r\n")
        del text[:]
        if t:
            out.append("T " + hx(t.encode()))

    def start(name, attrs):
        flush()
        out.append("S " + split(name))
        for i in range(0, len(attrs), 2):
            out.append("A %s %s" % (split(attrs[i]), hx(attrs[i + 1].encode())))

    def end(name):
        flush()
        out.append("E " + split(name))

    def chars(d):
        if not in_cdata[0]:
            text.append(d)

    def cdata_start():
        flush()
        in_cdata[0] = True

    def cdata_end():
        in_cdata[0] = False

    p = xml.parsers.expat.ParserCreate()
    p.ordered_attributes = True
    p.StartElementHandler = start
    p.EndElementHandler = end
    p.CharacterDataHandler = chars
    p.CommentHandler = lambda d: flush()
    p.ProcessingInstructionHandler = lambda t, d: flush()
    p.StartCdataSectionHandler = cdata_start
    p.EndCdataSectionHandler = cdata_end
    for i, piece in enumerate(pieces):
        p.Parse(piece, i + 1 == len(pieces))
    flush()
    return out


def ours(doc, runs):
    """The driver's events and results for each (carry, cuts) run."""
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(doc)
    try:
        lines = "".join("%d %s\n" % (c, " ".join(map(str, cuts))) for c, cuts in runs)
        r = subprocess.run([EVENTS, f.name], input=lines.encode(), stdout=subprocess.PIPE, check=True, timeout=60)
    finally:
        os.unlink(f.name)
    got = []
    for block in r.stdout.decode().split("--\n")[:-1]:
        ls = block.splitlines()
        res = ls[-1].split()
        got.append((ls[:-1], [int(x) for x in res[1:-2]], int(res[-1])))
    return got


def pieces(doc, cuts):
    edges = [0] + sorted(set(c for c in cuts if 0 < c < len(doc))) + [len(doc)]
    return [doc[a:b] for a, b in zip(edges, edges[1:])]


class ParserAgainstExpat(unittest.TestCase):
    def check(self, name, doc, runs):
        want = expat_events([doc])
        self.assertTrue(want, name)
        for (carry, cuts), (events, results, status) in zip(runs, ours(doc, runs)):
            where = "%s carry %d cuts %s" % (name, carry, cuts)
            # the oracle sees the same pieces; its events do not depend on them
            self.assertEqual(want, expat_events(pieces(doc, cuts)), where)
            self.assertEqual(want, events, where)
            self.assertNotIn(5, results, where)
            self.assertIn(results[-1], (0, 1), where)
            self.assertEqual(3, status, where)

    def test_whole(self):
        for name, doc in DOCS.items():
            for carry in (0, 100, 200):
                self.check(name, doc, [(carry, [])])

    def test_cut_at_every_byte(self):
        for name, doc in DOCS.items():
            for carry in (100, 200):
                self.check(name, doc, [(carry, [i]) for i in range(1, len(doc))])

    def test_random_pieces(self):
        rng = random.Random(67)
        for name, doc in DOCS.items():
            for carry in (100, 200):
                runs = []
                for _ in range(40):
                    k = rng.randint(2, max(2, len(doc) // 3))
                    runs.append((carry, sorted(rng.sample(range(1, len(doc)), min(k, len(doc) - 1)))))
                self.check(name, doc, runs)

    def test_all_single_bytes(self):
        for name, doc in DOCS.items():
            self.check(name, doc, [(100, list(range(1, len(doc))))])


class LongerThanTheCarry(unittest.TestCase):
    def test_a_cut_construct_longer_than_the_carry_breaks_the_object(self):
        text = b"t" * 150
        doc = b"<a><b>" + text + b"</b><c/></a>"
        cuts = [6 + 75, 6 + 150 + 4]
        events, results, _ = ours(doc, [(100, cuts)])[0]
        # the text was kept once, then did not fit: that call says so, the next is an error
        self.assertEqual([6, 6, 5], results)
        self.assertNotIn("T " + text.hex(), events)
        self.assertNotIn("S - " + b"c".hex(), events)
        # a carry buffer that holds it reads the same pieces as expat does
        events, results, _ = ours(doc, [(200, cuts)])[0]
        self.assertEqual(expat_events(pieces(doc, cuts)), events)
        self.assertIn(results[-1], (0, 1))

    def test_without_a_carry_buffer_nothing_is_kept(self):
        doc = b"<a><b>text</b></a>"
        _, results, _ = ours(doc, [(0, [8])])[0]
        self.assertEqual([6, 5], results)


if __name__ == "__main__":
    EVENTS = sys.argv.pop(1)
    unittest.main()

"""Phonebook access for obex_peer: the client's pulls with their application parameters, and a
small phonebook server that serves the cards of a contacts_db dump. See README.md."""

import os
import struct
import sys
import urllib.parse

import obex_peer as ob

TARGET = bytes.fromhex("796135F0F0C511D809660800200C9A66")
TYPE_PB, TYPE_LIST, TYPE_CARD = b"x-bt/phonebook\0", b"x-bt/vcard-listing\0", b"x-bt/vcard\0"

# Application parameter tags and the width of the fixed ones.
ORDER, SEARCH_VALUE, SEARCH_ATTR, MAX_COUNT, OFFSET, FILTER, FORMAT, SIZE, MISSED = range(1, 10)
TAGS = {ORDER: "Order", SEARCH_VALUE: "SearchValue", SEARCH_ATTR: "SearchAttribute", MAX_COUNT: "MaxListCount",
        OFFSET: "ListStartOffset", FILTER: "Filter", FORMAT: "Format", SIZE: "PhonebookSize",
        MISSED: "NewMissedCalls"}
WIDTH = {ORDER: 1, SEARCH_ATTR: 1, MAX_COUNT: 2, OFFSET: 2, FILTER: 8, FORMAT: 1, SIZE: 2, MISSED: 1}
ORDERS = {"indexed": 0, "alpha": 1, "phonetic": 2}
ATTRS = {"name": 0, "number": 1, "sound": 2}
FORMATS = {"2.1": 0, "3.0": 1}
KINDS = ("pb", "ich", "och", "mch", "cch")
SEARCH_ROOM = 64  # the longest search value a server must take


# ---- application parameters -------------------------------------------------------------------

def encode_app(items, lies=None):
    """Tag-length-value items; lies maps a tag to the length byte to send instead of the true one."""
    out = b""
    for tag, value in items:
        n = (lies or {}).get(tag, len(value))
        out += struct.pack(">BB", tag, n) + value
    return out


def parse_app(data):
    """The items of an Application Parameters header; the first of each tag counts. An item that
    runs past the header is a protocol error."""
    out, i = {}, 0
    while i < len(data):
        if i + 2 > len(data) or i + 2 + data[i + 1] > len(data):
            raise ob.ProtocolError("application parameter 0x%02X runs past its header" % data[i])
        out.setdefault(data[i], bytes(data[i + 2:i + 2 + data[i + 1]]))
        i += 2 + data[i + 1]
    return out


def number(value):
    return int.from_bytes(value, "big")


def describe_app(items):
    parts = []
    for tag, value in sorted(items.items()):
        name = TAGS.get(tag, "0x%02X" % tag)
        if tag == SEARCH_VALUE:
            parts.append("%s=%r" % (name, value.decode("utf-8", "replace")))
        elif tag == FILTER:
            parts.append("%s=0x%s" % (name, value.hex()))
        else:
            parts.append("%s=%d" % (name, number(value)))
    return " ".join(parts)


# ---- client -----------------------------------------------------------------------------------

PULLS = {"pull-pb": TYPE_PB, "pull-list": TYPE_LIST, "pull-card": TYPE_CARD}
FLAGS = ("notype",)


def pull_options(words):
    """Reads a pull's options: pairs of a word and its value, `lie TAG LEN` and the flag `notype`."""
    items, lies, opts = [], {}, {"notype": False, "raw": None, "abort": None}
    i = 0
    while i < len(words):
        w = words[i]
        if w in FLAGS:
            opts[w] = True
            i += 1
            continue
        if w == "lie":
            lies[int(words[i + 1], 0)] = int(words[i + 2], 0)
            i += 3
            continue
        v = words[i + 1]
        i += 2
        if w == "format":
            items.append((FORMAT, bytes([FORMATS[v] if v in FORMATS else int(v, 0)])))
        elif w == "filter":
            items.append((FILTER, int(v, 16).to_bytes(8, "big")))
        elif w == "max":
            items.append((MAX_COUNT, struct.pack(">H", int(v))))
        elif w == "offset":
            items.append((OFFSET, struct.pack(">H", int(v))))
        elif w == "order":
            items.append((ORDER, bytes([ORDERS[v] if v in ORDERS else int(v, 0)])))
        elif w == "attr":
            items.append((SEARCH_ATTR, bytes([ATTRS[v] if v in ATTRS else int(v, 0)])))
        elif w == "search":
            items.append((SEARCH_VALUE, urllib.parse.unquote(v).encode()))
        elif w == "search-size":
            items.append((SEARCH_VALUE, b"a" * int(v)))
        elif w == "abort-after":
            opts["abort"] = int(v)
        elif w == "app-raw":
            opts["raw"] = bytes.fromhex(v)
        else:
            raise ob.ObexError("unknown pull option %r" % w)
    return items, lies, opts


def pull(cl, cmd, rest):
    """pull-pb, pull-list or pull-card NAME FILE [options]: a Get of that type whose body goes to
    FILE on success (an empty file when the answer has no body). The PhonebookSize and
    NewMissedCalls answers are kept for expect-size and expect-missed."""
    if len(rest) < 2:
        raise ob.ObexError("%s needs NAME and FILE" % cmd)
    name, path = rest[0], rest[1]
    items, lies, opts = pull_options(rest[2:])
    app = opts["raw"] if opts["raw"] is not None else encode_app(items, lies)
    hdr = [] if name == "-" else [(ob.H_NAME, name)]
    if not opts["notype"]:
        hdr.append((ob.H_TYPE, PULLS[cmd]))
    if app:
        hdr.append((ob.H_APP_PARAMS, app))
    cl.app_answer = {}
    return cl.get(None, path, headers=hdr, abort_after=opts["abort"])


def expect_answer(cl, cmd, rest):
    tag = SIZE if cmd == "expect-size" else MISSED
    got = getattr(cl, "app_answer", {}).get(tag)
    got = number(got) if got is not None else None
    want = None if rest[0] == "none" else int(rest[0])
    if got != want:
        ob.log("client: expected %s %s, got %s" % (TAGS[tag], rest[0], "none" if got is None else got))
        cl.failed_expect = True


def note_answer(cl, headers):
    """Decodes the Application Parameters of an answer, as a phonebook client reads them."""
    raw = ob.first(headers, ob.H_APP_PARAMS)
    if raw is None:
        return
    items = parse_app(raw)
    for tag, value in items.items():
        if tag in (SIZE, MISSED) and len(value) != WIDTH[tag]:
            raise ob.ProtocolError("%s of %d bytes" % (TAGS[tag], len(value)))
        cl.app_answer.setdefault(tag, value)
    ob.log("client: application parameters %s" % describe_app(items))


# ---- server -----------------------------------------------------------------------------------

def _xml(text):
    return (text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;")
            .replace("'", "&apos;"))


class Phonebook:
    """The objects of one dump: the phonebook (the owner's card first) and the call histories,
    newest call first."""

    def __init__(self, path):
        here = os.path.dirname(os.path.abspath(__file__))
        sys.path.insert(0, os.path.join(here, "..", "contacts_db"))
        import contacts_db
        import vcards
        self.vcards = vcards
        self.dump = contacts_db.load_json(path)
        calls = sorted(self.dump["calls"], key=lambda c: -c["date"])
        self.calls = {"ich": [c for c in calls if c["type"] == 1], "och": [c for c in calls if c["type"] == 2],
                      "mch": [c for c in calls if c["type"] == 3], "cch": calls}
        self.missed = sum(1 for c in self.dump["calls"] if c["type"] == 3 and c["new"])

    def entries(self, kind):
        if kind == "pb":
            me = self.dump["profile"] or {"name": "", "n": None}
            return [me] + self.dump["contacts"]
        return self.calls[kind]

    def card(self, kind, entry, version, filt):
        if kind == "pb":
            return self.vcards.card(entry, version, filt)
        return self.vcards.call_card(entry, version, filt)

    def handles(self, kind):
        """(handle, name, numbers) of each listing entry: pb from 0.vcf (the owner), calls from 1.vcf."""
        out = []
        for i, e in enumerate(self.entries(kind)):
            if kind == "pb":
                n = e.get("n")
                name = ";".join([n["family"], n["given"], n["middle"], n["prefix"], n["suffix"]]).rstrip(";") \
                    if n else (e.get("name") or "")
                out.append(("%d.vcf" % i, name, [p["number"] for p in e.get("phones", [])]))
            else:
                out.append(("%d.vcf" % (i + 1), e.get("name") or e["number"], [e["number"]]))
        return out


class PhonebookServer(ob.Server):
    """Serves telecom/{pb,ich,och,mch,cch} read-only; SetPath moves within that tree only."""

    def __init__(self, args, shared=None):
        super().__init__(args, shared)
        self.book = Phonebook(args.phonebook)
        if self.target is None:
            self.target = TARGET
        self.targets = {self.target}

    def folder(self):
        return "/" + "/".join(self.cwd)

    def on_put(self, code, headers):
        self.reply(ob.BAD_REQUEST)  # the phonebook is read-only
        return True

    def on_action(self, headers):
        self.reply(ob.BAD_REQUEST)
        return True

    def on_setpath(self, flags, headers):
        name = ob.first(headers, ob.H_NAME)
        if flags & 0x01:
            if not self.cwd:
                self.reply(ob.NOT_FOUND)
                return True
            self.cwd.pop()
        if name:
            allowed = ("telecom",) if not self.cwd else KINDS if self.cwd == ["telecom"] else ()
            if name not in allowed:
                self.reply(ob.NOT_FOUND)
                return True
            self.cwd.append(name)
        elif name is not None and not flags & 0x01:
            self.cwd = []
        self.reply(ob.OK)
        return True

    def kind_of(self, parts):
        if len(parts) == 2 and parts[0] == "telecom" and parts[1] in KINDS:
            return parts[1]
        return None

    def serve_get(self, headers):
        """The answer to a whole Get request, as the server's serve_get gives it."""
        obj = self.phonebook_object(headers)
        if isinstance(obj, int):
            return obj, [], None
        data, extra = obj
        if data is None:
            return ob.OK, extra, None
        return ob.OK, extra + [(ob.H_LENGTH, len(data))], data

    def phonebook_object(self, headers):
        """The object a Get asks for, as (bytes, headers for the first answer), or the response
        code that refuses it. Bytes of None answer with the headers alone, without a body."""
        kind_type = ob.first(headers, ob.H_TYPE)
        if kind_type is None:
            return ob.BAD_REQUEST
        app = parse_app(ob.first(headers, ob.H_APP_PARAMS, b""))
        for tag, value in app.items():
            if tag in WIDTH and len(value) != WIDTH[tag]:
                raise ob.ProtocolError("%s of %d bytes" % (TAGS[tag], len(value)))
        if len(app.get(SEARCH_VALUE, b"")) > SEARCH_ROOM:
            return ob.BAD_REQUEST
        ob.log("server: application parameters %s" % describe_app(app))
        name = ob.first(headers, ob.H_NAME) or ""
        version = "3.0" if number(app.get(FORMAT, b"\0")) == 1 else "2.1"
        filt = number(app.get(FILTER, b"\0"))
        count = number(app.get(MAX_COUNT, b"\xff\xff"))
        offset = number(app.get(OFFSET, b"\0"))
        if kind_type == TYPE_PB:
            if not name:
                return ob.BAD_REQUEST
            if not name.endswith(".vcf"):
                return ob.NOT_FOUND
            kind = self.kind_of(name[:-4].split("/"))
            if kind is None:
                return ob.NOT_FOUND
            entries = self.book.entries(kind)
            extra = self.answer(kind, len(entries) if count == 0 else None)
            if count == 0:
                return None, extra
            return b"".join(self.book.card(kind, e, version, filt) for e in entries[offset:offset + count]), extra
        if kind_type == TYPE_CARD:
            parts = self.cwd + name.split("/")
            kind = self.kind_of(parts[:-1])
            leaf = parts[-1]
            if kind is None or not leaf.endswith(".vcf") or not leaf[:-4].isdigit():
                return ob.NOT_FOUND
            index = int(leaf[:-4]) - (0 if kind == "pb" else 1)
            entries = self.book.entries(kind)
            if not 0 <= index < len(entries):
                return ob.NOT_FOUND
            return self.book.card(kind, entries[index], version, filt), []
        if kind_type == TYPE_LIST:
            kind = self.kind_of(self.cwd + [p for p in name.split("/") if p])
            if kind is None:
                return ob.NOT_FOUND
            rows = self.book.handles(kind)
            value = app.get(SEARCH_VALUE, b"").decode("utf-8", "replace").lower()
            if value:
                numeric = number(app.get(SEARCH_ATTR, b"\0")) == 1
                rows = [r for r in rows if (any(value in n.lower() for n in r[2]) if numeric else value in
                                            r[1].lower())]
            if number(app.get(ORDER, b"\0")) in (1, 2):
                rows.sort(key=lambda r: r[1].encode())
            extra = self.answer(kind, len(rows) if count == 0 else None)
            if count == 0:
                return None, extra
            lines = ['<?xml version="1.0"?>', '<!DOCTYPE vcard-listing SYSTEM "vcard-listing.dtd">',
                     '<vCard-listing version="1.0">']
            lines += ['<card handle="%s" name="%s"/>' % (h, _xml(n)) for h, n, _ in rows[offset:offset + count]]
            lines.append("</vCard-listing>")
            return ("\n".join(lines) + "\n").encode(), extra
        return ob.BAD_REQUEST

    def answer(self, kind, size):
        items = []
        if size is not None:
            items.append((SIZE, struct.pack(">H", size)))
        if kind == "mch":
            items.append((MISSED, bytes([min(self.book.missed, 255)])))
        return [(ob.H_APP_PARAMS, encode_app(items))] if items else []

"""Message access for obex_peer: the client's requests of a message access server (folder and
message listings, messages, pushes, status, inbox update, notification registration), a send
of event reports to a notification server, a small message access server over a generated
store for the peer's own tests, and a notification server. See README.md."""

import os
import random
import struct
import time
import xml.etree.ElementTree as ET

import bmsg
import obex_peer as ob

MAS_TARGET = bytes.fromhex("BB582B40420C11DBB0DE0800200C9A66")
MNS_TARGET = bytes.fromhex("BB582B41420C11DBB0DE0800200C9A66")
T_FOLDERS = b"x-obex/folder-listing\0"
T_LISTING = b"x-bt/MAP-msg-listing\0"
T_MESSAGE = b"x-bt/message\0"
T_STATUS = b"x-bt/messageStatus\0"
T_UPDATE = b"x-bt/MAP-messageUpdate\0"
T_NOTIFY = b"x-bt/MAP-NotificationRegistration\0"
T_EVENT = b"x-bt/MAP-event-report\0"

# Application parameter tags, their names and the width of the fixed-width ones (0: text).
PARAMS = {
    0x01: ("MaxListCount", 2), 0x02: ("ListStartOffset", 2), 0x03: ("FilterMessageType", 1),
    0x04: ("FilterPeriodBegin", 0), 0x05: ("FilterPeriodEnd", 0), 0x06: ("FilterReadStatus", 1),
    0x07: ("FilterRecipient", 0), 0x08: ("FilterOriginator", 0), 0x09: ("FilterPriority", 1),
    0x0A: ("Attachment", 1), 0x0B: ("Transparent", 1), 0x0C: ("Retry", 1), 0x0D: ("NewMessage", 1),
    0x0E: ("NotificationStatus", 1), 0x0F: ("MASInstanceID", 1), 0x10: ("ParameterMask", 4),
    0x11: ("FolderListingSize", 2), 0x12: ("MessagesListingSize", 2), 0x13: ("SubjectLength", 1),
    0x14: ("Charset", 1), 0x15: ("FractionRequest", 1), 0x16: ("FractionDeliver", 1),
    0x17: ("StatusIndicator", 1), 0x18: ("StatusValue", 1), 0x19: ("MSETime", 0),
}
TAG = {name: tag for tag, (name, _) in PARAMS.items()}
ANSWERS = ("FolderListingSize", "MessagesListingSize", "NewMessage", "MSETime", "FractionDeliver")
# Listing attributes by their ParameterMask bit.
ATTRS = ("subject", "datetime", "sender_name", "sender_addressing", "recipient_name", "recipient_addressing",
         "type", "size", "reception_status", "text", "attachment_size", "priority", "read", "sent", "protected",
         "replyto_addressing")
# FilterMessageType bits: a set bit leaves that type out.
TYPE_BITS = {"SMS_GSM": 0x01, "SMS_CDMA": 0x02, "EMAIL": 0x04, "MMS": 0x08}
FOLDERS = ("inbox", "outbox", "sent", "deleted", "draft")
HANDLE_DIGITS = 16
FILLER = b"\x30"  # the one-byte body of requests that carry none


def encode_app(items, lies=None):
    out = b""
    for tag, value in items:
        n = (lies or {}).get(tag, len(value))
        out += struct.pack(">BB", tag, n & 0xFF) + value
    return out


def parse_app(data):
    """Items by tag (the first of each counts); an item past its header or a fixed-width item of
    another width is a protocol error."""
    out, i = {}, 0
    while i < len(data):
        if i + 2 > len(data) or i + 2 + data[i + 1] > len(data):
            raise ob.ProtocolError("application parameter 0x%02X runs past its header" % data[i])
        tag, value = data[i], bytes(data[i + 2:i + 2 + data[i + 1]])
        width = PARAMS.get(tag, (None, 0))[1]
        if width and len(value) != width:
            raise ob.ProtocolError("%s of %d bytes" % (PARAMS[tag][0], len(value)))
        out.setdefault(tag, value)
        i += 2 + data[i + 1]
    return out


def request_app(headers):
    """The items of a request's Application Parameters header; None (logged) when they do not
    parse, which the servers answer with Bad Request."""
    try:
        return parse_app(ob.first(headers, ob.H_APP_PARAMS, b""))
    except ob.ProtocolError as e:
        ob.log("server: %s" % e)
        return None


def value_of(tag, raw):
    if PARAMS.get(tag, (None, 0))[1]:
        return int.from_bytes(raw, "big")
    return raw.rstrip(b"\0").decode("utf-8", "replace")


def describe_app(items):
    return " ".join("%s=%s" % (PARAMS.get(t, ("0x%02X" % t, 0))[0], value_of(t, v)) for t, v in sorted(items.items()))


def text_param(s):
    return s.encode("utf-8") + b"\0"


def xml_attr(s):
    return (s.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;").replace('"', "&quot;"))


def valid_handle(text):
    return 0 < len(text) <= HANDLE_DIGITS and all(c in "0123456789abcdefABCDEF" for c in text)


# ---- client -----------------------------------------------------------------------------------

# Options taking a value, with how each becomes an application parameter.
OPTIONS = {
    "max": ("MaxListCount", int), "offset": ("ListStartOffset", int), "mask": ("ParameterMask", lambda v: int(v, 16)),
    "types": ("FilterMessageType", lambda v: int(v, 0)), "begin": ("FilterPeriodBegin", str),
    "end": ("FilterPeriodEnd", str), "read": ("FilterReadStatus", int), "recipient": ("FilterRecipient", str),
    "originator": ("FilterOriginator", str), "priority": ("FilterPriority", int), "subject": ("SubjectLength", int),
    "attachment": ("Attachment", int), "transparent": ("Transparent", int), "retry": ("Retry", int),
    "charset": ("Charset", lambda v: {"native": 0, "utf8": 1, "utf-8": 1}.get(v) if not v.isdigit() else int(v)),
    "fraction": ("FractionRequest", lambda v: {"first": 0, "next": 1}.get(v) if not v.isdigit() else int(v)),
    "instance": ("MASInstanceID", int),
}


def options(words, defaults=()):
    """A command's options: pairs of a word and a value (`none` leaves a default out), `lie TAG
    LEN` (that item's length byte says LEN), `app-raw HEX` (the whole header as given), and the
    command's own words (folder, chunk)."""
    items, lies, own, raw = dict(defaults), {}, {}, None
    i = 0
    while i < len(words):
        w = words[i]
        if w == "lie":
            lies[int(words[i + 1], 0)] = int(words[i + 2], 0)
            i += 3
            continue
        if i + 1 >= len(words):
            raise ob.ObexError("option %r without its value" % w)
        v = words[i + 1]
        i += 2
        if w == "app-raw":
            raw = bytes.fromhex(v)
        elif w in ("folder", "chunk"):
            own[w] = v
        elif w in OPTIONS:
            name, conv = OPTIONS[w]
            if v == "none":
                items.pop(name, None)
                continue
            val = conv(v)
            if val is None:
                raise ob.ObexError("bad value %r for %s" % (v, w))
            items[name] = val
        else:
            raise ob.ObexError("unknown option %r" % w)
    enc = []
    for name, val in items.items():
        tag = TAG[name]
        width = PARAMS[tag][1]
        enc.append((tag, val.to_bytes(width, "big") if width else text_param(val)))
    app = raw if raw is not None else encode_app(enc, lies)
    return app, own


def note_answer(cl, answered):
    raw = ob.first(answered, ob.H_APP_PARAMS)
    cl.map_answer = {}
    if raw is None:
        return
    items = parse_app(raw)
    for tag, v in items.items():
        cl.map_answer[PARAMS.get(tag, ("0x%02X" % tag, 0))[0]] = value_of(tag, v)
    ob.log("client: application parameters %s" % describe_app(items))


def _get(cl, type_, name, app, path, check=None):
    hdr = [(ob.H_TYPE, type_)]
    if name is not None:
        hdr.insert(0, (ob.H_NAME, name))
    if app:
        hdr.append((ob.H_APP_PARAMS, app))
    code, data, answered = cl.get_object(hdr)
    cl.last = code
    if code != ob.OK:
        return code
    note_answer(cl, answered)
    if check and data:
        err = check(data)
        if err:
            ob.log("client: %s" % err)
            cl.last = -1
            return -1
    with open(path, "wb") as f:
        f.write(data)
    return code


def _listing_check(root_tag, entry_tag, limit):
    def check(data):
        try:
            root = ET.fromstring(data)
        except ET.ParseError as e:
            return "the listing is not well-formed XML: %s" % e
        if root.tag != root_tag:
            return "the listing's root is %s" % root.tag
        n = len(root.findall(entry_tag))
        ob.log("client: listing of %d %s entries" % (n, entry_tag))
        if limit is not None and n > limit:
            return "%d entries where %d were asked" % (n, limit)
        return None
    return check


def _limit(words):
    for i in range(len(words) - 1):
        if words[i] == "max" and words[i + 1] != "none":
            return int(words[i + 1])
    return None


def cmd_folders(cl, rest):
    app, _ = options(rest[1:])
    return _get(cl, T_FOLDERS, None, app, rest[0], _listing_check("folder-listing", "folder", _limit(rest[1:])))


def cmd_list(cl, rest):
    app, own = options(rest[1:])
    return _get(cl, T_LISTING, own.get("folder", ""), app, rest[0],
                _listing_check("MAP-msg-listing", "msg", _limit(rest[1:])))


def cmd_get(cl, rest):
    app, _ = options(rest[2:], {"Attachment": 0, "Charset": 1})
    return _get(cl, T_MESSAGE, rest[0], app, rest[1])


def _put(cl, headers, data, chunk=None):
    """A Put of data over as many packets as the peer's size (or chunk bytes each) needs."""
    hdr, off = list(headers), 0
    while True:
        room = cl.peer_mtu - 3 - 5 - 3 - sum(len(ob.encode_header(h, v)) for h, v in hdr)
        if chunk:
            room = min(room, chunk)
        if room < 1 and data:
            raise ob.ObexError("headers too long for the peer's packet size")
        block = data[off:off + max(room, 0)]
        off += len(block)
        last = off >= len(data)
        code, _, rh = cl.request(ob.PUT | ob.FINAL if last else ob.PUT,
                                 hdr + [(ob.H_END_BODY if last else ob.H_BODY, block)])
        hdr = []
        if last or code != ob.CONTINUE:
            return code, rh


def cmd_push(cl, rest):
    with open(rest[0], "rb") as f:
        data = f.read()
    app, own = options(rest[1:], {"Charset": 1})
    hdr = [(ob.H_NAME, own.get("folder", "")), (ob.H_TYPE, T_MESSAGE)]
    if app:
        hdr.append((ob.H_APP_PARAMS, app))
    code, rh = _put(cl, hdr, data, int(own["chunk"]) if "chunk" in own else None)
    cl.last = code
    if code == ob.OK:
        handle = ob.first(rh, ob.H_NAME)
        if handle is None or not valid_handle(handle):
            ob.log("client: the push was answered without a valid handle (%r)" % handle)
            cl.last = -1
            return -1
        cl.map_handle = handle
        ob.log("client: message handle %s" % handle)
    return code


def cmd_status(cl, rest):
    if len(rest) < 3 or rest[1] not in ("read", "delete"):
        raise ob.ObexError("map-status HANDLE read|delete 0|1")
    app, _ = options(rest[3:])
    app = encode_app([(0x17, bytes([0 if rest[1] == "read" else 1])), (0x18, bytes([int(rest[2])]))]) + app
    handle = cl.__dict__.get("map_handle") if rest[0] == "last" else rest[0]
    code, _ = _put(cl, [(ob.H_NAME, handle), (ob.H_TYPE, T_STATUS), (ob.H_APP_PARAMS, app)], FILLER)
    return code


def cmd_update(cl, rest):
    code, _ = _put(cl, [(ob.H_TYPE, T_UPDATE)], FILLER)
    return code


def cmd_notify(cl, rest):
    app = encode_app([(0x0E, bytes([1 if rest and rest[0] == "on" else 0]))])
    code, _ = _put(cl, [(ob.H_TYPE, T_NOTIFY), (ob.H_APP_PARAMS, app)], FILLER)
    return code


def event_report(kind, handle, folder, old_folder=None, msg_type=None):
    attrs = 'type="%s" handle="%s" folder="%s"' % (xml_attr(kind), xml_attr(handle), xml_attr(folder))
    if old_folder is not None:
        attrs += ' old_folder="%s"' % xml_attr(old_folder)
    if msg_type:
        attrs += ' msg_type="%s"' % xml_attr(msg_type)
    return ('<MAP-event-report version="1.0">\n<event %s/>\n</MAP-event-report>\n' % attrs).encode()


def cmd_event(cl, rest):
    """map-event TYPE HANDLE FOLDER [old FOLDER] [msgtype T] [instance N]: a SendEvent."""
    kind, handle, folder = rest[0], rest[1], rest[2]
    opts = dict(zip(rest[3::2], rest[4::2]))
    body = event_report(kind, handle, folder, opts.get("old"), opts.get("msgtype"))
    app = encode_app([(0x0F, bytes([int(opts.get("instance", "0"))]))])
    code, _ = _put(cl, [(ob.H_TYPE, T_EVENT), (ob.H_APP_PARAMS, app)], body)
    return code


def cmd_expect(cl, rest):
    name, want = rest[0], rest[1]
    got = cl.__dict__.get("map_answer", {}).get(name)
    if name == "handle":
        got = cl.__dict__.get("map_handle")
    ok = (got is None) if want == "none" else (got is not None and str(got) == want)
    if not ok:
        ob.log("client: expected %s %s, got %s" % (name, want, got))
        cl.failed_expect = True
    return None


COMMANDS = {"map-folders": cmd_folders, "map-list": cmd_list, "map-get": cmd_get, "map-push": cmd_push,
            "map-status": cmd_status, "map-update-inbox": cmd_update, "map-notify": cmd_notify,
            "map-event": cmd_event, "map-expect": cmd_expect}


# ---- the message access server ----------------------------------------------------------------

SUBJECTS = ("Lunch & coffee", "a < b", "Grüße aus Köln", "Re: \"quoted\"", "Plain note", "日本語の件名")
NAMES = ("Anna Berg", "Bo & Co", "Çelik Müller", "Dana <Ops>", "Eve")


def generate(count, seed):
    """A store of count inbox messages (seeded), and empty other folders."""
    rnd = random.Random(seed)
    store = {f: [] for f in FOLDERS}
    base = int(time.mktime((2026, 12, 1, 8, 0, 0, 0, 0, -1)))
    for i in range(count):
        mtype = ("SMS_GSM", "EMAIL", "SMS_GSM", "MMS")[i % 4]
        name = NAMES[rnd.randrange(len(NAMES))]
        tel = "+4917%07d" % rnd.randrange(10 ** 7)
        text = "%s %d: %s" % (SUBJECTS[i % len(SUBJECTS)], i, "x" * rnd.randrange(5, 60))
        stamp = time.strftime("%Y%m%dT%H%M%S", time.gmtime(base + i * 3600))
        store["inbox"].append(message(0x20000100000 + i, mtype, name, tel, "Me", "+4915100000", text, stamp,
                                      read=rnd.random() < 0.5, priority=i % 7 == 0))
    return store


def message(handle, mtype, sname, saddr, rname, raddr, text, stamp, read=False, priority=False, sent=False):
    return {"handle": "%X" % handle, "type": mtype, "sender_name": sname, "sender_addressing": saddr,
            "recipient_name": rname, "recipient_addressing": raddr, "text_body": text, "datetime": stamp,
            "read": read, "priority": priority, "sent": sent}


def listing_attrs(m, subject_len):
    subject = m["text_body"].split("\n")[0][:subject_len or 256]
    return {"subject": subject, "datetime": m["datetime"], "sender_name": m["sender_name"],
            "sender_addressing": m["sender_addressing"], "recipient_name": m["recipient_name"],
            "recipient_addressing": m["recipient_addressing"], "type": m["type"],
            "size": str(len(m["text_body"].encode())), "reception_status": "complete", "text": "yes",
            "attachment_size": "0", "priority": "yes" if m["priority"] else "no",
            "read": "yes" if m["read"] else "no", "sent": "yes" if m["sent"] else "no", "protected": "no",
            "replyto_addressing": m["sender_addressing"]}


class MasServer(ob.Server):
    object_puts = True

    def __init__(self, args, shared=None):
        super().__init__(args, shared)
        self.targets = {MAS_TARGET}
        if args.hostile:
            raise SystemExit("obex_peer: the message access server has no hostile switches")
        self.store = generate(args.messages, args.seed)
        self.next_handle = 0x20000200000
        self.notify = 0

    def in_msg(self):
        return self.cwd[:2] == ["telecom", "msg"]

    def folder_of(self, name):
        """The message folder a request names relative to the current one; None when none."""
        path = list(self.cwd) + ([name] if name else [])
        if len(path) == 3 and path[:2] == ["telecom", "msg"] and path[2] in self.store:
            return path[2]
        return None

    def children(self):
        if self.cwd == []:
            return ["telecom"]
        if self.cwd == ["telecom"]:
            return ["msg"]
        if self.cwd == ["telecom", "msg"]:
            return list(FOLDERS)
        return []

    def on_setpath(self, flags, headers):
        name = ob.first(headers, ob.H_NAME)
        if name and ("/" in name or "\\" in name or name in (".", "..")):
            self.reply(ob.BAD_REQUEST)  # a path, not a folder name
            return True
        cwd = list(self.cwd)
        if flags & 0x01:
            if not cwd:
                self.reply(ob.NOT_FOUND)
                return True
            cwd.pop()
        if name:
            saved, self.cwd = self.cwd, cwd
            kids = self.children()
            self.cwd = saved
            if name not in kids:
                self.reply(ob.NOT_FOUND)
                return True
            cwd.append(name)
        elif name is not None and not flags & 0x01:
            cwd = []
        self.cwd = cwd
        ob.log("server: folder /%s" % "/".join(self.cwd))
        self.reply(ob.OK)
        return True

    def serve_get(self, headers):
        type_ = ob.first(headers, ob.H_TYPE)
        app = parse_app(ob.first(headers, ob.H_APP_PARAMS, b""))
        if type_ == T_FOLDERS:
            return self.folder_listing(app)
        if type_ == T_LISTING:
            return self.msg_listing(ob.first(headers, ob.H_NAME, ""), app)
        if type_ == T_MESSAGE:
            return self.get_message(ob.first(headers, ob.H_NAME), app)
        return ob.BAD_REQUEST, [], None

    def folder_listing(self, app):
        kids = self.children()
        out = [(ob.H_APP_PARAMS, encode_app([(0x11, struct.pack(">H", len(kids)))]))]
        count = int.from_bytes(app.get(0x01, b"\xff\xff"), "big")
        start = int.from_bytes(app.get(0x02, b"\0\0"), "big")
        if count == 0:
            return ob.OK, out, None
        rows = ['<?xml version="1.0"?>', '<folder-listing version="1.0">']
        rows += ['<folder name="%s"/>' % xml_attr(k) for k in kids[start:start + count]]
        rows.append("</folder-listing>")
        return ob.OK, out, ("\n".join(rows) + "\n").encode()

    def selected(self, msgs, app):
        types = int.from_bytes(app.get(0x03, b"\0"), "big")
        begin = value_of(0x04, app[0x04]) if 0x04 in app else ""
        end = value_of(0x05, app[0x05]) if 0x05 in app else ""
        read = int.from_bytes(app.get(0x06, b"\0"), "big")
        rcpt = value_of(0x07, app[0x07]) if 0x07 in app else ""
        orig = value_of(0x08, app[0x08]) if 0x08 in app else ""
        prio = int.from_bytes(app.get(0x09, b"\0"), "big")
        out = []
        for m in msgs:
            if TYPE_BITS[m["type"]] & types:
                continue
            if begin and m["datetime"] < begin or end and m["datetime"] >= end:
                continue
            if read == 1 and m["read"] or read == 2 and not m["read"]:
                continue
            if prio == 1 and not m["priority"] or prio == 2 and m["priority"]:
                continue
            if rcpt and rcpt not in m["recipient_name"] + m["recipient_addressing"]:
                continue
            if orig and orig not in m["sender_name"] + m["sender_addressing"]:
                continue
            out.append(m)
        return out

    def msg_listing(self, name, app):
        folder = self.folder_of(name)
        if folder is None:
            return ob.NOT_FOUND, [], None
        msgs = self.selected(self.store[folder], app)
        count = int.from_bytes(app.get(0x01, b"\xff\xff"), "big")
        start = int.from_bytes(app.get(0x02, b"\0\0"), "big")
        mask = int.from_bytes(app.get(0x10, b"\0\0\0\0"), "big") or 0xFFFF
        subject_len = int.from_bytes(app.get(0x13, b"\0"), "big")
        new = any(not m["read"] for m in msgs)
        answer = encode_app([(0x12, struct.pack(">H", len(msgs))), (0x0D, bytes([1 if new else 0])),
                             (0x19, text_param(time.strftime("%Y%m%dT%H%M%S+0000", time.gmtime())))])
        out = [(ob.H_APP_PARAMS, answer)]
        if count == 0:
            return ob.OK, out, None
        rows = ['<MAP-msg-listing version="1.0">']
        for m in msgs[start:start + count]:
            attrs = listing_attrs(m, subject_len)
            shown = "".join(' %s="%s"' % (a, xml_attr(attrs[a])) for bit, a in enumerate(ATTRS) if mask & (1 << bit))
            rows.append('<msg handle="%s"%s/>' % (m["handle"], shown))
        rows.append("</MAP-msg-listing>")
        return ob.OK, out, ("\n".join(rows) + "\n").encode()

    def find(self, handle):
        for folder, msgs in self.store.items():
            for m in msgs:
                if m["handle"].lower() == handle.lstrip("0").lower():
                    return folder, m
        return None, None

    def get_message(self, handle, app):
        if handle is None or not valid_handle(handle) or 0x14 not in app:
            return ob.BAD_REQUEST, [], None
        folder, m = self.find(handle)
        if m is None:
            return ob.NOT_FOUND, [], None
        data = bmsg.write(m["text_body"], [(m["sender_name"], m["sender_addressing"])],
                          [(m["recipient_name"], m["recipient_addressing"])], m["type"],
                          "READ" if m["read"] else "UNREAD", "telecom/msg/" + folder)
        out = []
        if 0x15 in app:
            out.append((ob.H_APP_PARAMS, encode_app([(0x16, b"\x01")])))  # the last fraction
        return ob.OK, out, data

    def put_object(self, headers, body, has_body):
        type_ = ob.first(headers, ob.H_TYPE)
        app = request_app(headers)
        if app is None:
            return ob.BAD_REQUEST, []
        if type_ == T_MESSAGE:
            return self.push(ob.first(headers, ob.H_NAME, ""), app, body)
        if type_ == T_STATUS:
            return self.status(ob.first(headers, ob.H_NAME), app)
        if type_ == T_UPDATE:
            ob.log("server: update inbox")
            return ob.OK, []
        if type_ == T_NOTIFY:
            if 0x0E not in app:
                return ob.BAD_REQUEST, []
            self.notify = app[0x0E][0]
            ob.log("server: notification registration %d" % self.notify)
            return ob.OK, []
        return ob.BAD_REQUEST, []

    def push(self, name, app, body):
        folder = self.folder_of(name)
        if folder is None:
            return ob.NOT_FOUND, []
        if 0x14 not in app:
            return ob.BAD_REQUEST, []
        try:
            obj = bmsg.read(body)
        except bmsg.BmsgError as e:
            ob.log("server: push refused: %s" % e)
            return ob.BAD_REQUEST, []
        orig = obj["originators"][0] if obj["originators"] else {"name": "", "tel": []}
        rcpt = obj["recipients"][0] if obj["recipients"] else {"name": "", "tel": []}
        m = message(self.next_handle, obj["type"], orig["name"], (orig["tel"] or [""])[0], rcpt["name"],
                    (rcpt["tel"] or [""])[0], obj["text"], time.strftime("%Y%m%dT%H%M%S", time.gmtime()),
                    read=True, sent=folder == "sent")
        self.next_handle += 1
        self.store[folder].append(m)
        ob.log("server: pushed message %s into %s" % (m["handle"], folder))
        return ob.OK, [(ob.H_NAME, m["handle"])]

    def status(self, handle, app):
        if handle is None or not valid_handle(handle) or 0x17 not in app or 0x18 not in app:
            return ob.BAD_REQUEST, []
        folder, m = self.find(handle)
        if m is None:
            return ob.NOT_FOUND, []
        indicator, value = app[0x17][0], app[0x18][0]
        if indicator == 0:
            m["read"] = bool(value)
        elif indicator == 1:
            to = "deleted" if value else "inbox"
            if folder != to:
                self.store[folder].remove(m)
                self.store[to].append(m)
        else:
            return ob.BAD_REQUEST, []
        ob.log("server: status %s %s %d" % (handle, "read" if indicator == 0 else "delete", value))
        return ob.OK, []


# ---- the notification server ------------------------------------------------------------------

MNS_HOSTILE = {"put-silent", "abort-silent", "disconnect-silent"}


def say(text):
    """A line a driving test waits for, with the time it happened."""
    print("%s at=%.3f" % (text, time.monotonic()), flush=True)


class MnsServer(ob.Server):
    object_puts = True

    def __init__(self, args, shared=None):
        super().__init__(args, shared)
        self.targets = {MNS_TARGET}
        self.count = 0
        self.hostile = set(args.hostile)
        unknown = self.hostile - MNS_HOSTILE
        if unknown:
            raise SystemExit("obex_peer: unknown notification server switch %s" % " ".join(sorted(unknown)))

    def on_connect(self, extra, headers):
        r = super().on_connect(extra, headers)
        if self.connected:
            say("mns connected")
        return r

    def handle(self, pkt):
        code = pkt[0]
        if code == ob.ABORT and "abort-silent" in self.hostile:
            self.op = None
            say("abort unanswered")
            return True
        if code == ob.DISCONNECT and "disconnect-silent" in self.hostile:
            say("disconnect unanswered")
            return True
        if code == ob.DISCONNECT:
            say("mns disconnect")
        return super().handle(pkt)

    def serve(self, sock):
        try:
            super().serve(sock)
        finally:
            say("mns closed")

    def on_object_put(self, code, headers):
        # Each packet of a report, so that a test sees how the sender split it.
        first_packet = self.op is None or self.op.get("kind") != "objput"
        self.packets = 1 if first_packet else self.packets + 1
        body = sum(len(v) for h, v in headers if h in (ob.H_BODY, ob.H_END_BODY))
        names = ",".join(ob.HNAMES.get(h, "0x%02X" % h) for h, _ in headers if h != ob.H_CONN_ID)
        say("mns put packet %d final=%d headers=%s body=%d" % (self.packets, 1 if code & ob.FINAL else 0,
                                                               names or "-", body))
        if code & ob.FINAL and "put-silent" in self.hostile:
            self.op = None
            say("put unanswered")
            return True
        return super().on_object_put(code, headers)

    def put_object(self, headers, body, has_body):
        if ob.first(headers, ob.H_TYPE) != T_EVENT:
            return ob.BAD_REQUEST, []
        app = request_app(headers)
        if app is None:
            return ob.BAD_REQUEST, []
        if 0x0F not in app:
            return ob.BAD_REQUEST, []
        try:
            root = ET.fromstring(body)
        except ET.ParseError as e:
            ob.log("server: event report not well-formed: %s" % e)
            return ob.BAD_REQUEST, []
        ev = root.find("event")
        if root.tag != "MAP-event-report" or ev is None:
            return ob.BAD_REQUEST, []
        self.count += 1
        path = os.path.join(self.root, "event-%d.xml" % self.count)
        with open(path, "wb") as f:
            f.write(body)
        fields = " ".join("%s=%s" % (k, ev.get(k)) for k in ("type", "handle", "folder", "old_folder", "msg_type")
                          if ev.get(k) is not None)
        if self.args.hold_put:
            time.sleep(self.args.hold_put / 1000.0)
        say("event-report %d instance=%d %s file=%s" % (self.count, app[0x0F][0], fields, path))
        return ob.OK, []


def install():
    ob.PROFILES["mas"] = MasServer
    ob.PROFILES["mns"] = MnsServer
    ob.COMMANDS.update(COMMANDS)


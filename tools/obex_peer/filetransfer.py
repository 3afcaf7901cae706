"""File transfer and object push extras of obex_peer's client: Actions by any id, the business
card exchange, and hostile requests (names and destination names that try to leave the folder,
headers whose lengths lie)."""

import os
import struct

import obex_peer as op
from obex_peer import ObexError, first, log

# Names no server may take as they are.
NAMES = {"dot": ".", "dotdot": "..", "slash": "a/b", "backslash": "a\\b", "control": "a\x01b",
         "lead-slash": "/x", "lead-backslash": "\\x", "nul": "a\0b", "tab": "a\tb", "delete": "a\x7fb"}
# Destination names of an Action that try to leave the root, or do not fit.
DESTS = {"up": "../x", "deep": "a/../../x", "root-up": "/../x", "back-up": "\\..\\x", "dot": "./x",
         "control": "x\x07", "trailing-up": "a/..", "long": "d/" * 150 + "x"}
LYING = ("name-long", "name-short", "name-odd", "dest-long", "length-more", "length-less")
VCARD = op.VCARD


def _request(cl, code, headers, extra=b""):
    h = list(headers)
    if cl.conn_id is not None:
        h.insert(0, (op.H_CONN_ID, cl.conn_id))
    pkt = op.build(code, h, extra)
    cl.link.send(pkt, "%s %s" % (op.OPNAMES.get(code & 0x7F), op.describe(h)))
    return cl.response()[0]


def _named(cl, what, name):
    """One request of kind what carrying this Name."""
    if what == "put":
        return _request(cl, op.PUT | op.FINAL, [(op.H_NAME, name), (op.H_LENGTH, 1), (op.H_END_BODY, b"x")])
    if what == "get":
        return _request(cl, op.GET | op.FINAL, [(op.H_NAME, name)])
    if what == "delete":
        return _request(cl, op.PUT | op.FINAL, [(op.H_NAME, name)])
    if what == "setpath":
        return _request(cl, op.SETPATH, [(op.H_NAME, name)], bytes([0x02, 0]))
    if what == "action":
        return _request(cl, op.ACTION | op.FINAL, [(op.H_ACTION_ID, op.ACTIONS["copy"]), (op.H_NAME, name),
                                                   (op.H_DEST_NAME, "copy")])
    if what == "dest":
        return _request(cl, op.ACTION | op.FINAL, [(op.H_ACTION_ID, op.ACTIONS["copy"]), (op.H_NAME, "src"),
                                                   (op.H_DEST_NAME, name)])
    raise ObexError("unknown request %r" % what)


def _text(value):
    return value.encode("utf-16-be") + b"\0\0"


def _lying(cl, case, what):
    """A request whose header lengths do not add up; the packet length itself is right."""
    cid = op.encode_header(op.H_CONN_ID, cl.conn_id) if cl.conn_id is not None else b""
    name = _text("a.txt")
    if case in ("name-long", "name-short", "name-odd"):
        n = 3 + len(name) + {"name-long": 40, "name-short": -2, "name-odd": -1}[case]
        hdr = struct.pack(">BH", op.H_NAME, n) + name
        code = {"put": op.PUT | op.FINAL, "get": op.GET | op.FINAL, "action": op.ACTION | op.FINAL}[what]
        if what == "action":
            hdr = op.encode_header(op.H_ACTION_ID, 0) + hdr + op.encode_header(op.H_DEST_NAME, "b.txt")
        body = cid + hdr
    elif case == "dest-long":
        dest = _text("b.txt")
        body = cid + op.encode_header(op.H_ACTION_ID, 0) + op.encode_header(op.H_NAME, "a.txt") + \
            struct.pack(">BH", op.H_DEST_NAME, 3 + len(dest) + 40) + dest
        code = op.ACTION | op.FINAL
    else:
        # The Length header says more, or less, than the body carries.
        length = 1000 if case == "length-more" else 1
        body = cid + op.encode_header(op.H_NAME, "lying.bin") + op.encode_header(op.H_LENGTH, length) + \
            op.encode_header(op.H_END_BODY, b"z" * 100)
        code = op.PUT | op.FINAL
    pkt = struct.pack(">BH", code, 3 + len(body)) + body
    cl.link.send(pkt, "%s lying (%s) %s" % (op.OPNAMES.get(code & 0x7F), case, pkt.hex()))
    return cl.response()[0]


def cmd_ftp_hostile(cl, rest):
    kind, case = rest[0], rest[1]
    what = rest[2] if len(rest) > 2 else ("dest" if kind == "dest" else "put")
    if kind == "name":
        if case not in NAMES:
            raise ObexError("unknown name case %r" % case)
        return _named(cl, what, NAMES[case])
    if kind == "dest":
        if case not in DESTS:
            raise ObexError("unknown destination case %r" % case)
        return _named(cl, "dest", DESTS[case])
    if kind == "lying":
        if case not in LYING:
            raise ObexError("unknown lying case %r" % case)
        return _lying(cl, case, what)
    raise ObexError("ftp-hostile name|dest|lying CASE [REQUEST]")


def cmd_action_id(cl, rest):
    """An Action of any id, for ids the standard does not define."""
    hdr = [(op.H_ACTION_ID, int(rest[0], 0)), (op.H_NAME, rest[1])]
    if len(rest) > 2:
        hdr.append((op.H_DEST_NAME, rest[2]))
    return cl.request(op.ACTION | op.FINAL, hdr)[0]


def cmd_push_card(cl, rest):
    with open(rest[0], "rb") as f:
        data = f.read()
    name = rest[1] if len(rest) > 1 else os.path.basename(rest[0])
    return cl.put_object([(op.H_NAME, name), (op.H_TYPE, VCARD), (op.H_LENGTH, len(data))], data)[0]


def cmd_pull_card(cl, rest):
    """The default owner card: Type text/x-vcard and no Name."""
    code, data, answered = cl.get_object([(op.H_TYPE, VCARD)])
    if code == op.OK:
        if not data.lstrip().upper().startswith(b"BEGIN:VCARD"):
            log("client: pulled card does not begin with BEGIN:VCARD")
            return -1
        length = first(answered, op.H_LENGTH)
        if length is not None and length != len(data):
            log("client: card of %d bytes, Length %d" % (len(data), length))
            return -1
        with open(rest[0], "wb") as f:
            f.write(data)
        log("client: owner card of %d bytes" % len(data))
    return code


def cmd_exchange_cards(cl, rest):
    """Push our card, then pull theirs: the business card exchange."""
    code = cmd_push_card(cl, rest[:1])
    if code != op.OK:
        return code
    return cmd_pull_card(cl, rest[1:2])


COMMANDS = {"ftp-hostile": cmd_ftp_hostile, "action-id": cmd_action_id, "push-card": cmd_push_card,
            "pull-card": cmd_pull_card, "exchange-cards": cmd_exchange_cards}

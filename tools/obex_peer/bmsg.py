#!/usr/bin/env python3
"""bMessage objects of message access, read and written as the message access profile lays
them out:

  BEGIN:BMSG / VERSION:1.0 / STATUS:READ|UNREAD / TYPE:EMAIL|SMS_GSM|SMS_CDMA|MMS / FOLDER:...
  originator vCards, then BEGIN:BENV with the recipients' vCards and either a nested BENV or
  BEGIN:BBODY (PARTID, ENCODING, CHARSET, LANGUAGE, LENGTH, BEGIN:MSG ... END:MSG) END:BBODY,
  END:BENV, END:BMSG.

  bmsg.py read FILE          prints the object as JSON (originators, recipients, text, ...)
  bmsg.py write OUT [--type T] [--status S] [--folder F] [--from NAME;TEL]... [--to NAME;TEL]...
                    [--text TEXT] [--depth N] [--charset C] [--no-begin]

--depth nests the body in N envelopes (the profile uses at most three); --no-begin drops the
first line, so the object no longer starts with BEGIN:BMSG.
"""

import argparse
import json
import sys

TYPES = ("EMAIL", "SMS_GSM", "SMS_CDMA", "MMS")
DEPTH_LIMIT = 3  # envelopes the profile nests at most


class BmsgError(Exception):
    pass


def _vcard(name, tel, email=""):
    lines = ["BEGIN:VCARD", "VERSION:2.1", "N:%s" % name]
    if tel:
        lines.append("TEL:%s" % tel)
    if email:
        lines.append("EMAIL:%s" % email)
    lines.append("END:VCARD")
    return lines


def write(text, originators=(), recipients=(), type_="SMS_GSM", status="UNREAD", folder="telecom/msg/outbox",
          depth=1, charset="UTF-8", begin=True, benv_count=1):
    """The bMessage as bytes (CRLF lines). originators and recipients are (name, tel) pairs.
    The LENGTH counts BEGIN:MSG, the text and END:MSG with their line ends, as the profile says."""
    if type_ not in TYPES:
        raise BmsgError("type %r" % type_)
    lines = ["BEGIN:BMSG", "VERSION:1.0", "STATUS:%s" % status, "TYPE:%s" % type_, "FOLDER:%s" % folder]
    for name, tel in originators:
        lines += _vcard(name, tel)
    body_text = text.replace("\r\n", "\n").replace("\n", "\r\n")
    content = "BEGIN:MSG\r\n" + body_text + "\r\nEND:MSG\r\n"
    for _ in range(max(benv_count, 1)):
        for level in range(depth):
            lines.append("BEGIN:BENV")
            if level == 0:
                for name, tel in recipients:
                    lines += _vcard(name, tel)
        lines += ["BEGIN:BBODY", "ENCODING:8BIT", "CHARSET:%s" % charset, "LENGTH:%d" % len(content.encode("utf-8"))]
        out_tail = ["END:BBODY"] + ["END:BENV"] * depth
        lines.append(content.rstrip("\r\n"))
        lines += out_tail
    lines.append("END:BMSG")
    if not begin:
        lines = lines[1:]
    return ("\r\n".join(lines) + "\r\n").encode("utf-8")


def _card(lines, i):
    """Reads a vCard from lines[i] (BEGIN:VCARD); returns its fields and the next index."""
    card = {"name": "", "tel": [], "email": []}
    i += 1
    while i < len(lines):
        ln = lines[i]
        if ln == "END:VCARD":
            return card, i + 1
        key, _, value = ln.partition(":")
        key = key.split(";")[0].upper()
        if key in ("N", "FN") and (key == "N" or not card["name"]):
            card["name"] = value
        elif key == "TEL":
            card["tel"].append(value)
        elif key == "EMAIL":
            card["email"].append(value)
        i += 1
    raise BmsgError("vCard without END:VCARD")


def read(data, depth_limit=DEPTH_LIMIT):
    """Parses a bMessage; BmsgError when it is not one. The envelope depth is bounded: an object
    nesting more than depth_limit envelopes is refused, never followed."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise BmsgError("not UTF-8") from None
    lines = text.replace("\r\n", "\n").split("\n")
    if not lines or lines[0] != "BEGIN:BMSG":
        raise BmsgError("does not start with BEGIN:BMSG")
    out = {"version": None, "status": None, "type": None, "folder": None, "originators": [], "recipients": [],
           "depth": 0, "charset": None, "encoding": None, "length": None, "text": None}
    i, depth, seen_end = 1, 0, False
    while i < len(lines):
        ln = lines[i]
        if ln == "BEGIN:VCARD":
            card, i = _card(lines, i)
            (out["recipients"] if depth else out["originators"]).append(card)
            continue
        if ln == "BEGIN:BENV":
            depth += 1
            if depth > depth_limit:
                raise BmsgError("envelopes nested deeper than %d" % depth_limit)
            out["depth"] = max(out["depth"], depth)
        elif ln == "END:BENV":
            if depth == 0:
                raise BmsgError("END:BENV without BEGIN:BENV")
            depth -= 1
        elif ln == "BEGIN:BBODY":
            if depth == 0:
                raise BmsgError("body outside an envelope")
            i = _body(lines, i + 1, out)
            continue
        elif ln == "END:BMSG":
            if depth:
                raise BmsgError("END:BMSG inside an envelope")
            seen_end = True
            break
        elif ln:
            key, _, value = ln.partition(":")
            if key in ("VERSION", "STATUS", "TYPE", "FOLDER") and depth == 0:
                out[key.lower()] = value
            else:
                raise BmsgError("unexpected line %r" % ln[:40])
        i += 1
    if not seen_end:
        raise BmsgError("no END:BMSG")
    if out["version"] != "1.0":
        raise BmsgError("VERSION %r" % out["version"])
    if out["type"] not in TYPES:
        raise BmsgError("TYPE %r" % out["type"])
    if out["text"] is None:
        raise BmsgError("no message body")
    return out


def _body(lines, i, out):
    while i < len(lines):
        ln = lines[i]
        if ln == "BEGIN:MSG":
            j = i + 1
            while j < len(lines) and lines[j] != "END:MSG":
                j += 1
            if j >= len(lines):
                raise BmsgError("BEGIN:MSG without END:MSG")
            body = "\r\n".join(lines[i + 1:j])
            out["text"] = body if out["text"] is None else out["text"] + "\r\n" + body
            i = j + 1
            continue
        if ln == "END:BBODY":
            return i + 1
        key, _, value = ln.partition(":")
        if key in ("PARTID", "ENCODING", "CHARSET", "LANGUAGE", "LENGTH"):
            if key == "LENGTH":
                if not value.isdigit():
                    raise BmsgError("LENGTH %r" % value)
                out["length"] = int(value)
            elif key in ("CHARSET", "ENCODING"):
                out[key.lower()] = value
        elif ln:
            raise BmsgError("unexpected body line %r" % ln[:40])
        i += 1
    raise BmsgError("BEGIN:BBODY without END:BBODY")


def _pair(text):
    name, _, tel = text.partition(";")
    return name, tel


def main(argv=None):
    p = argparse.ArgumentParser(description="bMessage reader and writer")
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("read")
    r.add_argument("file")
    w = sub.add_parser("write")
    w.add_argument("out")
    w.add_argument("--type", default="SMS_GSM", choices=TYPES)
    w.add_argument("--status", default="UNREAD")
    w.add_argument("--folder", default="telecom/msg/outbox")
    w.add_argument("--from", dest="originators", action="append", default=[])
    w.add_argument("--to", dest="recipients", action="append", default=[])
    w.add_argument("--text", default="")
    w.add_argument("--depth", type=int, default=1)
    w.add_argument("--envelopes", type=int, default=1)
    w.add_argument("--charset", default="UTF-8")
    w.add_argument("--no-begin", action="store_true")
    a = p.parse_args(argv)
    if a.cmd == "read":
        with open(a.file, "rb") as f:
            data = f.read()
        try:
            obj = read(data)
        except BmsgError as e:
            print("bmsg: %s: %s" % (a.file, e), file=sys.stderr)
            return 1
        print(json.dumps(obj, ensure_ascii=False))
        return 0
    data = write(a.text, [_pair(x) for x in a.originators], [_pair(x) for x in a.recipients], a.type, a.status,
                 a.folder, a.depth, a.charset, not a.no_begin, a.envelopes)
    with open(a.out, "wb") as f:
        f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())

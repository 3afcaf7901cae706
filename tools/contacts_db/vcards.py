"""vCards 2.1 and 3.0 of the generator's contacts and calls, for a test peer that serves a
phonebook and for the owner's card files. Built from the dump alone (see contacts_db.py);
each property as the published vCard formats write it, without the limits of any phone."""

import base64
import datetime

# Phonebook property filter bits by property name.
FILTER_BITS = {"VERSION": 0, "FN": 1, "N": 2, "PHOTO": 3, "BDAY": 4, "ADR": 5, "LABEL": 6, "TEL": 7, "EMAIL": 8,
               "TITLE": 12, "ORG": 16, "NOTE": 17, "X-IRMC-CALL-DATETIME": 28}
PHONE_TYPES = {1: ("HOME", "VOICE"), 2: ("CELL", "VOICE"), 3: ("WORK", "VOICE"), 4: ("FAX", "WORK"),
               5: ("FAX", "HOME"), 6: ("PAGER",), 7: ("MSG",)}
POSTAL_TYPES = {1: ("HOME", "POSTAL"), 2: ("WORK", "POSTAL")}
CALL_STAMPS = {1: "RECEIVED", 2: "DIALED", 3: "MISSED"}


def mandatory(version):
    """Properties every card carries whatever the filter asks."""
    return ("VERSION", "N", "TEL") + (("FN",) if version == "3.0" else ())


def escape(text, version):
    text = text.replace("\\", "\\\\").replace(";", "\\;")
    if version == "3.0":
        text = text.replace(",", "\\,").replace("\r\n", "\n").replace("\n", "\\n")
    return text


def quoted_printable(raw):
    """Quoted-printable in one line: readers differ on soft line breaks, so none are written."""
    return b"".join(bytes([b]) if 0x20 < b < 0x7F and b != 0x3D else b"=%02X" % b for b in raw)


class Card:
    def __init__(self, version, filt):
        self.version, self.filt = version, filt
        self.lines = [b"BEGIN:VCARD", ("VERSION:" + version).encode()]

    def wanted(self, name):
        if not self.filt or name in mandatory(self.version):
            return True
        bit = FILTER_BITS.get(name)
        return bit is not None and bool(self.filt >> bit & 1)

    def add(self, name, value, types=(), structured=False, parts=None):
        """One text property; parts (a list of components) makes a structured value."""
        if not self.wanted(name):
            return
        v = ";".join(escape(p, self.version) for p in parts) if structured else escape(value, self.version)
        params = []
        if types:
            params += ["TYPE=" + ",".join(types)] if self.version == "3.0" else list(types)
        raw = v.encode()
        if self.version == "2.1":
            if any(b > 0x7F for b in raw):
                params.append("CHARSET=UTF-8")
            if b"\n" in raw or b"\r" in raw:
                params.append("ENCODING=QUOTED-PRINTABLE")
                raw = quoted_printable(raw.replace(b"\r\n", b"\n").replace(b"\n", b"\r\n"))
        self.lines.append(";".join([name] + params).encode() + b":" + raw)

    def photo(self, data):
        if not self.wanted("PHOTO"):
            return
        text = base64.b64encode(data).decode()
        if self.version == "2.1":
            rows = [text[i:i + 76] for i in range(0, len(text), 76)]
            self.lines.append(b"PHOTO;ENCODING=BASE64;JPEG:" + "".join("\r\n " + r for r in rows).encode() + b"\r\n")
        else:
            first, rest = text[:40], text[40:]
            self.lines.append(("PHOTO;ENCODING=b;TYPE=JPEG:" + first + "".join(
                "\r\n " + rest[i:i + 74] for i in range(0, len(rest), 74))).encode())

    def raw(self, name, value):
        if self.wanted(name):
            self.lines.append(("%s:%s" % (name, value)).encode())

    def text(self):
        return b"\r\n".join(self.lines + [b"END:VCARD"]) + b"\r\n"


def _n_parts(c):
    n = c.get("n")
    if not n:
        return [c.get("name") or "", "", "", "", ""]
    return [n["family"], n["given"], n["middle"], n["prefix"], n["suffix"]]


def card(c, version="2.1", filt=0):
    """The card of a contact (or the owner's profile) of the dump."""
    k = Card(version, filt)
    k.add("N", None, structured=True, parts=_n_parts(c))
    k.add("FN", c.get("name") or "")
    phones = [p for p in c.get("phones", [])]
    for p in phones:
        k.add("TEL", p["number"], PHONE_TYPES.get(p["type"], ()))
    if not phones:
        k.add("TEL", "")
    for m in c.get("contact_methods", []):
        if m["kind"] == 1:
            k.add("EMAIL", m["data"], ("INTERNET",))
        elif m["kind"] == 2:
            p = m["postal"] or {"pobox": "", "street": m["data"], "city": "", "region": "", "postcode": "",
                                "country": ""}
            k.add("ADR", None, POSTAL_TYPES.get(m["type"], ()), True,
                  [p["pobox"], "", p["street"], p["city"], p["region"], p["postcode"], p["country"]])
    for o in c.get("organizations", []):
        if o["company"]:
            k.add("ORG", o["company"])
        if o["title"]:
            k.add("TITLE", o["title"])
    if c.get("notes"):
        k.add("NOTE", c["notes"])
    if c.get("photo"):
        k.photo(c["photo"])
    return k.text()


def call_stamp(call):
    when = datetime.datetime.fromtimestamp(call["date"] // 1000, datetime.timezone.utc)
    return "%s:%s" % (CALL_STAMPS.get(call["type"], "RECEIVED"), when.strftime("%Y%m%dT%H%M%SZ"))


def call_card(call, version="2.1", filt=0):
    """The card of one call: who (the name when known), the number and when."""
    k = Card(version, filt)
    name = call.get("name") or ""
    k.add("N", None, structured=True, parts=[name, "", "", "", ""])
    k.add("FN", name)
    k.add("TEL", call["number"] or "")
    if k.wanted("X-IRMC-CALL-DATETIME"):
        stamp, _, when = call_stamp(call).partition(":")
        k.lines.append(("X-IRMC-CALL-DATETIME;%s:%s" % (stamp, when)).encode())
    return k.text()

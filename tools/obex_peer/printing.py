"""Printing roles of obex_peer: a printer (server --profile printer) and sender commands.

The printer takes a job channel (Target DirectPrinting) and a status channel (Target
PrintingStatus) at once. SOAP requests come in the body of a Get of type x-obex/bt-SOAP and are
answered in its response; documents come as Puts with the JobId parameter. The same server
also answers referenced-object Gets (Target DirectPrintingReferenceObjects) from its folder,
as a sender's referenced-object service does. SOAP texts are built and checked with lxml.
"""

import os
import threading

import obex_peer as op
from obex_peer import ProtocolError, first, log

etree = op.load_lxml()


def short_uuid(n):
    return bytes.fromhex("%08X00001000800000805F9B34FB" % n)


DIRECT_PRINTING, REFERENCE_OBJECTS, PRINTING_STATUS = short_uuid(0x1118), short_uuid(0x1120), short_uuid(0x1123)
T_SOAP, T_REFOBJ = b"x-obex/bt-SOAP\0", b"x-obex/referencedobject\0"
# Application parameters: name -> tag; all four bytes.
TAGS = {"Offset": 0x01, "Count": 0x02, "JobId": 0x03, "FileSize": 0x04}
NAMES = {t: n for n, t in TAGS.items()}

NS_ENV = "http://schemas.xmlsoap.org/soap/envelope/"
NS_ENC = "http://schemas.xmlsoap.org/soap/encoding/"
NS_PRINTER = "urn:schemas-bluetooth-org:service:Printer:1"
MAX_TEXT = 63

PRINTER_ATTRIBUTES = ("PrinterName", "PrinterLocation", "PrinterState", "PrinterStateReasons",
                      "DocumentFormatsSupported", "ColorSupported", "MaxCopiesSupported", "SidesSupported",
                      "NumberUpSupported", "OrientationsSupported", "MediaSizesSupported", "MediaTypesSupported",
                      "MediaLoaded", "PrintQualitySupported", "QueuedJobCount", "ImageFormatsSupported",
                      "BasicTextPageWidth", "BasicTextPageHeight", "PrinterGeneralCurrentOperator")
JOB_ATTRIBUTES = ("JobState", "JobName", "JobOriginatingUserName", "JobMediaSheetsCompleted",
                  "NumberOfInterveningJobs")
ENUMS = {
    "PrinterState": ("idle", "processing", "stopped"),
    "PrinterStateReasons": ("none", "attention-required", "media-jam", "paused", "door-open", "media-low",
                            "media-empty", "output-area-almost-full", "output-area-full", "marker-supply-low",
                            "marker-supply-empty", "marker-failure", "media-change-request", "vendor-defined"),
    "JobState": ("printing", "waiting", "stopped", "completed", "aborted", "cancelled", "unknown"),
    "Sides": ("one-sided", "two-sided-long-edge", "two-sided-short-edge"),
    "Orientation": ("portrait", "landscape", "reverse-landscape", "reverse-portrait"),
    "OrientationRequested": ("portrait", "landscape", "reverse-landscape", "reverse-portrait"),
    "PrintQuality": ("normal", "draft", "high"),
    "ColorSupported": ("true", "false"),
    "CancelOnLostLink": ("true", "false"),
}
NUMBERS = ("MaxCopiesSupported", "NumberUpSupported", "QueuedJobCount", "BasicTextPageWidth", "BasicTextPageHeight",
           "JobId", "Copies", "NumberUp", "JobMediaSheetsCompleted", "NumberOfInterveningJobs")
TEXTS = ("PrinterName", "PrinterLocation", "PrinterGeneralCurrentOperator", "JobName", "JobOriginatingUserName",
         "DocumentFormat", "MediaSize", "MediaType", "LoadedMediumSize", "LoadedMediumType", "ImageFormat")
# The request fields each operation takes, and the channel it goes on.
REQUESTS = {
    "GetPrinterAttributes": (("RequestedPrinterAttributes",), ("job", "status")),
    "CreateJob": (("JobName", "JobOriginatingUserName", "DocumentFormat", "Copies", "Sides", "NumberUp",
                   "OrientationRequested", "MediaSize", "MediaType", "PrintQuality", "CancelOnLostLink"), ("job",)),
    "GetJobAttributes": (("JobId", "RequestedJobAttributes"), ("job", "status")),
    "CancelJob": (("JobId",), ("job",)),
    "GetEvent": (("JobId",), ("status",)),
}
# The published media type names, in their order: what --media-types picks from.
MEDIA_TYPES = ("stationery", "stationery-coated", "stationery-inkjet", "stationery-preprinted",
               "stationery-letterhead", "stationery-prepunched", "stationery-fine", "stationery-heavyweight",
               "stationery-lightweight", "transparency", "envelope", "envelope-plain", "envelope-window", "continuous",
               "continuous-long", "continuous-short", "tab-stock", "pre-cut-tabs", "full-cut-tabs", "multi-part-form",
               "labels", "multi-layer", "screen", "screen-paged", "photographic", "photographic-glossy",
               "photographic-high-gloss", "photographic-semi-gloss", "photographic-satin", "photographic-matte",
               "photographic-film", "back-print-film", "cardstock", "roll")
SOAP_HOSTILE = ("soap-end-tag", "soap-namespace", "soap-long-text", "soap-enum")
STATUS_OK, STATUS_NOT_FOUND = "0x0000", "0x0406"


# ---- application parameters -------------------------------------------------------------------

def encode_params(items):
    return b"".join(bytes([TAGS[n], 4]) + (v & 0xFFFFFFFF).to_bytes(4, "big") for n, v in items)


def parse_params(data):
    """Item by item by their own lengths, taken by tag; each a four-byte number."""
    out = {}
    for tag, v in op.parse_tlv(data).items():
        if tag not in NAMES:
            log("printing: unknown application parameter 0x%02X passed over" % tag)
            continue
        if len(v) != 4:
            raise ProtocolError("application parameter %s of %d bytes, not 4" % (NAMES[tag], len(v)))
        out[NAMES[tag]] = int.from_bytes(v, "big")
    return out


# ---- SOAP texts -------------------------------------------------------------------------------

def _fill(parent, fields):
    for name, value in fields:
        e = etree.SubElement(parent, name)
        if isinstance(value, (list, tuple)):
            _fill(e, value)
        else:
            e.text = str(value)


def build_soap(operation, fields, response=False, hostile=()):
    """The SOAP text: header lines, a blank line, the envelope. CONTENT-LENGTH counts the
    envelope's bytes."""
    env = etree.Element("{%s}Envelope" % NS_ENV, nsmap={"s": NS_ENV})
    env.set("{%s}encodingStyle" % NS_ENV, NS_ENC)
    body = etree.SubElement(env, "{%s}Body" % NS_ENV)
    ns = NS_PRINTER.replace(":1", ":9") if "soap-namespace" in hostile else NS_PRINTER
    name = operation + ("Response" if response else "")
    el = etree.SubElement(body, "{%s}%s" % (ns, name), nsmap={"u": ns})
    fields = list(fields)
    if "soap-long-text" in hostile:
        fields = [(n, "L" * 200 if n in TEXTS else v) for n, v in fields]
    if "soap-enum" in hostile:
        fields = [(n, "out-of-table" if n in ENUMS else v) for n, v in fields]
    _fill(el, fields)
    text = etree.tostring(env, encoding="UTF-8", xml_declaration=False)
    if "soap-end-tag" in hostile:
        # The first closing tag of a field misspelt: the envelope is no longer well-formed.
        i = text.index(b"</", text.index(name.encode()) + len(name))
        j = text.index(b">", i)
        text = text[:j - 1] + text[j:]
    head = 'CONTENT-LENGTH: %d\r\nCONTENT-TYPE: text/xml; charset="utf-8"\r\n' % len(text)
    if not response:
        head += 'SOAPACTION: "%s#%s"\r\n' % (NS_PRINTER, operation)
    return head.encode() + b"\r\n" + text


def _walk(el):
    """Fields as [(name, text or nested list)], namespaces of the fields dropped."""
    out = []
    for c in el:
        if not isinstance(c.tag, str):
            continue  # comments
        name = etree.QName(c).localname
        out.append((name, _walk(c) if len(c) else (c.text or "").strip()))
    return out


def parse_soap(data):
    """Splits the header lines from the envelope and checks both: returns (operation, fields,
    headers). Any fault raises ProtocolError."""
    sep = data.find(b"\r\n\r\n")
    if sep < 0:
        raise ProtocolError("SOAP text without the blank line after its header lines")
    head, text = data[:sep].decode("latin-1"), data[sep + 4:]
    headers = {}
    for line in head.split("\r\n"):
        key, colon, value = line.partition(":")
        if not colon:
            raise ProtocolError("SOAP header line %r" % line)
        headers[key.strip().upper()] = value.strip()
    if headers.get("CONTENT-LENGTH") != str(len(text)):
        raise ProtocolError("CONTENT-LENGTH %s for an envelope of %d bytes" % (headers.get("CONTENT-LENGTH"),
                                                                               len(text)))
    if not headers.get("CONTENT-TYPE", "").startswith("text/xml"):
        raise ProtocolError("CONTENT-TYPE %r" % headers.get("CONTENT-TYPE"))
    parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)
    try:
        env = etree.fromstring(text, parser)
    except etree.XMLSyntaxError as e:
        raise ProtocolError("SOAP envelope not well-formed: %s" % e) from None
    if env.tag != "{%s}Envelope" % NS_ENV:
        raise ProtocolError("root %s is not a SOAP envelope" % env.tag)
    bodies = [c for c in env if c.tag == "{%s}Body" % NS_ENV]
    if len(bodies) != 1 or len(bodies[0]) != 1:
        raise ProtocolError("the envelope must hold one Body with one operation")
    call = bodies[0][0]
    q = etree.QName(call)
    if q.namespace != NS_PRINTER:
        raise ProtocolError("operation %s in namespace %s" % (q.localname, q.namespace))
    return q.localname, _walk(call), headers


def check_values(fields, path=""):
    """Enumerations in their tables, numbers numbers, texts at most 63 characters."""
    for name, v in fields:
        if isinstance(v, list):
            check_values(v, path + name + "/")
            continue
        if name in ENUMS and v not in ENUMS[name]:
            raise ProtocolError("%s%s %r is not one of its values" % (path, name, v))
        if name in NUMBERS and not v.isdigit():
            raise ProtocolError("%s%s %r is not a number" % (path, name, v))
        if name in TEXTS and len(v) > MAX_TEXT:
            raise ProtocolError("%s%s of %d characters" % (path, name, len(v)))


# ---- printer ----------------------------------------------------------------------------------

class PrinterServer(op.Server):
    object_puts = True
    concurrent = True

    def __init__(self, args, shared=None):
        super().__init__(args)
        self.targets = {DIRECT_PRINTING, PRINTING_STATUS, REFERENCE_OBJECTS}
        self.hostile = set(args.hostile)
        if self.hostile - set(SOAP_HOSTILE):
            raise SystemExit("unknown --hostile %s" % ", ".join(sorted(self.hostile - set(SOAP_HOSTILE))))
        self.shared = shared if shared is not None else {"lock": threading.RLock(), "jobs": {}, "next": 1}

        if (args.media_types or 0) > len(MEDIA_TYPES):
            raise SystemExit("--media-types: at most %d" % len(MEDIA_TYPES))

    def supported(self, base, n, make):
        """A supported list of n entries: the usual ones first, then made ones (unique, each of at
        least --entry-length characters). None keeps the usual list."""
        if n is None:
            return list(base)
        out = list(base[:n])
        for i in range(len(out), n):
            t = make(i)
            out.append(t + "x" * (self.args.entry_length - len(t)))
        return out

    def channel(self):
        return {DIRECT_PRINTING: "job", PRINTING_STATUS: "status", REFERENCE_OBJECTS: "refobj"}.get(self.conn_target)

    def serve_get(self, headers):
        type_ = first(headers, op.H_TYPE)
        if type_ == T_REFOBJ and self.channel() == "refobj":
            return self.referenced_object(headers)
        if type_ != T_SOAP or self.channel() not in ("job", "status"):
            return op.FORBIDDEN, [], None
        operation, fields, hdrs = parse_soap(first(headers, op.H_BODY, b""))
        allowed, channels = REQUESTS.get(operation, (None, ()))
        if allowed is None:
            raise ProtocolError("unknown operation %s" % operation)
        if hdrs.get("SOAPACTION") != '"%s#%s"' % (NS_PRINTER, operation):
            raise ProtocolError("SOAPACTION %s for %s" % (hdrs.get("SOAPACTION"), operation))
        if self.channel() not in channels:
            log("server: %s not on the %s channel" % (operation, self.channel()))
            return op.FORBIDDEN, [], None
        for name, _ in fields:
            if name not in allowed:
                raise ProtocolError("%s has no field %s" % (operation, name))
        check_values(fields)
        values = dict(fields)
        log("server: SOAP %s %s" % (operation, " ".join("%s=%s" % (n, v) for n, v in fields if not isinstance(v, list))))
        answer = getattr(self, "soap_" + operation)(values)
        data = build_soap(operation, answer, response=True, hostile=self.hostile)
        return op.OK, [(op.H_LENGTH, len(data))], data

    def job(self, values):
        with self.shared["lock"]:
            return self.shared["jobs"].get(int(values.get("JobId", "0")))

    def printer_state(self):
        busy = any(j["state"] == "printing" for j in self.shared["jobs"].values())
        return "processing" if busy else "idle"

    def soap_GetPrinterAttributes(self, values):
        asked = values.get("RequestedPrinterAttributes")
        names = [v for n, v in asked if n == "PrinterAttribute"] if asked else list(PRINTER_ATTRIBUTES)
        for n in names:
            if n not in PRINTER_ATTRIBUTES:
                raise ProtocolError("no printer attribute %s" % n)
        media = [("LoadedMediumDetails", [("LoadedMediumSize", "iso_a4_210x297mm" if i % 2 == 0 else
                                           "na_letter_8.5x11in"), ("LoadedMediumType", "stationery")])
                 for i in range(self.args.media_loaded)]
        jobs = self.shared["jobs"].values()
        a = self.args
        docs = self.supported(("application/vnd.pwg-xhtml-print+xml:1.0", "text/plain", "image/jpeg",
                               "text/x-vcard:2.1"), a.doc_formats, lambda i: "application/x-peer-doc-%d" % i)
        sizes = self.supported(("iso_a4_210x297mm", "na_letter_8.5x11in"), a.media_sizes,
                               lambda i: "custom_peer%d_%dx%dmm" % (i, 100 + i, 150 + i))
        images = self.supported(("image/jpeg", "image/png"), a.image_formats, lambda i: "image/x-peer-%d" % i)
        types = MEDIA_TYPES[:a.media_types] if a.media_types is not None else ("stationery", "photographic")
        table = {
            "PrinterName": "obex_peer printer", "PrinterLocation": "loopback",
            "PrinterState": self.printer_state(), "PrinterStateReasons": "none",
            "DocumentFormatsSupported": [("DocumentFormat", f) for f in docs],
            "ColorSupported": "true", "MaxCopiesSupported": 99,
            "SidesSupported": [("Sides", s) for s in ENUMS["Sides"][:2]], "NumberUpSupported": 4,
            "OrientationsSupported": [("Orientation", o) for o in ENUMS["Orientation"][:2]],
            "MediaSizesSupported": [("MediaSize", m) for m in sizes],
            "MediaTypesSupported": [("MediaType", t) for t in types],
            "MediaLoaded": media,
            "PrintQualitySupported": [("PrintQuality", q) for q in ENUMS["PrintQuality"]],
            "QueuedJobCount": sum(1 for j in jobs if j["state"] in ("waiting", "printing")),
            "ImageFormatsSupported": [("ImageFormat", f) for f in images],
            "BasicTextPageWidth": 80, "BasicTextPageHeight": 66, "PrinterGeneralCurrentOperator": "operator",
        }
        log("server: lists of %d document formats, %d media sizes, %d image formats, %d media types" %
            (len(docs), len(sizes), len(images), len(types)))
        return [(n, table[n]) for n in names] + [("OperationStatus", STATUS_OK)]

    def soap_CreateJob(self, values):
        with self.shared["lock"]:
            jid = self.shared["next"]
            self.shared["next"] += 1
            self.shared["jobs"][jid] = {"name": values.get("JobName", ""), "user": values.get("JobOriginatingUserName",
                                                                                              ""),
                                        "state": "waiting", "sheets": 0}
        log("server: job %d created" % jid)
        return [("JobId", jid), ("OperationStatus", STATUS_OK)]

    def soap_GetJobAttributes(self, values):
        job = self.job(values)
        if job is None:
            return [("JobId", values.get("JobId", "0")), ("OperationStatus", STATUS_NOT_FOUND)]
        asked = values.get("RequestedJobAttributes")
        names = [v for n, v in asked if n == "JobAttribute"] if asked else list(JOB_ATTRIBUTES)
        table = {"JobState": job["state"], "JobName": job["name"], "JobOriginatingUserName": job["user"],
                 "JobMediaSheetsCompleted": job["sheets"], "NumberOfInterveningJobs": 0}
        return [("JobId", values["JobId"])] + [(n, table[n]) for n in names if n in table] + \
            [("OperationStatus", STATUS_OK)]

    def soap_CancelJob(self, values):
        job = self.job(values)
        if job is None:
            return [("JobId", values.get("JobId", "0")), ("OperationStatus", STATUS_NOT_FOUND)]
        job["state"] = "cancelled"
        return [("JobId", values["JobId"]), ("OperationStatus", STATUS_OK)]

    def soap_GetEvent(self, values):
        job = self.job(values)
        return [("JobId", values.get("JobId", "0")), ("JobState", job["state"] if job else "unknown"),
                ("PrinterState", self.printer_state()), ("PrinterStateReasons", "none"),
                ("OperationStatus", STATUS_OK if job else STATUS_NOT_FOUND)]

    def put_object(self, headers, body, has_body):
        if self.channel() != "job":
            return op.FORBIDDEN, []
        raw = first(headers, op.H_APP_PARAMS)
        p = parse_params(raw) if raw is not None else {}
        type_ = first(headers, op.H_TYPE)
        if type_ is None:
            return op.BAD_REQUEST, []
        name = self.safe_name(first(headers, op.H_NAME)) or "document"
        if "JobId" in p:
            job = self.shared["jobs"].get(p["JobId"])
            if job is None or job["state"] in ("cancelled", "aborted", "completed"):
                return op.NOT_FOUND, []
            name = "job%d-%s" % (p["JobId"], name)
        with open(os.path.join(self.root, name), "wb") as f:
            f.write(body)
        if "JobId" in p:
            job["state"] = "completed"
            job["sheets"] += 1
        log("server: document %s of type %s, %d bytes" % (name, type_.rstrip(b"\0").decode(errors="replace"),
                                                          len(body)))
        return op.OK, []

    def referenced_object(self, headers):
        raw = first(headers, op.H_APP_PARAMS)
        p = parse_params(raw) if raw is not None else {}
        name = self.safe_name(first(headers, op.H_NAME))
        path = os.path.join(self.root, name) if name else None
        if path is None or not os.path.isfile(path):
            return op.NOT_FOUND, [], None
        if "Offset" not in p or "Count" not in p:
            return op.BAD_REQUEST, [], None
        with open(path, "rb") as f:
            data = f.read()
        count = p["Count"]
        piece = data[p["Offset"]:] if count == 0xFFFFFFFF else data[p["Offset"]:p["Offset"] + count]
        return op.OK, [(op.H_LENGTH, len(piece)), (op.H_APP_PARAMS, encode_params([("FileSize", len(data))]))], piece


# ---- sender -----------------------------------------------------------------------------------

def _soap(cl, operation, fields, path):
    """One SOAP request and its checked answer, saved whole to path; the answer's fields or None."""
    text = build_soap(operation, fields, hostile=cl.soap_hostile)
    code, data, _ = cl.get_object([(op.H_TYPE, T_SOAP)], text)
    if code != op.OK:
        return code, None
    with open(path, "wb") as f:
        f.write(data)
    try:
        name, answer, _ = parse_soap(data)
        if name != operation + "Response":
            raise ProtocolError("%s answers %s" % (name, operation))
        check_values(answer)
    except ProtocolError as e:
        log("client: %s: %s" % (operation, e))
        return -1, None
    values = dict(answer)
    status = values.get("OperationStatus")
    log("client: %s: %s" % (operation, " ".join("%s=%s" % (n, v) for n, v in answer if not isinstance(v, list))))
    if status is None:
        log("client: %s without OperationStatus" % operation)
        return -1, None
    return code, values


def _job(cl, word):
    return str(getattr(cl, "job_id", 0)) if word == "last" else word


def cmd_get_printer_attributes(cl, rest):
    fields = [("RequestedPrinterAttributes", [("PrinterAttribute", n) for n in rest[1:]])] if rest[1:] else []
    code, values = _soap(cl, "GetPrinterAttributes", fields, rest[0])
    if values is not None:
        missing = [n for n in (rest[1:] or PRINTER_ATTRIBUTES) if n not in values]
        if missing:
            log("client: GetPrinterAttributes: %s missing" % " ".join(missing))
            return -1
    return code


def cmd_create_job(cl, rest):
    fields = [tuple(w.split("=", 1)) for w in rest[1:]]
    code, values = _soap(cl, "CreateJob", fields, rest[0])
    if values is not None:
        if "JobId" not in values:
            log("client: CreateJob without a JobId")
            return -1
        cl.job_id = int(values["JobId"])
    return code


def _by_job(operation):
    def cmd(cl, rest):
        fields = [("JobId", _job(cl, rest[1]))]
        if operation == "GetJobAttributes" and rest[2:]:
            fields.append(("RequestedJobAttributes", [("JobAttribute", n) for n in rest[2:]]))
        code, values = _soap(cl, operation, fields, rest[0])
        if values is not None and values.get("OperationStatus") != STATUS_OK:
            log("client: %s: OperationStatus %s" % (operation, values.get("OperationStatus")))
            return -1
        return code
    return cmd


def cmd_send_document(cl, rest):
    with open(rest[0], "rb") as f:
        data = f.read()
    o = dict(zip(rest[2::2], rest[3::2]))
    hdr = [(op.H_TYPE, rest[1].encode() + b"\0")]
    if "name" in o:
        hdr.append((op.H_NAME, o["name"]))
    if "job" in o:
        hdr.append((op.H_APP_PARAMS, encode_params([("JobId", int(_job(cl, o["job"])))])))
    return cl.put_object(hdr, data)[0]


def cmd_ref_get(cl, rest):
    hdr = [(op.H_TYPE, T_REFOBJ), (op.H_NAME, rest[0]),
           (op.H_APP_PARAMS, encode_params([("Offset", int(rest[1])), ("Count", int(rest[2]))]))]
    code, data, answered = cl.get_object(hdr)
    if code == op.OK:
        raw = first(answered, op.H_APP_PARAMS)
        p = parse_params(raw) if raw is not None else {}
        log("client: referenced object of %d bytes: Length=%s FileSize=%s"
            % (len(data), first(answered, op.H_LENGTH), p.get("FileSize")))
        with open(rest[3], "wb") as f:
            f.write(data)
    return code


COMMANDS = {"get-printer-attributes": cmd_get_printer_attributes, "create-job": cmd_create_job,
            "get-job-attributes": _by_job("GetJobAttributes"), "cancel-job": _by_job("CancelJob"),
            "get-event": _by_job("GetEvent"), "send-document": cmd_send_document, "ref-get": cmd_ref_get,
            "soap-hostile": op.switch_command("soap_hostile", SOAP_HOSTILE, "SOAP")}

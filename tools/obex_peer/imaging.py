"""Imaging roles of obex_peer: a responder (server --profile imaging) and initiator commands.

The responder keeps the images of its folder under seven-digit handles, answers each imaging
operation by its Type under the Targets that allow it, and after a StartPrint pulls the images
the print order names from the initiator's referenced-objects server with GetPartialImage.
Every XML object is built with lxml and checked against the RELAX NG schemas in schemas/.
"""

import os
import struct
import threading
import time

import obex_peer as op
from obex_peer import ObexError, ProtocolError, first, log

etree = op.load_lxml()


def uuid(text):
    return bytes.fromhex(text.replace("-", ""))


TARGETS = {
    "ImagePush": uuid("E33D9545-8374-4AD7-9EC5-C16BE31EDE8E"),
    "ImagePull": uuid("8EE9B3D0-4608-11D5-841A-0002A5325B4E"),
    "AdvancedImagePrinting": uuid("92353350-4608-11D5-841A-0002A5325B4E"),
    "AutomaticArchive": uuid("940126C0-4608-11D5-841A-0002A5325B4E"),
    "RemoteCamera": uuid("947E7420-4608-11D5-841A-0002A5325B4E"),
    "RemoteDisplay": uuid("94C7CD20-4608-11D5-841A-0002A5325B4E"),
    "ReferencedObjects": uuid("8E61F95D-1A79-11D4-8EA4-00805F9B9834"),
    "ArchivedObjects": uuid("8E61F95E-1A79-11D4-8EA4-00805F9B9834"),
}
SECONDARY = ("ReferencedObjects", "ArchivedObjects")

H_IMG_HANDLE, H_IMG_DESCRIPTION = 0x30, 0x71
op.HNAMES.update({H_IMG_HANDLE: "Img-Handle", H_IMG_DESCRIPTION: "Img-Description"})
op.SHOWN_AS_TEXT.add(H_IMG_DESCRIPTION)

# Application parameters: tag -> (name, size in bytes).
PARAMS = {0x01: ("NbReturnedHandles", 2), 0x02: ("ListStartOffset", 2), 0x03: ("LatestCapturedImages", 1),
          0x04: ("PartialFileLength", 4), 0x05: ("PartialFileStartOffset", 4), 0x06: ("TotalFileSize", 4),
          0x07: ("EndFlag", 1), 0x08: ("RemoteDisplay", 1), 0x09: ("ServiceID", 16), 0x0A: ("StoreFlag", 1)}
TAG = {name: tag for tag, (name, _) in PARAMS.items()}
DISPLAY = {"next": 1, "previous": 2, "select": 3, "current": 4}

T_CAPS, T_LISTING, T_PROPS = b"x-bt/img-capabilities\0", b"x-bt/img-listing\0", b"x-bt/img-properties\0"
T_IMG, T_THM, T_ATT, T_PARTIAL = b"x-bt/img-img\0", b"x-bt/img-thm\0", b"x-bt/img-attachment\0", b"x-bt/img-partial\0"
T_DISPLAY, T_PRINT, T_ARCHIVE, T_STATUS = b"x-bt/img-display\0", b"x-bt/img-print\0", b"x-bt/img-archive\0", \
    b"x-bt/img-status\0"

# Which operations each service allows, as (operation, Type).
ALLOWED = {
    "ImagePush": {("put", T_IMG), ("put", T_THM), ("put", T_ATT), ("get", T_CAPS)},
    "ImagePull": {("get", T_CAPS), ("get", T_LISTING), ("get", T_PROPS), ("get", T_IMG), ("get", T_THM),
                  ("get", T_ATT), ("delete", T_IMG)},
    "AdvancedImagePrinting": {("get", T_CAPS), ("put", T_PRINT), ("get", T_STATUS)},
    "AutomaticArchive": {("put", T_ARCHIVE), ("get", T_STATUS)},
    "RemoteCamera": {("get", T_PROPS), ("get", T_IMG), ("get", T_THM)},
    "RemoteDisplay": {("get", T_CAPS), ("get", T_LISTING), ("put", T_IMG), ("put", T_THM), ("put", T_ATT),
                      ("put", T_DISPLAY)},
    "ReferencedObjects": {("get", T_PARTIAL), ("get", T_CAPS), ("get", T_PROPS), ("get", T_IMG),
                          ("get", T_THM), ("get", T_ATT)},
    "ArchivedObjects": {("get", T_LISTING), ("get", T_PROPS), ("get", T_IMG), ("get", T_THM), ("get", T_ATT),
                        ("delete", T_IMG)},
}

HOSTILE = ("params-long", "params-short", "params-unknown", "params-order", "handle-long", "huge-numbers",
           "listing-extra")
HUGE = "184467440737095516160"  # past any 64-bit counter
SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "schemas")
ROOTS = {"image-descriptor": "image-descriptor", "image-handles-descriptor": "image-handles-descriptor",
         "attachment-descriptor": "attachment-descriptor", "images-listing": "images-listing",
         "image-properties": "image-properties", "imaging-capabilities": "imaging-capabilities"}
_schemas = {}


# ---- application parameters -------------------------------------------------------------------

def encode_params(items, hostile=()):
    """items: [(name, int or bytes)]. The hostile switches lie about a length, add tags nobody
    knows, or turn the order round."""
    raw = []
    for name, v in items:
        tag = TAG[name]
        size = PARAMS[tag][1]
        raw.append([tag, v if isinstance(v, bytes) else v.to_bytes(size, "big")])
    if "params-order" in hostile:
        raw.reverse()
    if "params-unknown" in hostile:
        raw.insert(0, [0x7E, b"\x01\x02\x03"])
        raw.append([0xF0, b""])
    out = b"".join(struct.pack(">BB", t, len(v)) + v for t, v in raw)
    if "params-short" in hostile and raw:
        # The first item one byte short of its tag's size; the rest follows it.
        t, v = raw[0]
        out = struct.pack(">BB", t, len(v) - 1) + v[:-1] + out[2 + len(v):]
    if "params-long" in hostile and raw:
        # The last item says it runs past the header's end.
        t, v = raw[-1]
        out = out[:len(out) - len(v) - 2] + struct.pack(">BB", t, len(v) + 9) + v
    return out


def parse_params(data):
    """Each item by its own length, taken by its tag; a known tag must have its size."""
    out = {}
    for tag, v in op.parse_tlv(data).items():
        n = len(v)
        if tag not in PARAMS:
            log("imaging: unknown application parameter 0x%02X (%d bytes) passed over" % (tag, n))
            continue
        name, size = PARAMS[tag]
        if n != size:
            raise ProtocolError("application parameter %s of %d bytes, not %d" % (name, n, size))
        out[name] = v if size == 16 else int.from_bytes(v, "big")
    return out


def describe_params(data):
    try:
        return " ".join("%s=%s" % (k, v.hex() if isinstance(v, bytes) else v) for k, v in parse_params(data).items())
    except ProtocolError as e:
        return "damaged (%s)" % e


# ---- XML objects ------------------------------------------------------------------------------

def _element(tag, attrs, children=()):
    e = etree.Element(tag, {k: str(v) for k, v in attrs.items() if v is not None})
    for c in children:
        e.append(c)
    return e


def _doc(root):
    return etree.tostring(root, encoding="UTF-8", xml_declaration=True, pretty_print=True)


def image_descriptor(encoding, pixel, size=None, maxsize=None, transformation=None):
    return _doc(_element("image-descriptor", {"version": "1.0"}, [
        _element("image", {"encoding": encoding, "pixel": pixel, "size": size, "maxsize": maxsize,
                           "transformation": transformation})]))


def handles_descriptor(created=None, modified=None, encoding=None, pixel=None):
    return _doc(_element("image-handles-descriptor", {"version": "1.0"}, [
        _element("filtering-parameters", {"created": created, "modified": modified, "encoding": encoding,
                                          "pixel": pixel})]))


def attachment_descriptor(name, size, content_type, charset=None, created=None):
    return _doc(_element("attachment-descriptor", {"version": "1.0"}, [
        _element("attachment", {"content-type": content_type, "charset": charset, "name": name, "size": size,
                                "created": created})]))


def images_listing(entries):
    return _doc(_element("images-listing", {"version": "1.0"},
                         [_element("image", {"handle": h, "created": c, "modified": m}) for h, c, m in entries]))


def image_properties(handle, friendly, native, variants=(), attachments=()):
    kids = [_element("native", native)] + [_element("variant", v) for v in variants] + \
        [_element("attachment", a) for a in attachments]
    return _doc(_element("image-properties", {"version": "1.0", "handle": handle, "friendly-name": friendly}, kids))


def imaging_capabilities(huge=False):
    big = HUGE if huge else None
    return _doc(_element("imaging-capabilities", {"version": "1.0"}, [
        _element("preferred-format", {"encoding": "JPEG", "pixel": "1280*960", "maxsize": big}),
        _element("image-formats", {"encoding": "JPEG", "pixel": "160*120-1280*960", "maxsize": big or 2000000}),
        _element("image-formats", {"encoding": "PNG", "pixel": "80*60-640*480"}),
        _element("attachment-formats", {"content-type": "text/plain", "charset": "UTF-8"}),
        _element("filtering-parameters", {"created": "1", "modified": "1"}),
        _element("DPOF-options", {"standard-print": "1", "index-print": "1"})]))


def parse_xml(data):
    parser = etree.XMLParser(resolve_entities=False, no_network=True, load_dtd=False)
    try:
        return etree.fromstring(data, parser)
    except etree.XMLSyntaxError as e:
        raise ProtocolError("not well-formed XML: %s" % e) from None


def check(kind, data):
    """Parses an imaging object and validates it by its schema; returns its root element."""
    root = parse_xml(data)
    if kind not in _schemas:
        _schemas[kind] = etree.RelaxNG(etree.parse(os.path.join(SCHEMAS, kind + ".rng")))
    schema = _schemas[kind]
    if not schema.validate(root):
        raise ProtocolError("%s does not match its schema: %s" % (kind, schema.error_log.last_error))
    return root


# ---- responder --------------------------------------------------------------------------------

def image_size(path):
    """Width and height of a PNG or JPEG, read from its header; None for anything else."""
    with open(path, "rb") as f:
        head = f.read(1 << 16)
    if head[:8] == b"\x89PNG\r\n\x1a\n" and len(head) >= 24:
        return struct.unpack(">II", head[16:24])
    if head[:2] == b"\xff\xd8":
        i = 2
        while i + 9 < len(head) and head[i] == 0xFF:
            marker, n = head[i + 1], struct.unpack(">H", head[i + 2:i + 4])[0]
            if marker in (0xC0, 0xC1, 0xC2):
                h, w = struct.unpack(">HH", head[i + 5:i + 9])
                return w, h
            i += 2 + n
    return None


def encoding_of(name):
    ext = os.path.splitext(name)[1].lower()
    return {".jpg": "JPEG", ".jpeg": "JPEG", ".png": "PNG", ".gif": "GIF", ".bmp": "BMP"}.get(ext, "JPEG")


class ImagingServer(op.Server):
    object_puts = True
    concurrent = True

    def __init__(self, args, shared=None):
        super().__init__(args)
        self.targets = set(TARGETS.values())
        self.hostile = set(args.hostile)
        if self.hostile - set(HOSTILE):
            raise SystemExit("unknown --hostile %s" % ", ".join(sorted(self.hostile - set(HOSTILE))))
        self.shared = shared if shared is not None else {"lock": threading.RLock(), "handles": {},
                                                         "next": 1000001, "display": None, "print": None}

    def service(self):
        for name, uu in TARGETS.items():
            if uu == self.conn_target:
                return name
        return None

    def allowed(self, kind, type_):
        if (kind, type_) in ALLOWED.get(self.service(), ()):
            return True
        log("server: %s of %s not allowed under %s" % (kind, (type_ or b"").rstrip(b"\0").decode(errors="replace"),
                                                      self.service()))
        return False

    # Handles stay with their images while the server runs; new images take the next number.
    def images(self):
        with self.shared["lock"]:
            names = sorted(n for n in os.listdir(self.root) if os.path.isfile(os.path.join(self.root, n))
                           and not n.endswith(".part"))
            known = self.shared["handles"]
            for h in [h for h, n in known.items() if n not in names]:
                del known[h]
            have = set(known.values())
            for n in names:
                if n not in have:
                    self.new_handle(n)
            return sorted(known.items())

    def new_handle(self, name):
        with self.shared["lock"]:
            h = "%07d" % self.shared["next"]
            self.shared["next"] += 1
            self.shared["handles"][h] = name
            return h

    def image(self, headers):
        handle = first(headers, H_IMG_HANDLE)
        names = dict(self.images())
        if handle not in names:
            return None, None
        return handle, os.path.join(self.root, names[handle])

    def handle_out(self, h):
        return "1" + h + "0" if "handle-long" in self.hostile else h

    def params(self, headers):
        raw = first(headers, op.H_APP_PARAMS)
        return parse_params(raw) if raw is not None else {}

    def out_params(self, items):
        return (op.H_APP_PARAMS, encode_params(items, self.hostile))

    def serve_get(self, headers):
        type_ = first(headers, op.H_TYPE)
        if type_ is not None and not self.allowed("get", type_):
            return op.FORBIDDEN, [], None
        p = self.params(headers)
        huge = "huge-numbers" in self.hostile
        if type_ == T_CAPS:
            data = imaging_capabilities(huge)
            return op.OK, [(op.H_LENGTH, len(data))], data
        if type_ == T_LISTING:
            return self.get_listing(headers, p)
        if type_ == T_PROPS:
            handle, path = self.image(headers)
            if path is None:
                return op.NOT_FOUND, [], None
            wh = image_size(path)
            native = {"encoding": encoding_of(path), "pixel": "%d*%d" % wh if wh else "640*480",
                      "size": HUGE if huge else os.path.getsize(path)}
            data = image_properties(self.handle_out(handle), os.path.basename(path), native,
                                    [{"encoding": native["encoding"], "pixel": native["pixel"]}])
            return op.OK, [(op.H_LENGTH, len(data))], data
        if type_ in (T_IMG, T_THM):
            handle, path = self.image(headers)
            if type_ == T_THM and path is not None:
                path = os.path.join(self.root, ".thumbnails", handle)
            if path is None or not os.path.isfile(path):
                return op.NOT_FOUND, [], None
            desc = first(headers, H_IMG_DESCRIPTION)
            if type_ == T_IMG and desc:
                want = check("image-descriptor", desc).find("image")
                if want.get("encoding") != encoding_of(path):
                    return op.NOT_ACCEPTABLE, [], None  # no conversions here
            with open(path, "rb") as f:
                data = f.read()
            return op.OK, [(op.H_LENGTH, len(data))], data
        if type_ == T_PARTIAL:
            return self.get_partial(headers, p)
        if type_ == T_STATUS:
            job = self.shared["print"]
            if job is None:
                return op.NOT_FOUND, [], None
            state = job["state"]
            log("server: status %s" % state)
            return {"running": op.CONTINUE, "done": op.OK}.get(state, 0xD0), [], None
        return op.BAD_REQUEST, [], None

    def get_listing(self, headers, p):
        desc = first(headers, H_IMG_DESCRIPTION)
        filt = None
        if desc:
            filt = check("image-handles-descriptor", desc).find("filtering-parameters")
        images = self.images()
        if filt is not None and filt.get("encoding"):
            images = [(h, n) for h, n in images if encoding_of(n) == filt.get("encoding")]
        if p.get("LatestCapturedImages"):
            images.sort(key=lambda hn: -os.path.getmtime(os.path.join(self.root, hn[1])))
        count = p.get("NbReturnedHandles", 0xFFFF)
        start = p.get("ListStartOffset", 0)
        if count == 0:
            # Only the number of images is asked for.
            return op.OK, [self.out_params([("NbReturnedHandles", len(images))])], images_listing([])
        chosen = images[start:start + count]
        entries = []
        for h, n in chosen:
            t = os.path.getmtime(os.path.join(self.root, n))
            stamp = op_time(t)
            entries.append((self.handle_out(h), stamp, stamp))
        if "listing-extra" in self.hostile:
            # Invented handles past the count asked: 300 more, 1300 entries at the most.
            entries += [("%07d" % (9000000 + i), None, None) for i in range(min(count, 1000) + 300 - len(entries))]
        out = [self.out_params([("NbReturnedHandles", min(count, len(entries)))]),
               (H_IMG_DESCRIPTION, desc or handles_descriptor())]
        return op.OK, out, images_listing(entries)

    def get_partial(self, headers, p):
        name = self.safe_name(first(headers, op.H_NAME))
        path = os.path.join(self.root, name) if name else None
        if path is None or not os.path.isfile(path):
            return op.NOT_FOUND, [], None
        if "PartialFileLength" not in p or "PartialFileStartOffset" not in p:
            return op.BAD_REQUEST, [], None
        with open(path, "rb") as f:
            data = f.read()
        start = p["PartialFileStartOffset"]
        n = p["PartialFileLength"]
        piece = data[start:] if n == 0xFFFFFFFF else data[start:start + n]
        end = 1 if start + len(piece) >= len(data) else 0
        out = [self.out_params([("PartialFileLength", len(piece)), ("TotalFileSize", len(data)), ("EndFlag", end)])]
        return op.OK, out, piece

    def put_object(self, headers, body, has_body):
        type_ = first(headers, op.H_TYPE)
        kind = "put" if has_body or type_ != T_IMG else "delete"
        if not self.allowed(kind, type_):
            return op.FORBIDDEN, []
        p = self.params(headers)
        if kind == "delete":
            handle, path = self.image(headers)
            if path is None:
                return op.NOT_FOUND, []
            os.unlink(path)
            log("server: deleted %s" % handle)
            return op.OK, []
        if type_ == T_IMG:
            name = self.safe_name(first(headers, op.H_NAME))
            desc = first(headers, H_IMG_DESCRIPTION)
            if name is None or not desc:
                return op.BAD_REQUEST, []
            check("image-descriptor", desc)
            if os.path.exists(os.path.join(self.root, name)):
                name = "%s-%s" % (self.shared["next"], name)
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(body)
            handle = self.new_handle(name)
            log("server: stored %s as %s" % (name, handle))
            code = 0xA6 if self.args.ask_thumbnail else op.OK  # Partial Content asks for the thumbnail
            return code, [(H_IMG_HANDLE, self.handle_out(handle))]
        if type_ in (T_THM, T_ATT):
            handle, path = self.image(headers)
            if path is None:
                return op.NOT_FOUND, []
            if type_ == T_THM:
                dest = os.path.join(self.root, ".thumbnails", handle)
            else:
                att = check("attachment-descriptor", first(headers, H_IMG_DESCRIPTION) or b"").find("attachment")
                base = self.safe_name(att.get("name"))
                if base is None:
                    return op.BAD_REQUEST, []
                dest = os.path.join(self.root, ".attachments", handle, base)
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            with open(dest, "wb") as f:
                f.write(body)
            return op.OK, []
        if type_ == T_DISPLAY:
            return self.remote_display(headers, p)
        if type_ in (T_PRINT, T_ARCHIVE):
            if "ServiceID" not in p:
                return op.BAD_REQUEST, []
            self.start_print(body, p["ServiceID"], "ReferencedObjects" if type_ == T_PRINT else "ArchivedObjects")
            return op.OK, []
        return op.BAD_REQUEST, []

    def remote_display(self, headers, p):
        what = p.get("RemoteDisplay")
        images = [h for h, _ in self.images()]
        cur = self.shared["display"]
        if what == DISPLAY["select"]:
            cur = first(headers, H_IMG_HANDLE)
            if cur not in images:
                return op.NOT_FOUND, []
        elif what in (DISPLAY["next"], DISPLAY["previous"]):
            if not images:
                return op.NOT_FOUND, []
            i = images.index(cur) if cur in images else -1
            cur = images[(i + (1 if what == DISPLAY["next"] else -1)) % len(images)]
        elif what != DISPLAY["current"]:
            return op.BAD_REQUEST, []
        self.shared["display"] = cur
        log("server: displaying %s" % cur)
        return op.OK, [(H_IMG_HANDLE, self.handle_out(cur or ""))]

    def start_print(self, order, service_id, target):
        names = []
        for line in order.decode("latin-1").splitlines():
            key, _, value = line.partition("=")
            if key.strip() == "IMG SRC":
                names.append(value.strip().strip('"'))
        job = {"state": "running", "names": names}
        self.shared["print"] = job
        log("server: print order of %d images for service %s" % (len(names), service_id.hex()))
        if not self.args.secondary:
            job["state"] = "done"
            return
        threading.Thread(target=self.pull_referenced, args=(job, target), daemon=True).start()

    def pull_referenced(self, job, target):
        """The secondary connection: each image of the order in pieces until its EndFlag."""
        host, _, port = self.args.secondary.rpartition(":")
        try:
            sock = connect_retrying(host or "127.0.0.1", int(port))
            cl = op.Client(op.Link(sock, self.args.framing, "secondary"), self.args.mtu)
            if cl.connect(TARGETS[target]) != op.OK:
                raise ObexError("secondary Connect refused")
            out = os.path.join(self.root, ".printed")
            os.makedirs(out, exist_ok=True)
            for name in job["names"]:
                data = bytearray()
                while True:
                    code, piece, p = get_partial(cl, name, len(data), self.args.partial_size)
                    if code != op.OK:
                        raise ObexError("GetPartialImage of %s: %s" % (name, op.resp_name(code)))
                    data += piece
                    if p.get("EndFlag") or not piece:
                        break
                if len(data) != p.get("TotalFileSize"):
                    raise ObexError("%s: %d bytes, TotalFileSize %s" % (name, len(data), p.get("TotalFileSize")))
                base = self.safe_name(name) or "image"
                with open(os.path.join(out, base), "wb") as f:
                    f.write(data)
                log("server: printed %s (%d bytes)" % (base, len(data)))
            cl.request(op.DISCONNECT)
            sock.close()
            job["state"] = "done"
        except (ObexError, EOFError, OSError) as e:
            log("server: print failed: %s" % e)
            job["state"] = "failed"


def connect_retrying(host, port):
    # The initiator may bring its referenced-objects server up only after the print order.
    deadline = time.monotonic() + op.TIMEOUT
    while True:
        try:
            return op.socket.create_connection((host, port), timeout=op.TIMEOUT)
        except ConnectionRefusedError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def op_time(t):
    return time.strftime("%Y%m%dT%H%M%SZ", time.gmtime(t))


# ---- initiator --------------------------------------------------------------------------------

def get_partial(cl, name, offset, length, hostile=()):
    hdr = [(op.H_TYPE, T_PARTIAL), (op.H_NAME, name),
           (op.H_APP_PARAMS, encode_params([("PartialFileLength", length), ("PartialFileStartOffset", offset)],
                                           hostile))]
    code, data, answered = cl.get_object(hdr)
    raw = first(answered, op.H_APP_PARAMS)
    return code, data, parse_params(raw) if raw is not None else {}


def _opts(rest, start):
    return dict(zip(rest[start::2], rest[start + 1::2]))


def _handle(cl, word):
    if word == "last":
        return getattr(cl, "img_handle", None) or ""
    return word


def _save(path, data):
    with open(path, "wb") as f:
        f.write(data)


def _checked(kind, data, what):
    try:
        return check(kind, data)
    except ProtocolError as e:
        log("client: %s: %s" % (what, e))
        return None


def _get_object(cl, hdr, kind, path):
    """A Get of one imaging object, saved to path and checked against its schema."""
    code, data, _ = cl.get_object(hdr)
    if code == op.OK:
        _save(path, data)
        if _checked(kind, data, kind) is None:
            return -1
    return code


def cmd_capabilities(cl, rest):
    return _get_object(cl, [(op.H_TYPE, T_CAPS)], "imaging-capabilities", rest[0])


def cmd_images_list(cl, rest):
    o = _opts(rest, 1)
    count = int(o.get("count", 0xFFFF))
    items = [("NbReturnedHandles", count), ("ListStartOffset", int(o.get("offset", 0))),
             ("LatestCapturedImages", int(o.get("latest", 0)))]
    desc = handles_descriptor(encoding=o.get("encoding"), created=o.get("created"), pixel=o.get("pixel"))
    if "huge-numbers" in cl.img_hostile:
        desc = handles_descriptor(pixel="%s*%s" % (HUGE, HUGE))
    hdr = [(op.H_TYPE, T_LISTING), (op.H_APP_PARAMS, encode_params(items, cl.img_hostile)), (H_IMG_DESCRIPTION, desc)]
    code, data, answered = cl.get_object(hdr)
    if code != op.OK:
        return code
    _save(rest[0], data)
    raw = first(answered, op.H_APP_PARAMS)
    p = parse_params(raw) if raw is not None else {}
    root = _checked("images-listing", data, "listing")
    if root is None:
        return -1
    entries = root.findall("image")
    log("client: listing of %d images, NbReturnedHandles %s" % (len(entries), p.get("NbReturnedHandles")))
    if count and len(entries) > count:
        log("client: listing: %d entries, %d asked" % (len(entries), count))
        return -1
    if count and p.get("NbReturnedHandles") != len(entries):
        log("client: listing: NbReturnedHandles %s for %d entries" % (p.get("NbReturnedHandles"), len(entries)))
        return -1
    if first(answered, H_IMG_DESCRIPTION) and \
            _checked("image-handles-descriptor", first(answered, H_IMG_DESCRIPTION), "listing filter") is None:
        return -1
    return code


def cmd_image_properties(cl, rest):
    return _get_object(cl, [(op.H_TYPE, T_PROPS), (H_IMG_HANDLE, _handle(cl, rest[0]))], "image-properties", rest[1])


def _image_handle(word, cl):
    h = _handle(cl, word)
    return "1" + h + "0" if "handle-long" in cl.img_hostile else h


def cmd_get_image(cl, rest):
    o = _opts(rest, 2)
    hdr = [(op.H_TYPE, T_IMG), (H_IMG_HANDLE, _image_handle(rest[0], cl))]
    if "encoding" in o:
        size = HUGE if "huge-numbers" in cl.img_hostile else None
        hdr.append((H_IMG_DESCRIPTION, image_descriptor(o["encoding"], o.get("pixel", "0*0-65535*65535"), size)))
    code, data, answered = cl.get_object(hdr)
    if code == op.OK:
        length = first(answered, op.H_LENGTH)
        if length is not None and length != len(data):
            log("client: image of %d bytes, Length %d" % (len(data), length))
            return -1
        _save(rest[1], data)
    return code


def cmd_get_thumbnail(cl, rest):
    code, data, _ = cl.get_object([(op.H_TYPE, T_THM), (H_IMG_HANDLE, _image_handle(rest[0], cl))])
    if code == op.OK:
        _save(rest[1], data)
    return code


def cmd_put_image(cl, rest):
    with open(rest[1], "rb") as f:
        data = f.read()
    o = _opts(rest, 2)
    wh = image_size(rest[1])
    size = HUGE if "huge-numbers" in cl.img_hostile else len(data)
    desc = image_descriptor(o.get("encoding", encoding_of(rest[1])), o.get("pixel", "%d*%d" % wh if wh else "640*480"),
                            size)
    code, rh = cl.put_object([(op.H_TYPE, T_IMG), (op.H_NAME, rest[0]), (H_IMG_DESCRIPTION, desc)], data)
    handle = first(rh, H_IMG_HANDLE)
    if code in (op.OK, 0xA6):
        if handle is None or not (len(handle) == 7 and handle.isdigit()):
            log("client: PutImage answered Img-Handle %r" % handle)
            return -1
        cl.img_handle = handle
        log("client: image handle %s" % handle)
        return op.OK if code == 0xA6 else code  # Partial Content: a thumbnail is wanted
    return code


def cmd_put_thumbnail(cl, rest):
    with open(rest[1], "rb") as f:
        data = f.read()
    return cl.put_object([(op.H_TYPE, T_THM), (H_IMG_HANDLE, _image_handle(rest[0], cl))], data)[0]


def cmd_put_attachment(cl, rest):
    with open(rest[2], "rb") as f:
        data = f.read()
    o = _opts(rest, 3)
    size = HUGE if "huge-numbers" in cl.img_hostile else len(data)
    desc = attachment_descriptor(rest[1], size, o.get("content-type", "text/plain"))
    return cl.put_object([(op.H_TYPE, T_ATT), (H_IMG_HANDLE, _image_handle(rest[0], cl)),
                          (H_IMG_DESCRIPTION, desc)], data)[0]


def cmd_delete_image(cl, rest):
    return cl.put_object([(op.H_TYPE, T_IMG), (H_IMG_HANDLE, _image_handle(rest[0], cl))], None)[0]


def cmd_remote_display(cl, rest):
    hdr = [(op.H_TYPE, T_DISPLAY), (H_IMG_HANDLE, _handle(cl, rest[1]) if len(rest) > 1 else ""),
           (op.H_APP_PARAMS, encode_params([("RemoteDisplay", DISPLAY[rest[0]])], cl.img_hostile))]
    code, rh = cl.put_object(hdr, b"")
    if code == op.OK:
        log("client: displayed %s" % first(rh, H_IMG_HANDLE))
    return code


def cmd_partial_image(cl, rest):
    code, data, p = get_partial(cl, rest[0], int(rest[1]), int(rest[2]), cl.img_hostile)
    if code == op.OK:
        log("client: partial image of %d bytes: PartialFileLength=%s TotalFileSize=%s EndFlag=%s"
            % (len(data), p.get("PartialFileLength"), p.get("TotalFileSize"), p.get("EndFlag")))
        if p.get("PartialFileLength") != len(data):
            return -1
        _save(rest[3], data)
    return code


def cmd_start_print(cl, rest):
    with open(rest[0], "rb") as f:
        order = f.read()
    o = _opts(rest, 1)
    sid = bytes.fromhex(o.get("service", TARGETS["ReferencedObjects"].hex()))
    hdr = [(op.H_TYPE, T_PRINT), (op.H_APP_PARAMS, encode_params([("ServiceID", sid)], cl.img_hostile))]
    return cl.put_object(hdr, order)[0]


def cmd_get_status(cl, rest):
    return cl.request(op.GET | op.FINAL, [(op.H_TYPE, T_STATUS)])[0]


def cmd_await_status(cl, rest):
    """GetStatus until the answer is no longer Continue, for at most SECS seconds."""
    deadline = time.monotonic() + (float(rest[0]) if rest else op.TIMEOUT)
    while True:
        code = cmd_get_status(cl, rest)
        if code != op.CONTINUE or time.monotonic() > deadline:
            return code
        time.sleep(0.05)


COMMANDS = {"capabilities": cmd_capabilities, "images-list": cmd_images_list,
            "image-properties": cmd_image_properties, "get-image": cmd_get_image,
            "get-thumbnail": cmd_get_thumbnail, "put-image": cmd_put_image, "put-thumbnail": cmd_put_thumbnail,
            "put-attachment": cmd_put_attachment, "delete-image": cmd_delete_image,
            "remote-display": cmd_remote_display, "partial-image": cmd_partial_image,
            "start-print": cmd_start_print, "get-status": cmd_get_status,
            "await-status": cmd_await_status, "img-hostile": op.switch_command("img_hostile", HOSTILE, "imaging")}

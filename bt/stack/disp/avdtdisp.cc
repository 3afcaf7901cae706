// AVDTP packets: signalling with service capabilities, media packets with their RTP
// header, reporting packets with their RTCP content.
#include <stdio.h>
#include <string.h>

#include "a2d_api.h"
#include "disp_int.h"

// Prints AVDTP packets as log lines. disp_avdt_msg takes the log lock, sets the trace mask for the
// direction and picks a printer by channel: 0 for signalling, 1 for media, 2 for reports.
// Signalling messages go through a table indexed by message type, and those that carry capability
// lists pass them on to disp_avdtp_service_capabilities. Media and report packets may start with
// an adaptation-layer header, which al_header measures so that the RTP or RTCP part can be read
// after it. RPC_DispAvdtMsg unpacks a BT_HDR buffer and enters by the same route.
uint32_t avdtp_trace_mask;

namespace {
// Indexed directly by two-bit fields of the first signalling byte, so four entries cover all
// values and no range check is needed.
const char* const avdtp_msg_type_str[4] = {"CMD", "GRJ", "RSP", "REJ"};
const char* const avdtp_pkt_type_str[4] = {"SINGLE", "START", "CONT", "END"};
const char* const avdtp_id_str[6] = {"TSID-media", "TCID", "TSID-report", "TCID", "TSID-recovery", "TCID"};

// Entry 0 just fills the slot so that signal ids index the table directly; 0 and ids above 13 come
// back as "N/A".
const char* avdtp_sig_str(uint8_t s) {
    static const char* const names[14] = {"N/A",      "DISCOVER", "GETCAP",     "SETCONFIG", "GETCONFIG",
                                          "RECONFIG", "OPEN",     "START",      "CLOSE",     "SUSPEND",
                                          "ABORT",    "SECURITY", "GET_ALLCAP", "DELAY_RPT"};
    return s >= 1 && s <= 13 ? names[s] : "N/A";
}

// The codes are sparse, from 0x01 to 0xE1, so this searches a list of pairs instead of indexing. A
// code that is not listed gives "unknown", never null.
const char* avdtp_err_str(uint8_t e) {
    static const struct {
        uint8_t code;
        const char* name;
    } errs[] = {
        {0x01, "HEADER"},        {0x07, "CONNECT"},     {0x08, "TIMEOUT"},     {0x11, "LENGTH"},
        {0x12, "SEID"},          {0x13, "IN_USE"},      {0x14, "NOT_IN_USE"},  {0x17, "CATEGORY"},
        {0x18, "PAYLOAD"},       {0x19, "NSC"},         {0x1A, "INVALID_CAP"}, {0x22, "RECOV_TYPE"},
        {0x23, "MEDIA_TRANS"},   {0x25, "RECOV_FMT"},   {0x26, "ROHC_FMT"},    {0x27, "CP_FMT"},
        {0x28, "MUX_FMT"},       {0x29, "UNSUP_CFG"},   {0x31, "BAD_STATE"},   {0x65, "REPORT_FMT"},
        {0x80, "SERVICE"},       {0x81, "RESOURCE"},    {0xC1, "INVALID_MCT"}, {0xC2, "UNSUP_MCT"},
        {0xC3, "INVALID_LEVEL"}, {0xC4, "UNSUP_LEVEL"}, {0xE0, "INVALID_CP"},  {0xE1, "INVALID_FORMAT"}};
    for (const auto& x : errs)
        if (x.code == e) return x.name;
    return "unknown";
}

const char* avdtp_srv_cat_str(uint8_t c) {
    static const char* const names[9] = {"UNKNOWN",      "MEDIA TRANS",     "REPORTING",
                                         "RECOVERY",     "CONTENT PROTECT", "HEADER CMP",
                                         "MULTIPLEXING", "MEDIA CODEC",     "DELAY_RPT"};
    return c >= 1 && c <= 8 ? names[c] : "UNKNOWN";
}

const char* avdtp_media_type_str(uint8_t m) {
    static const char* const names[3] = {"AUDIO", "VIDEO", "MULTI"};
    return m < 3 ? names[m] : "unknown";
}

// Codec numbers are named for media type 0, audio, alone; the same number under another media type
// gives "unknown". 3 has no name here either.
const char* avdtp_codec_type_str(uint8_t m, uint8_t k) {
    if (m != 0) return "unknown";
    switch (k) {
        case 0:
            return "SBC";
        case 1:
            return "MPEG-1, 2 AUDIO";
        case 2:
            return "MPEG-2, 4 AAC";
        case 4:
            return "ATRAC";
        default:
            return "unknown";
    }
}

// Turns a negative count into 0, so a caller may pass the result of a subtraction.
void dump(const uint8_t* p, const char* title, int n) {
    disp_dump_hex(p, title, n < 0 ? 0 : n);
}

// Returns void so that the printers can log and leave in one statement, return bad_len(n).
void bad_len(int n) {
    disp_log("Bad message length %d", n);
}
}  // namespace

// Walks a list of category, length and value elements, with r as the number of bytes left. For 01
// 00 07 06 and six codec bytes, r starts at 10, the first element takes 2 and the second the
// remaining 8. A list of 0 bytes prints the total alone; a single byte is reported as left over.
void disp_avdtp_service_capabilities(const uint8_t* d, uint8_t r) {
    disp_log("Service Category: total len:%d", r);
    bool had_audio = false;
    if (r > 1) {
        while (true) {
            uint8_t c = d[0];
            uint8_t l = d[1];
            disp_log("Service Category: %s(%d), LOSC: %d, len:%d", avdtp_srv_cat_str(c), c, l, r);
            // Checked before any value byte is read. An element that claims more than is left ends
            // the walk, after a dump of the bytes that do exist.
            if (l + 2 > r) {
                disp_log("Not enough data for losc");
                if (r > 2) dump(d + 2, "data", r - 2);
                return;
            }
            const uint8_t* v = d + 2;
            switch (c) {
                case 3:
                    dump(v, "Recovery Capabilities", l);
                    break;
                case 4:
                    dump(v, "Content Protection Capabilities", l);
                    break;
                case 5:
                    dump(v, "Header Compression Capabilities", l);
                    break;
                case 6: {
                    // The loop and the flag below read v[0], so an empty element has to leave
                    // before them.
                    if (l == 0) {
                        disp_log("Multiplexing Capabilities: BAD losc");
                        break;
                    }
                    char line[140];
                    snprintf(line, sizeof line, "%s", (v[0] & 0x80) ? "ok frag, " : "no frag, ");
                    // Byte 0 holds the fragmentation flag, so ids start at byte 1 and the name
                    // index is i - 1. There are six names, which limits i to 6. At most 19
                    // characters are added per step, so stopping above 119 keeps the text within
                    // the 140-byte buffer.
                    for (int i = 1; i < l && i <= 6 && strlen(line) <= 119; ++i) {
                        size_t n = strlen(line);
                        snprintf(line + n, sizeof line - n, "%s:x%x, ", avdtp_id_str[i - 1], v[i] >> 3);
                    }
                    disp_log("%s", line);
                    dump(v, "Multiplexing Capabilities", l);
                    break;
                }
                case 7: {
                    // Media type and codec type take one byte each; anything shorter is dumped
                    // raw.
                    if (l < 2) {
                        dump(v, "codec info", l);
                        break;
                    }
                    uint8_t m = v[0] >> 4, k = v[1];
                    disp_log("Media Type: %s(%d)", avdtp_media_type_str(m), m);
                    disp_log("Codec Type: %s(%d)", avdtp_codec_type_str(m, k), k);
                    if (m != 0) {
                        // Codecs for other media types have no parser here and are dumped raw, but
                        // just while no audio codec has been seen earlier in the same list.
                        if (!had_audio) dump(v, "codec info", l);
                        break;
                    }
                    had_audio = true;
                    // The parsers read the element from its LOSC byte; a zeroed copy keeps
                    // a short element from being read past.
                    uint8_t ie[260] = {};
                    // Copies the length byte and the l bytes after it, which is l + 1 and at most
                    // 256 of the 260. The check at the top of the loop has already shown that they
                    // lie inside the packet.
                    memcpy(ie, d + 1, (size_t)l + 1);
                    if (k == 0) {
                        tA2D_SBC_PARAMS s;
                        if (A2D_ParsSbcInfo(&s, ie, TRUE) == A2D_SUCCESS) {
                            disp_log("SBC Info samp_freq:%x, ch_mode:%x, block_len:%x, num_subbands:%x,",
                                     s.samp_freq, s.ch_mode, s.block_len, s.num_subbands);
                            disp_log("alloc_mthd:%x, min_bitpool:%x, max_bitpool:%x", s.alloc_mthd,
                                     s.min_bitpool, s.max_bitpool);
                        }
                    } else if (k == 1) {
                        tA2D_M12_PARAMS s;
                        if (A2D_ParsM12Info(&s, ie, TRUE) == A2D_SUCCESS)
                            disp_log(
                                "MPEG-1, 2 Audio Info layer:%x, crc:%x, ch_mode:%x, mpf;%d samp_freq:%x, "
                                "vbr:%x, "
                                "bitrate:%x",
                                s.layer, s.crc, s.ch_mode, s.mpf, s.samp_freq, s.vbr, s.bitrate);
                    } else if (k == 2) {
                        tA2D_M24_PARAMS s;
                        if (A2D_ParsM24Info(&s, ie, TRUE) == A2D_SUCCESS)
                            disp_log(
                                "MPEG-2, 4 AAC Info obj_type:%x, samp_freq:%x, chnl:%x, vbr:%x, bitrate:%x",
                                s.obj_type, s.samp_freq, s.chnl, s.vbr, (unsigned)s.bitrate);
                    } else {
                        dump(v, "unsupported codec type", l);
                    }
                    break;
                }
                default:
                    break;
            }
            // Ends the walk when this element used up the list exactly. Otherwise at least one
            // byte is left, and the subtraction below cannot go under zero.
            if (r - l <= 2) return;
            r = (uint8_t)(r - l - 2);
            // One byte cannot hold a category and a length, so the loop ends and the byte is
            // reported below.
            if (r < 2) break;
            d += l + 2;
        }
    }
    if (r == 1) disp_log("service category: leftover len:%d", 1);
}

namespace {
// Prints command parameters. SEIDs sit in the upper six bits of their byte, so 0x04 prints as 0x1.
// Signals without parameters to show, such as 1 (DISCOVER), fall to the default and print nothing
// more.
void disp_avdtp_cmd_msg(const uint8_t* p, int n, uint8_t sig) {
    switch (sig) {
        case 2:
        case 4:
        case 6:
        case 8:
        case 10:
        case 12:
            if (n < 1) return bad_len(n);
            disp_log("ACP SEID:0x%x", p[0] >> 2);
            break;
        case 3:
            if (n < 2) return bad_len(n);
            disp_log("ACP SEID:0x%x, INT SEID:0x%x", p[0] >> 2, p[1] >> 2);
            // The capability list begins after the two SEID bytes; RECONFIG below has one SEID and
            // starts a byte earlier. With no bytes left the list printer gets length 0 and reads
            // nothing.
            disp_avdtp_service_capabilities(p + 2, (uint8_t)(n - 2));
            break;
        case 5:
            if (n < 1) return bad_len(n);
            disp_log("ACP SEID:0x%x", p[0] >> 2);
            disp_avdtp_service_capabilities(p + 1, (uint8_t)(n - 1));
            break;
        case 7:
        case 9:
            // START and SUSPEND may name several endpoints, one byte each, so the message length
            // is the count.
            for (int i = 0; i < n; ++i) disp_log("ACP SEID[%d]: seid:0x%x", i, p[i] >> 2);
            break;
        case 11:
            if (n < 1) return bad_len(n);
            disp_log("ACP SEID:0x%x", p[0] >> 2);
            dump(p + 1, "CP data", n - 1);
            break;
        case 13:
            // Prints whatever part of the report is present and then complains if the size is not
            // exactly 3, so a short or long message still shows its readable fields.
            if (n >= 1) disp_log("ACP SEID:0x%x", p[0] >> 2);
            if (n >= 3) disp_log("delay: 0x%02x%02x", p[1], p[2]);
            if (n != 3) bad_len(n);
            break;
        default:
            break;
    }
}

void disp_avdtp_rsp_msg(const uint8_t* p, int n, uint8_t sig) {
    switch (sig) {
        case 1:
            // Each endpoint takes two bytes, and an odd last byte is ignored. 04 08 reads as id 1,
            // not in use, media type 0 (AUDIO), tsep 1.
            for (int i = 0; i + 1 < n; i += 2)
                disp_log("SEP[%d]: id:0x%x, used:%d, media type:%s[%d], tsep:%d", i / 2 + 1, p[i] >> 2,
                         (p[i] >> 1) & 1, avdtp_media_type_str(p[i + 1] >> 4), p[i + 1] >> 4,
                         (p[i + 1] >> 3) & 1);
            break;
        case 2:
        case 4:
        case 12:
            disp_avdtp_service_capabilities(p, (uint8_t)n);
            break;
        case 11:
            dump(p, "CP data", n);
            break;
        default:
            break;
    }
}

// The layout of a reject depends on the signal: most carry an error code alone, START and SUSPEND
// put the failing SEID first, and SETCONFIG and RECONFIG put the failing service category first.
void disp_avdtp_rej_msg(const uint8_t* p, int n, uint8_t sig) {
    switch (sig) {
        case 1:
        case 2:
        case 4:
        case 6:
        case 8:
        case 11:
        case 12:
        case 13:
            if (n < 1) return bad_len(n);
            disp_log("error: %s", avdtp_err_str(p[0]));
            break;
        case 7:
        case 9:
            if (n < 2) return bad_len(n);
            disp_log("ACP SEID:0x%x, error: %s", p[0] >> 2, avdtp_err_str(p[1]));
            break;
        case 3:
        case 5:
            if (n < 2) return bad_len(n);
            disp_log("service: %s(%d), error: %s", avdtp_srv_cat_str(p[0]), p[0], avdtp_err_str(p[1]));
            break;
        default:
            break;
    }
}

// a general reject carries nothing to print
void disp_avdtp_rfd_msg(const uint8_t*, int, uint8_t) {}

// the parameter printers by message type
typedef void (*AvdtpMsgFn)(const uint8_t* p, int n, uint8_t sig);
// The order must follow the two-bit message type, the same as in avdtp_msg_type_str: command,
// general reject, response, reject.
const AvdtpMsgFn disp_avdtp_msg[4] = {disp_avdtp_cmd_msg, disp_avdtp_rfd_msg, disp_avdtp_rsp_msg,
                                      disp_avdtp_rej_msg};

void disp_avdt_control_pkt(const uint8_t* p, const char* dir, int len) {
    if (len < 1) return bad_len(len);
    // The first byte is label, packet type and message type in 4, 2 and 2 bits. 0x42 is label 4,
    // type 0 (SINGLE), message 2 (RSP).
    uint8_t label = p[0] >> 4, pt = (p[0] >> 2) & 3, mt = p[0] & 3;
    if (pt == 0) {
        // A one-byte packet gets signal id 0, so the header line is still printed, with "N/A",
        // before the length complaint.
        uint8_t sig = len >= 2 ? p[1] : 0;
        disp_log("AVDTP %s CTRL msg - label: 0x%02x, %s(%d) pkt, %s(%d) msg, %s(%d) signal id", dir, label,
                 avdtp_pkt_type_str[0], 0, avdtp_msg_type_str[mt], mt, avdtp_sig_str(sig), sig);
        if (len < 2) return bad_len(len);
        // avdt packets are at most 100 bytes here (the gate's limit)
        int n = len - 2 > 255 ? 255 : len - 2;
        disp_avdtp_msg[mt](p + 2, (uint8_t)n, sig);
    } else if (pt == 1) {
        // A start packet has the number of signal packets in byte 1, which moves the signal id to
        // byte 2.
        uint8_t sig = len >= 3 ? p[2] : 0, nosp = len >= 2 ? p[1] : 0;
        disp_log("AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg, %s(%d) signal, nosp:%d", dir,
                 label, avdtp_pkt_type_str[1], 1, avdtp_msg_type_str[mt], mt, avdtp_sig_str(sig), sig, nosp);
        if (len < 3) return bad_len(len);
        dump(p + 3, "start packet", len - 3);
    } else {
        disp_log("AVDTP %s CTRL msg - label: 0x%02x %s(%d) pkt, %s(%d) msg", dir, label,
                 avdtp_pkt_type_str[pt], pt, avdtp_msg_type_str[mt], mt);
        // Continue and end packets carry no signal id, so their content cannot be tied to a signal
        // here and is dumped from byte 1.
        dump(p + 1, "partial packet", len - 1);
    }
}

// The adaptation-layer header; returns its length, or -1 when the packet ends inside it
// or is a continuation fragment (already printed).
int al_header(const uint8_t* p, const char* dir, int len, bool media) {
    char title[64];
    snprintf(title, sizeof title, media ? "AVDTP  %s Media pkt - AL hdr" : "AVDTP  %s Report pkt - AL hdr",
             dir);
    // Dumps up to 3 header bytes before any length check, so a packet too short to decode still
    // leaves a trace.
    dump(p, title, len < 3 ? len : 3);
    if (len < 1) return -1;
    uint8_t b = p[0];
    int h = 1;
    int tsid = b >> 3;
    // A zero in the five-bit field means that the real tsid is in the next byte, which makes the
    // header one byte longer.
    if (tsid == 0) {
        if (len < 2) return -1;
        tsid = p[1];
        h = 2;
    }
    int cont = (b >> 2) & 1;
    int lc = b & 3;
    // Code 0 has no length field, 1 has two bytes, 2 has one, and 3 has one byte with 256 added,
    // so 0x10 means 272. The size is checked before the field is read.
    int need = lc == 1 ? 2 : lc >= 2 ? 1 : 0;
    if (len < h + need) return -1;
    int l;
    if (lc == 0)
        l = len - h;
    else if (lc == 1)
        l = disp_be16(p + h);
    else if (lc == 2)
        l = p[h];
    else
        l = p[h] + 256;
    h += need;
    // The decoded length is logged for information; the callers work out their bounds from the
    // size of the packet.
    disp_log("    - tsid:%d, cont:%d, len: 0x%x", tsid, cont, l);
    if (cont) {
        dump(p + h, media ? "media payload (cont)" : "report payload (cont)", len - h < 32 ? len - h : 32);
        return -1;
    }
    return h;
}

void disp_avdt_media_pkt(const uint8_t* p, const char* dir, int len) {
    int off = 0;
    // 0x80 is RTP version 2 with no padding, extension or CSRC entries. A packet with any other
    // first byte is read as starting with an adaptation-layer header.
    if (len >= 1 && p[0] == 0x80) {
        disp_log("AVDTP  %s Media pkt - NO AL hdr", dir);
    } else {
        off = al_header(p, dir, len, true);
        if (off < 0) return;
    }
    // The fixed RTP header is 12 bytes, and all fields printed below lie within it.
    if (len - off < 12) {
        disp_log("Got bad media packet");
        return;
    }
    const uint8_t* h = p + off;
    int pad = (h[0] >> 5) & 1, ext = (h[0] >> 4) & 1, cc = h[0] & 0x0F;
    disp_log("    - ver:%d pad:%d extention:%d CSRC count:%d m_pt:0x%02x, marker:%x", h[0] >> 6, pad, ext, cc,
             h[1] & 0x7F, h[1] >> 7);
    disp_log("    - seq:0x%04x timestamp:0x%08x SSRC:0x%08x", disp_be16(h + 2), disp_be32(h + 4),
             disp_be32(h + 8));
    off += 12;
    if (cc) {
        // The count is at most 15, so the CSRC list takes up to 60 bytes.
        if (len - off < 4 * cc) {
            disp_log("Got bad media packet");
            return;
        }
        dump(p + off, "CSRC", 4 * cc);
        off += 4 * cc;
    }
    if (ext) {
        if (len - off < 4) {
            disp_log("Got bad media packet");
            return;
        }
        // The extension length counts 32-bit words after its own 4-byte header, hence the + 1: a
        // length of 2 gives 12 bytes.
        int n = 4 * (disp_be16(p + off + 2) + 1);
        if (len - off < n) {
            disp_log("Got bad media packet");
            return;
        }
        dump(p + off, "extention", n);
        off += n;
    }
    // With the padding bit set, the last byte of the packet holds the number of padding bytes,
    // itself included. The byte exists, since at least 12 were checked above.
    int pad_len = pad ? p[len - 1] : 0;
    disp_log("    - offset:%d, len:%d, pad_len:%d", off, len, pad_len);
    // The padding count comes from the packet and may exceed what is left, which would make the
    // payload length negative.
    if (off > len || off + pad_len > len) {
        disp_log("Got bad media packet");
        return;
    }
    int n = len - off - pad_len;
    dump(p + off, "media payload", n < 32 ? n : 32);
}

void disp_avdt_report_pkt(const uint8_t* p, const char* dir, int len) {
    int off = 0;
    // Taken as bare RTCP when the high nibble is 8 and the packet type is one of the three decoded
    // below; otherwise an adaptation-layer header is expected first.
    if (len >= 2 && (p[0] >> 4) == 0x8 && p[1] >= 200 && p[1] <= 202) {
        disp_log("AVDTP  %s Report pkt - NO AL hdr", dir);
    } else {
        off = al_header(p, dir, len, false);
        if (off < 0) return;
    }
    const uint8_t* r = p + off;
    int n = len - off;
    // All three report types need the 4-byte RTCP header and the SSRC after it, so 8 bytes is the
    // common minimum.
    if (n < 8) {
        disp_log("Bad Report pkt - length: %d", n);
        return;
    }
    int count = r[0] & 0x1F;
    uint8_t type = r[1];
    uint32_t ssrc = disp_be32(r + 4);
    switch (type) {
        case 200:
            // In this switch, break leads to the bad length line after it, while a report that was
            // printed returns. A sender report needs 8 + 20 bytes.
            if (n < 28) break;
            // The upper 16 bits of the NTP fraction are scaled to milliseconds: 0x8000 is 32768 *
            // 1000 >> 16 = 500. The product stays below 2^31.
            disp_log(" - SR SSRC=0x%08x rc=%d NTP=%u.%03d", ssrc, count, disp_be32(r + 8),
                     (int)((disp_be16(r + 12) * 1000) >> 16));
            disp_log(" -    RTP=0x%08x pkts=%u octets=%u", disp_be32(r + 16), disp_be32(r + 20),
                     disp_be32(r + 24));
            return;
        case 201:
            // 8 bytes plus one 24-byte report block. The first block alone is printed, whatever rc
            // says.
            if (n < 32) break;
            disp_log(" - RR SSRC=0x%08x rc=%d frag=%u pkt=%d", ssrc, count, r[12],
                     (int)((r[13] << 16) | (r[14] << 8) | r[15]));
            disp_log(" -    seq=0x%04x jitter=0x%08x lsr=0x%08x dlsr=0x%08x", disp_be32(r + 16),
                     disp_be32(r + 20), disp_be32(r + 24), disp_be32(r + 28));
            return;
        case 202: {
            if (n < 10) break;
            int t = r[8], il = r[9];
            // The item's own length byte is compared with the bytes that follow it, so the copy
            // below stays inside the packet.
            if (n - 10 < il) break;
            char text[256];
            // An item has at most 255 bytes, which leaves room in the 256-byte buffer for the
            // terminator that %s needs.
            memcpy(text, r + 10, (size_t)il);
            text[il] = '\0';
            if (t == 1)
                disp_log(" - SDES SSRC=0x%08x sc=%d cname len=%d %s", ssrc, count, il, text);
            else
                disp_log(" - SDES SSRC=0x%08x sc=%d %d len=%d %s", ssrc, count, t, il, text);
            return;
        }
        default:
            disp_log("Bad Report pkt - packet type: %d", type);
            return;
    }
    disp_log("Bad Report pkt - length: %d", n);
}
}  // namespace

void disp_avdt_msg(const uint8_t* p, uint16_t len, uint8_t received, uint16_t channel) {
    BTDISP_LOCK_LOG();
    // Set under the log lock and before the first line is printed, since the variable is global
    // and its value depends on the direction of this message.
    avdtp_trace_mask = received ? 0x00200206 : 0x00200205;
    const char* dir = received ? "RECV" : "SENT";
    switch (channel) {
        case 0:
            disp_avdt_control_pkt(p, dir, len);
            break;
        case 1:
            disp_avdt_media_pkt(p, dir, len);
            break;
        case 2:
            disp_avdt_report_pkt(p, dir, len);
            break;
        default:
            disp_log("AVDTP %s - unsupported packet (ls:%d)", dir, channel);
            dump(p, "unsupported packet", len);
            break;
    }
    // Reached on all paths: the printers return from themselves alone, so a new case must not
    // return from this function and leave the log locked.
    BTDISP_UNLOCK_LOG();
}

void RPC_DispAvdtMsg(BT_HDR* p_buf, BOOLEAN is_rcvd) {
    if (p_buf != nullptr)
        disp_avdt_msg((const uint8_t*)(p_buf + 1) + p_buf->offset, p_buf->len, is_rcvd ? 1 : 0,
                      p_buf->layer_specific);
}

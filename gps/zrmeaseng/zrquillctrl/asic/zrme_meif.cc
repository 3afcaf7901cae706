/*
 * Exchanges framed messages with the chip over a byte stream. Parse runs a four-state machine over
 * the received bytes, undoes the doubling of 0xA5, checks a 16-bit byte sum and dispatches an
 * event to the owner, which may call the getters only while handling it. WatchRevision searches
 * the same bytes for the start frame of the packet protocol. The Send methods end in SendPadded,
 * which adds header, sum and markers and passes the result to the transport in pieces. State and
 * serials last across calls until Reset.
 */
#include "zrme_meif.h"

#include <string.h>

#include "zrme_crc8.h"
#include "zrme_pckt_sender.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrme_meif_hook(void) {}

static const u32 kKnownRevisions[] = {0x2017F1F1u, 0x2012B1F1u, 0x2016F1F1u};

ZrMeMeifParser::ZrMeMeifParser(ZrHsm* owner, ZrMeAsicTransport& transport)
    : m_pOwner(owner), m_rTransport(transport) {
    CheckPatch(zrme_meif_hook);
    for (u32 k = 0; k < ZRME_MEIF_PATCH_KINDS; ++k) {
        m_apucTable[k] = nullptr;
        m_aulTableSize[k] = 0;
    }
    Reset();
}

ZrMeMeifParser::~ZrMeMeifParser() {}

void ZrMeMeifParser::Reset() {
    memset(m_aucRx, 0, sizeof m_aucRx);
    m_ucState = 0;
    m_ulLength = 0;
    m_bGarbage = false;
    m_bMsgValid = false;
    m_ucTxSerial = 0;
    m_ucRxSerial = 0;
    m_ucMatch = 0;
    m_ucRevSeq = 0;
    memset(m_aucRev, 0, sizeof m_aucRev);
    m_ulRevision = 0;
    m_ulPiece = 0;
}

// Keeps the pointer, not a copy: the table must stay in place as long as SendPatchMsg may use it.
void ZrMeMeifParser::SetPatchTable(u32 kind, const u8* table, u32 size) {
    ZR_ASSERT(kind < ZRME_MEIF_PATCH_KINDS);
    m_apucTable[kind] = table;
    m_aulTableSize[kind] = size;
}

void ZrMeMeifParser::Emit(u8 signal, u8 parameter) {
    if (!m_pOwner) return;
    ZrHsmEvent e = {signal, parameter};
    m_pOwner->Dispatch(&e);
}

void ZrMeMeifParser::ReportGarbage() {
    m_bGarbage = false;
    Emit(AI2AI_MEIF_GARBAGE, 0);
}

// Counts on past the end of the buffer without writing, so Parse can tell an overlong message by
// its length and refuse it.
void ZrMeMeifParser::Store(u8 b) {
    if (m_ulLength < ZRME_MEIF_RX_BYTES) m_aucRx[m_ulLength] = b;
    ++m_ulLength;
}

// The start frame of the packet protocol: FE 00 FD 40 00 seq r0 r1 r2 r3 crc FC.
bool ZrMeMeifParser::WatchRevision(const u8* bytes, u32 n) {
    static const u8 kTemplate[12] = {0xFE, 0x00, 0xFD, 0x40, 0x00, 0, 0, 0, 0, 0, 0, 0xFC};
    bool seen = false;
    for (u32 i = 0; i < n; ++i) {
        u8 b = bytes[i];
        u8 m = m_ucMatch;
        if (m == 5) {
            m_ucRevSeq = b;
            m_ucMatch = 6;
        } else if (m >= 6 && m <= 9) {
            // Collected one byte at a time: the word may straddle chunks.
            m_aucRev[m - 6] = b;
            m_ucMatch = (u8)(m + 1);
            if (m == 9) {
                m_ulRevision = zr_get_le32(m_aucRev);
                ZR_LOG(71, "Rx ASIC revision = 0x%08X\n", (unsigned)m_ulRevision);
                bool known = false;
                for (u32 r : kKnownRevisions) known = known || r == m_ulRevision;
                // An unknown revision abandons the match, so it is logged but not reported as
                // detected.
                if (!known) m_ucMatch = 0;
            }
        } else if (m == 10) {
            m_ucRevCrc = b;
            m_ucMatch = 11;
        } else if (b == kTemplate[m]) {
            m_ucMatch = (u8)(m + 1);
            if (m == 11) {
                m_ucMatch = 0;
                u8 head[10] = {0xFE,       0x00,        0xFD,        0x40,        0x00,
                               m_ucRevSeq, m_aucRev[0], m_aucRev[1], m_aucRev[2], m_aucRev[3]};
                ZrMeCrc8 c;
                if (c.UpdateBytes(head, 10) == m_ucRevCrc) seen = true;
            }
        } else {
            // The byte that breaks a match may itself start a frame: in FE FE 00 the second FE
            // becomes the new first byte.
            m_ucMatch = (b == kTemplate[0]) ? 1 : 0;
        }
    }
    return seen;
}

void ZrMeMeifParser::Parse(const u8* bytes, u32 n) {
    // Goes out ahead of all messages in the same chunk, even those that came before the start
    // frame.
    if (WatchRevision(bytes, n)) Emit(AI2AI_ECPU_VERSION_DETECTED, 0);
    for (u32 i = 0; i < n; ++i) {
        u8 b = bytes[i];
        switch (m_ucState) {
            case 0:
                if (b == 0xA5) {
                    m_ucState = 1;
                    m_ulLength = 0;
                } else {
                    m_bGarbage = true;
                }
                break;
            case 1:
                if (b == 0x93) {
                    m_ucState = 2;
                } else if (b != 0xA5) {
                    m_bGarbage = true;
                    m_ucState = 0;
                }
                break;
            case 2:
                // 0xA5 is held back until the next byte tells whether it is data, the end or a new
                // start.
                if (b == 0xA5)
                    m_ucState = 3;
                else
                    Store(b);
                break;
            case 3:
                if (b == 0x68) {
                    bool ok = false;
                    // Six header bytes and two sum bytes are the least a message can have; the
                    // upper limit keeps the sum inside the buffer.
                    if (m_ulLength > 7 && m_ulLength <= ZRME_MEIF_RX_BYTES) {
                        u16 sum = 0;
                        for (u32 k = 0; k + 2 < m_ulLength; ++k) sum = (u16)(sum + m_aucRx[k]);
                        ok = sum == zr_get_le16(&m_aucRx[m_ulLength - 2]);
                    }
                    if (ok) {
                        // Garbage seen before this message is reported first, so the owner gets
                        // the two in stream order.
                        if (m_bGarbage) ReportGarbage();
                        HandleMessage();
                    } else {
                        ReportGarbage();
                    }
                    m_bGarbage = false;
                    m_ucState = 0;
                    m_ulLength = 0;
                } else if (b == 0xA5) {
                    Store(0xA5);
                    m_ucState = 2;
                } else if (b == 0x93) {
                    // A new start inside a message: the unfinished one is given up as garbage and
                    // collection begins afresh.
                    m_bGarbage = true;
                    m_ucState = 2;
                    m_ulLength = 0;
                } else {
                    m_bGarbage = true;
                    m_ucState = 0;
                    m_ulLength = 0;
                }
                break;
            default:
                m_ucState = 0;
                break;
        }
    }
    // Stray bytes still unreported at the end of a chunk give one event together, while a
    // half-received message waits for the next call.
    if (m_bGarbage) ReportGarbage();
}

static const char* zrme_meif_class_name(u16 c) {
    switch (c) {
        case MEIF_ACK_MSG:
            return "MEIF_ACK_MSG";
        case MEIF_NACK_MSG:
            return "MEIF_NACK_MSG";
        case MEIF_ERROR_MSG:
            return "MEIF_ERROR_MSG";
        case MEIF_STATE_REPORT_MSG:
            return "MEIF_STATE_REPORT_MSG";
        case MEIF_CONFIG_VALUES_MSG:
            return "MEIF_CONFIG_VALUES_MSG";
        default:
            return "Unknown";
    }
}

static const char* zrme_meif_nack_name(u8 r) {
    switch (r) {
        case 0:
            return "MEIF_NACK_UNEXPECTED_SERIAL";
        case 1:
            return "MEIF_NACK_ILLEGAL_LENGTH";
        case 2:
            return "MEIF_NACK_CHECKSUM_ERROR";
        case 3:
            return "MEIF_NACK_GARBAGE_RECEIVED";
        default:
            return "Unknown";
    }
}

void ZrMeMeifParser::HandleMessage() {
    m_bMsgValid = true;
    u8 serial = m_aucRx[4];
    u8 expected = (u8)(m_ucRxSerial + 1);
    // After Reset the first expected serial is 1, and 255 is followed by 0. Taking over the
    // received serial below makes one gap give one event: 5 then 8 reports 6 once.
    if (serial != expected) Emit(AI2AI_MEIF_MESSAGE_LOST, expected);
    m_ucRxSerial = serial;
    u16 cls = GetClass();
    ZR_LOG(71, "MeifMessage(0x%04x, 0x%04x) %s\n", cls, GetSerial(), zrme_meif_class_name(cls));
    if (cls == MEIF_NACK_MSG) {
        // The reason word is the first payload word; a NACK too short for it reads as 0.
        u16 reason = m_ulLength >= 10 ? zr_get_le16(&m_aucRx[6]) : 0;
        // The low byte is the reason, the high byte a number: 0x0502 prints
        // MEIF_NACK_CHECKSUM_ERROR and 5.
        ZR_LOG(71, "Nack reason(0x%04x)(%s) %u\n", GetSerial(), zrme_meif_nack_name((u8)reason),
               (unsigned)(reason >> 8));
    }
    Emit(AI2AI_MEIF_MESSAGE, 0);
    m_bMsgValid = false;
}

u16 ZrMeMeifParser::GetClass() const {
    ZR_ASSERT(m_bMsgValid);
    return zr_get_le16(&m_aucRx[0]);
}

u16 ZrMeMeifParser::GetSerial() const {
    ZR_ASSERT(m_bMsgValid);
    return zr_get_le16(&m_aucRx[4]);
}

const u8* ZrMeMeifParser::GetMessage() const {
    ZR_ASSERT(m_bMsgValid);
    return m_aucRx;
}

u32 ZrMeMeifParser::GetMessageLength() const {
    ZR_ASSERT(m_bMsgValid);
    return m_ulLength;
}

void ZrMeMeifParser::Write(const u8* bytes, u32 n) {
    if (zrutl_slog_is_enabled(nullptr)) {
        static ZrUtlSlogCodec r;
        r.Init(ZRME_SLOG_TX_BYTES, 1);
        // The length goes first (u16), then the bytes.
        zrutl_slog_write_bytes(&r, bytes, n);
        r.Emit(nullptr);
    }
    m_rTransport.SendToAsic(bytes, (s16)n);
}

void ZrMeMeifParser::Put(u8 b) {
    m_aucPiece[m_ulPiece++] = b;
    if (m_ulPiece == ZRME_MEIF_PIECE) Flush();
}

void ZrMeMeifParser::Flush() {
    if (m_ulPiece) Write(m_aucPiece, m_ulPiece);
    m_ulPiece = 0;
}

void ZrMeMeifParser::PutStuffed(u8 b, u16* sum) {
    // The sum takes each byte once, before doubling, because the receiver sums after undoing it.
    // The sum bytes themselves pass null, since they are not part of it.
    if (sum) *sum = (u16)(*sum + b);
    Put(b);
    if (b == 0xA5) Put(0xA5);
}

void ZrMeMeifParser::SendPadded(u16 type, const u8* payload, u32 n, u32 pad) {
    u32 total = n + pad;
    ZR_ASSERT(total % 2 == 0);
    ZR_ASSERT(total <= ZRME_MEIF_MAX_PAYLOAD);
    u8 serial = ++m_ucTxSerial;
    // The length field counts header and payload, not markers, sum or doubling: 2 payload bytes
    // give 8.
    u16 length = (u16)(total + 6);
    u8 head[6] = {(u8)type, (u8)(type >> 8), (u8)length, (u8)(length >> 8), serial, 0};
    u16 sum = 0;
    m_ulPiece = 0;
    Put(0xA5);
    Put(0x93);
    for (u8 b : head) {
        sum = (u16)(sum + b);
        Put(b);  // the header goes out unstuffed
    }
    for (u32 i = 0; i < n; ++i) PutStuffed(payload[i], &sum);
    for (u32 i = 0; i < pad; ++i) PutStuffed(0, &sum);
    PutStuffed((u8)sum, nullptr);
    PutStuffed((u8)(sum >> 8), nullptr);
    Put(0xA5);
    Put(0x68);
    Flush();
}

void ZrMeMeifParser::SendMessage(u16 type, const u8* payload, u32 n) {
    SendPadded(type, payload, n, 0);
}

void ZrMeMeifParser::SendRecord(const u8* record) {
    u16 length = zr_get_le16(record + 2);
    // The length includes the 6-byte header, so this check keeps the subtraction below from
    // wrapping. Only type and payload are taken from the record; the serial comes from SendPadded.
    ZR_ASSERT(length > 5);
    SendMessage(zr_get_le16(record), record + 6, (u32)length - 6);
}

void ZrMeMeifParser::SendStateQuery() {
    static const u8 kQuery[8] = {ZRME_MEIF_TYPE_STATE_QUERY, 0, 8, 0, 0, 0, 0, 0};
    SendRecord(kQuery);
}

bool ZrMeMeifParser::SendPatchMsg(u32 kind, u32 piece) {
    if (kind >= ZRME_MEIF_PATCH_KINDS) return false;
    const u8* t = m_apucTable[kind];
    u32 size = m_aulTableSize[kind];
    if (!t) return false;  // the chip's tables did not come with this build
    u32 sum = 0;
    while (sum + 2 <= size) {
        u32 len = zr_get_le16(t + sum);
        // Each entry starts with its own 16-bit length. The lower bound guarantees progress, and
        // the walk must end exactly on size.
        ZR_ASSERT(len >= 8 && len <= 2044);
        sum += len;
    }
    ZR_LOG(71, "SendPatchMsg(%ld)\n", (long)piece);
    if (sum != size) return false;
    u32 off = 0;
    for (u32 i = 0; i < piece; ++i) {
        off += zr_get_le16(t + off);
        // Reaching the end means there is no such piece: with three entries, piece 3 returns
        // false.
        if (off >= size) return false;
    }
    u32 len = zr_get_le16(t + off);
    u32 payload = len - 2;
    // Pads header plus payload to a multiple of 4, which also makes the total even as SendPadded
    // requires: an entry of 10 bytes leaves 8, and 8 + 6 needs 2 more.
    u32 pad = 0;
    while ((payload + pad + 6) % 4 != 0) ++pad;
    SendPadded(ZRME_MEIF_TYPE_PATCH, t + off + 2, payload, pad);
    return true;
}

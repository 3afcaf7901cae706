/*
 * Turns the chip's byte stream into checked frames and routes them as events. ParseChipData hands
 * a chunk to Parse, which steps TakeByte through the framer states and, on a damaged frame,
 * searches again from one byte after its start. A complete frame goes through FrameComplete for
 * the sequence check, DecodeFrame for the payload words and statistics, and Dispatch for the
 * receiver and signal. They share m_aulFrame, which holds raw bytes during assembly and words
 * after decoding. Bytes are ignored until m_bRxEnabled is set, and nothing is dispatched until a
 * start frame has armed the router.
 */
#include "zrme_pkt_rtr.h"

#include <string.h>

#include "zrme_pckt_sender.h"
#include "zrme_signal_name.h"
#include "zrutl_log.h"

static void zrme_pkt_rtr_hook(void) {}

static const char kPrefix[] = "ParseChipData:";

ZrMeAsicPktRtr::ZrMeAsicPktRtr(ZrMeEvtRouter& evtRtr, ZrMeLinkStats& stats, ZrMeAsicPcktSender& sender,
                               ZrMeAsicCfg& cfg)
    : m_bRxEnabled(false),
      m_bChanDispatchOff(false),
      m_bArmed(false),
      m_eState(ZRME_RX_FIND_SOP),
      m_ucAddr(0),
      m_ucMsgId(0),
      m_usNumWords(0),
      m_ucSeq(0),
      m_usExpected(0),
      m_bDecoded(false),
      m_bGarbageReported(false),
      m_bZeroSeen(false),
      m_bZeroTolerant(false),
      m_usWrite(0),
      m_rEvtRtr(evtRtr),
      m_rStats(stats),
      m_rSender(sender),
      m_rCfg(cfg) {
    CheckPatch(zrme_pkt_rtr_hook);
    memset(m_aucRxSeq, 0, sizeof m_aucRxSeq);
    memset(m_abReplyPending, 0, sizeof m_abReplyPending);
    memset(m_aulFrame, 0, sizeof m_aulFrame);
}

ZrMeAsicPktRtr::~ZrMeAsicPktRtr() {}

// Leaves m_usWrite alone, so Parse clears it separately. Clearing the garbage flag lets the next
// gap between frames be counted once more.
void ZrMeAsicPktRtr::ResetFramer() {
    m_eState = ZRME_RX_FIND_SOP;
    m_bGarbageReported = false;
}

void ZrMeAsicPktRtr::SetReplyPending(u8 address) {
    u32 i = address & 0x1F;
    if (i == 0 || i == 31) return;
    m_abReplyPending[i] = true;
}

// Gives the slot for sequence and pending state. Address 0x30 uses slot 0 with m_bAltAddrBase off
// and 16 with it on; 0x3E uses 30 when off and 0 when on. 0x0F and 0x2F share slot 15.
u32 ZrMeAsicPktRtr::GetSeqIndex(u8 address) {
    u8 a = address & 0x3F;
    if (a == 0x38) return 0;
    if (a == 0x30) return m_rCfg.m_bAltAddrBase ? (address & 0x1F) : 0;
    if (a == 0x3E) return m_rCfg.m_bAltAddrBase ? 0 : (address & 0x1F);
    return address & 0x1F;
}

bool ZrMeAsicPktRtr::ParseChipData(const u8* bytes, u32 n) {
    if (!m_bRxEnabled) return false;
    m_rStats.CountRxBytes(n);
    return Parse(bytes, n);
}

// One step of the framer on the byte at p (or the run of payload bytes from p); false
// when the frame is damaged and the framer must resynchronise.
bool ZrMeAsicPktRtr::TakeByte(const u8*& p, const u8* end) {
    u8* frame = reinterpret_cast<u8*>(m_aulFrame);
    u8 b;
    switch (m_eState) {
        case ZRME_RX_FIND_SOP:
            b = *p++;
            if (b == ZRME_FRAME_SOP) {
                m_usWrite = 0;
                m_ucCrc.Reset();
                m_ucCrc.Update(b);
                frame[m_usWrite++] = b;
                m_bZeroSeen = false;
                m_bDecoded = false;
                m_eState = ZRME_RX_LENGTH;
            } else if (m_bZeroTolerant && b == 0x00 && !m_bZeroSeen) {
                // m_bZeroSeen stays set until the next start byte, so a second zero in the same
                // gap counts as garbage.
                m_bZeroSeen = true;
            } else if (!m_bGarbageReported) {
                m_rStats.CountMalformed(0, b);
                m_bGarbageReported = true;
            }
            return true;
        case ZRME_RX_LENGTH:
            b = *p++;
            frame[m_usWrite++] = b;
            // A byte of 66 means 67 words, the most allowed: 268 payload bytes, or 276 with the
            // eight framing bytes, which fits the buffer. The u16 keeps 255 + 1 from wrapping to
            // 0.
            m_usNumWords = (u16)(b + 1);
            m_usExpected = (u16)(4 * m_usNumWords);
            m_ucCrc.Update(b);
            m_eState = ZRME_RX_MARKER;
            if (m_usNumWords > ZRME_RX_MAX_WORDS) {
                m_rStats.CountMalformed(1, b);
                return false;
            }
            return true;
        case ZRME_RX_MARKER:
            b = *p++;
            frame[m_usWrite++] = b;
            m_ucCrc.Update(b);
            m_eState = ZRME_RX_ADDRESS;
            if (b != ZRME_FRAME_MARKER) {
                m_rStats.CountMalformed(2, b);
                return false;
            }
            return true;
        case ZRME_RX_ADDRESS:
            b = *p++;
            frame[m_usWrite++] = b;
            m_ucAddr = b & 0x3F;
            m_ucCrc.Update(b);
            m_eState = ZRME_RX_MSG_ID;
            return true;
        case ZRME_RX_MSG_ID:
            b = *p++;
            frame[m_usWrite++] = b;
            m_ucMsgId = b;
            m_ucCrc.Update(b);
            m_eState = ZRME_RX_SEQUENCE;
            return true;
        case ZRME_RX_SEQUENCE:
            b = *p++;
            frame[m_usWrite++] = b;
            m_ucSeq = b;
            m_ucCrc.Update(b);
            m_eState = ZRME_RX_PAYLOAD;
            return true;
        case ZRME_RX_PAYLOAD: {
            u32 k = (u32)(end - p);
            // Caps the run at what the frame still needs, so bytes of a following frame stay in
            // the segment and the copy keeps within the length already checked.
            if (k > m_usExpected) k = m_usExpected;
            memcpy(frame + m_usWrite, p, k);
            m_ucCrc.UpdateBytes(p, k);
            m_usWrite = (u16)(m_usWrite + k);
            m_usExpected = (u16)(m_usExpected - k);
            p += k;
            if (m_usExpected == 0) m_eState = ZRME_RX_CRC;
            return true;
        }
        case ZRME_RX_CRC:
            b = *p++;
            frame[m_usWrite++] = b;
            m_eState = ZRME_RX_EOP;
            if (b != m_ucCrc.Get()) {
                m_rStats.CountRxPacket(false, true);
                ZR_LOG(119, "Rx CRC Error: Channel 0x%02x\n", m_ucAddr);
                return false;
            }
            return true;
        case ZRME_RX_EOP:
            // Looked at before it is taken: a wrong byte may start the next frame.
            if (*p != ZRME_FRAME_EOP) {
                m_rStats.CountMalformed(4, *p);
                return false;
            }
            frame[m_usWrite++] = *p++;
            m_eState = ZRME_RX_COMPLETE;
            return true;
        case ZRME_RX_COMPLETE:
            break;
    }
    ResetFramer();
    return true;
}

// The chunk is parsed once; after a damaged frame whose first bytes came in earlier chunks,
// those held bytes after its start byte are parsed again from a copy (the replay), and then
// the chunk from its beginning. The held part shrinks with every replay, so the loop ends.
bool ZrMeAsicPktRtr::Parse(const u8* bytes, u32 n) {
    u8* frame = reinterpret_cast<u8*>(m_aulFrame);
    // TakeByte overwrites m_aulFrame while it reads the segment, so held bytes have to be parsed
    // from a separate copy.
    u8 replay[ZRME_RX_FRAME_BYTES];
    bool replaying = false;
    const u8* seg = bytes;  // the bytes being parsed: the chunk or the replay
    const u8* segEnd = bytes + n;
    const u8* p = seg;
    // Bytes of the current frame that came before this segment; once it is 0, the frame
    // began at frameStart inside the segment.
    u32 held = m_usWrite;
    const u8* frameStart = nullptr;
    bool completed = false;

    for (;;) {
        if (p >= segEnd) {
            if (!replaying) break;
            // What the replay left unfinished now precedes the chunk.
            replaying = false;
            seg = p = bytes;
            segEnd = bytes + n;
            held = m_usWrite;
            frameStart = nullptr;
            continue;
        }
        if (m_eState == ZRME_RX_FIND_SOP && *p == ZRME_FRAME_SOP) {
            // From here the whole frame lies in this segment, so a fault needs only p moved back,
            // not a replay.
            frameStart = p;
            held = 0;
        }
        if (TakeByte(p, segEnd)) {
            if (m_eState == ZRME_RX_COMPLETE) {
                // Frames found again in a replay count for the call that first held them.
                if (!replaying) completed = true;
                FrameComplete();
                held = 0;
                frameStart = nullptr;
            }
            continue;
        }

        // Resynchronise.
        ZR_LOG(20, "%srewind buffer\n", kPrefix);
        u32 have = m_usWrite;
        ResetFramer();
        m_usWrite = 0;
        if (held > 0) {
            ZR_LOG(20, "%sulRemainingBytes %lu\n", kPrefix, (unsigned long)held);
            if (held > have) held = have;
            // Starts at 1 to give up the damaged frame's own start byte. With 9 bytes held and
            // another 0xFE at index 6, the last 3 are replayed.
            u32 i = 1;
            while (i < held && frame[i] != ZRME_FRAME_SOP) ++i;
            if (i < held) {
                u32 m = held - i;
                memcpy(replay, frame + i, m);
                replaying = true;
                seg = p = replay;
                segEnd = replay + m;
            } else {
                replaying = false;
                seg = p = bytes;
                segEnd = bytes + n;
            }
            held = 0;
            frameStart = nullptr;
        } else {
            ZR_LOG(20, "%sulRemainingBytes is 0\n", kPrefix);
            if (frameStart) {
                ZR_LOG(20, "%sSkip first SOP at byte %u, usSize = %hu\n", kPrefix,
                       (unsigned)(frameStart - seg), (unsigned short)(segEnd - seg));
                p = frameStart + 1;
            }
            frameStart = nullptr;
            ZR_LOG(20, "%safter SOP skip loop, usSize = %hu\n", kPrefix, (unsigned short)(segEnd - p));
        }
    }
    return completed;
}

void ZrMeAsicPktRtr::FrameComplete() {
    m_usWrite = 0;
    ResetFramer();
    u32 index = GetSeqIndex(m_ucAddr);
    // Sequence 0 is a restart: it counts as in order whatever was expected, and it ends the
    // dropping of the channel's answers.
    if (m_ucSeq == 0) {
        m_aucRxSeq[index] = 0;
        m_abReplyPending[index] = false;
    }
    bool seqOk = m_aucRxSeq[index] == m_ucSeq;
    // The next expected number follows the received one, so 1, 5, 6 gives a single error. 255 is
    // followed by 1 because 0 is kept for a restart. Frames dropped below are tracked too.
    m_aucRxSeq[index] = (m_ucSeq == 255) ? 1 : (u8)(m_ucSeq + 1);
    m_rStats.CountRxPacket(!seqOk, false);
    // Slot 15 is exempt because channel 14's register space shares it with address 0x2F, which
    // carries the heartbeat when m_bAltAddrBase is off.
    if (m_abReplyPending[index] && index != 0 && index != 15) {
        // A re-programmed channel's stale answers are dropped until it restarts at 0.
        if (ComputeRoutingKey() != ZRME_KEY_ERAM_DUMP) return;
        ZR_LOG(79, "ParseChipData: Special Case ERAM dump!\n");
    }
    // Decoding comes before the armed check because it sets m_bArmed, so the start frame itself is
    // dispatched. Earlier frames still update the statistics and the response view.
    DecodeFrame();
    if (!m_bArmed) return;
    Dispatch(seqOk);
}

void ZrMeAsicPktRtr::DecodeFrame() {
    u8* frame = reinterpret_cast<u8*>(m_aulFrame);
    // Word i is read from byte 6 + 4i and written to byte 4i, so going upwards overwrites only
    // bytes already read: word 1 reads bytes 10 to 13 and fills 4 to 7. The header is lost.
    for (u32 i = 0; i < m_usNumWords; ++i) m_aulFrame[i] = zr_get_le32(frame + 6 + 4 * i);
    m_bDecoded = true;
    u32 key = ComputeRoutingKey();
    u32 ch = m_ucAddr & 0x1F;
    switch (key) {
        case ZRME_KEY_TX_CRC_ERROR_G:
        case ZRME_KEY_TX_CRC_ERROR_C:
            m_rStats.CountTxCrcError();
            break;
        case ZRME_KEY_TX_SEQ_ERROR:
            m_rStats.CountTxSeqError();
            break;
        case ZRME_KEY_LATENCY:
            if (ch != 0) m_rStats.CloseLatency(ch - 1, zrutl_log ? (double)zrutl_log->TimeMs() : 0.0);
            break;
        case ZRME_KEY_START:
            m_bArmed = true;
            break;
        default:
            break;
    }
    m_otRsp.Attach(key, m_usNumWords, (u8)ch, m_aulFrame);
}

// Puts the address space, in some spaces with the word count, above the message id. Address 3, id
// 0x23 and 40 words give (0x28 | 0x80) << 8 | 0x23 = 0xA823. The particular addresses are tested
// before the general 0x20 bit, or 0x2F would get a 0x21xx key. FrameComplete may call this before
// decoding, hence the two ways to read the event code.
u32 ZrMeAsicPktRtr::ComputeRoutingKey() {
    u32 a = m_ucAddr, id = m_ucMsgId, count = m_usNumWords;
    bool alt = m_rCfg.m_bAltAddrBase;
    if (id == 0xFF) {
        // Channel event packets: the event code is the low byte of word 0.
        u8 code = m_bDecoded ? (u8)m_aulFrame[0] : reinterpret_cast<const u8*>(m_aulFrame)[6];
        return 0x2200u | code;
    }
    if ((a == 0x2F && !alt) || (a == 0x3F && alt)) return 0x2F00u | id;
    if ((a == 0x30 && !alt) || (a == 0x3E && alt)) return ((count | 0x30) << 8) | id;
    if (a == 0x38) return ((count | 0x50) << 8) | id;
    if (a & 0x20) return ((a & 0x1F) ? 0x2100u : 0x2000u) | id;
    // Register read-backs carry their word count in six bits of the key.
    if (count > 63) return ZRME_KEY_NONE;
    if (a & 0x1F) return ((count | 0x80) << 8) | id;
    // Without the limit of 63 the count would run into the flag bits: 66 | 0x40 is 0x42, the same
    // as for 2 words.
    return ((count | 0x40) << 8) | id;
}

// An address can change sides with the base: 0x2F and 0x31 are chip-wide with m_bAltAddrBase off
// and belong to channels 14 and 16 with it on.
bool ZrMeAsicPktRtr::IsChipGlobal(u32 key) const {
    u32 a = m_ucAddr;
    bool alt = m_rCfg.m_bAltAddrBase;
    return a == 0 || ((a & 0x30) == 0x30 && !alt) || (a & 0x38) == 0x38 || ((a & 0x3E) == 0x3E && alt) ||
           (a == 0x2F && !alt) || (a == 0x3F && alt) || key == ZRME_KEY_REG23_40 || key == ZRME_KEY_REG23_16;
}

void ZrMeAsicPktRtr::Dispatch(bool seqOk) {
    u32 key = m_otRsp.GetKey();
    ZrHsmEvent e = {0, 0};
    if (key == ZRME_KEY_NONE) {
        // No key to route by: checked and counted, not handed on.
        ZR_LOG(119, "ParseChipData: no routing key, addr 0x%02x len %u dropped\n", m_ucAddr, m_usNumWords);
        return;
    }
    if (IsChipGlobal(key)) {
        if (key == ZRME_KEY_ECPU_DEBUG) LogEcpuDebug();
        // The order decides the signal: a heartbeat is reported whatever its sequence, and a
        // sequence error hides the group and dump signals.
        if (key == ZRME_KEY_HEARTBEAT)
            e.signal = AI2AM_HEARTBEAT;
        else if (!seqOk)
            e.signal = AI2AM_GOT_PACKET_SEQ_NO;
        else if (key == ZRME_KEY_GROUP) {
            e.signal = AI2AM_GROUP;
            e.parameter = (u8)(m_otRsp.GetWord(0) & 3);
        } else if (key == ZRME_KEY_GLOBAL_DUMP)
            e.signal = AI2AM_GLOBAL_DUMP;
        else
            e.signal = AI2AM_GOT_PACKET_SEQ_OK;
        if (m_rEvtRtr.GetAcqMgr()) m_rEvtRtr.DispatchToAcqMgr(e);
        return;
    }
    if (m_ucAddr == 0x20) return;
    u32 channel = (m_ucAddr & 0x1F) - 1u;
    if (key == ZRME_KEY_KILL || key == ZRME_KEY_CHAN_EVENT11) {
        // The mark is set after FrameComplete's filter has passed this frame, so the kill itself
        // can be delivered while later answers are dropped until sequence 0.
        SetReplyPending(m_ucAddr);
        seqOk = true;
        if (key == ZRME_KEY_KILL) ZR_LOG(151, "ParseChipData() - got kill for channel %d\n", m_ucAddr & 0x1F);
    }
    if (key == ZRME_KEY_CHAN_DEBUG) LogEcpuDebug();
    if (key == ZRME_KEY_IQ_DUMP) {
        e.signal = AI2DSP_IQ_DUMP;
        ZR_LOG(135, "ZR_RSP_PACKET_IQ_DUMP received on channel %u\n", (unsigned)m_ucAddr);
    } else {
        e.signal = seqOk ? AI2DSP_GOT_PACKET_SEQ_OK : AI2DSP_GOT_PACKET_SEQ_NO;
    }
    if (m_bChanDispatchOff) return;
    // The engine has 18 channels; a frame for any other is the chip's fault, not ours.
    if (channel >= ZRME_MAX_CHANNELS) {
        ZR_LOG(119, "ParseChipData: frame for channel %u dropped\n", (unsigned)channel);
        return;
    }
    m_rEvtRtr.DispatchToDsp(channel, e);
}

bool ZrMeAsicPktRtr::DrainHeld() {
    ZR_ASSERT(m_bRxEnabled);
    m_bArmed = false;
    if (m_usWrite == 0 || m_eState == ZRME_RX_FIND_SOP) return m_bArmed;
    static const u8 kZeros[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    // At most 8000 zeros, far more than the longest frame, so a held frame cannot stay open. Zeros
    // cannot supply the 0xFC end byte, so a start frame that arms the router must already lie
    // whole in the held bytes and is found by the replay.
    for (u32 i = 0; i < 1000 && !m_bArmed; ++i) ParseChipData(kZeros, sizeof kZeros);
    return m_bArmed;
}

void ZrMeAsicPktRtr::LogEcpuDebug() {
    if (!zrutl_log_enabled(31)) return;
    const ZrMeRspPacket& r = m_otRsp;
    int ch = r.GetChannel(), len = r.GetNumWords();
    u32 w0 = r.GetWord(0);
    if (w0 == 1) {
        zrutl_log->Printf(
            31, "<dbgECPU ch=%02i,len=%02i,id=%02i(STARTCOP)> <instr=%08x> <ppcop=%08x>  <smpbit=%08x>\n", ch,
            len, (int)w0, r.GetWord(1), r.GetWord(2), r.GetWord(3));
    } else if (w0 == 2) {
        zrutl_log->Printf(
            31,
            "<dbgECPU ch=%02i,len=%02i,id=%02i(CORDIC)> CdpSum=0x%08lX CcpSum=0x%08lX angle=0x%08lX "
            "mag=0x%08lX\n",
            ch, len - 1, (int)w0, (unsigned long)r.GetWord(1), (unsigned long)r.GetWord(2),
            (unsigned long)r.GetWord(3), (unsigned long)r.GetWord(4));
    } else {
        zrutl_log->Printf(31, "<dbgECPU ch=%02i,len=%02i,id=%02i(GENERIC)>\n", ch, len - 1, (int)w0);
        // Rows take four words; a last row that runs past the packet relies on GetWord giving 0
        // there.
        for (int i = 1; i < len; i += 4)
            zrutl_log->Printf(31, "<dbgECPU> %08lX %08lX %08lX %08lX\n", (unsigned long)r.GetWord(i),
                              (unsigned long)r.GetWord(i + 1), (unsigned long)r.GetWord(i + 2),
                              (unsigned long)r.GetWord(i + 3));
    }
}

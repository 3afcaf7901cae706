#include "zrme_pckt_sender.h"

#include <string.h>

#include "zrme_pkt_rtr.h"
#include "zrutl_log.h"

static void zrme_pckt_sender_hook(void) {}

const u8 zrme_sync_pattern[ZRME_SYNC_PATTERN_BYTES] = {
    0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80,
    0x80, 0x80, 0x80, 0x80, 0xFE, 0x00, 0xFD, 0x00, 0x00, 0x55, 0xAA, 0x00,
    0xFF, 0xFC, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

static double zrme_now_ms() {
    return zrutl_log ? (double)zrutl_log->TimeMs() : 0.0;
}

ZrMeAsicPcktSender::ZrMeAsicPcktSender(ZrMeLinkStats& stats, ZrMeAsicTransport& transport)
    : m_rStats(stats), m_bBufBusy(false), m_bEnabled(true), m_rTransport(transport) {
    CheckPatch(zrme_pckt_sender_hook);
    ResetSeqCounters();
    memset(m_aulTxBuf, 0, sizeof m_aulTxBuf);
}

ZrMeAsicPcktSender::~ZrMeAsicPcktSender() {}

void ZrMeAsicPcktSender::ResetSeqCounters() {
    memset(m_aucTxSeq, 0, sizeof m_aucTxSeq);
}

u8* ZrMeAsicPcktSender::GetBuffer(u32 n) {
    ZR_ASSERT(n <= ZRME_TX_BUF_BYTES);
    ZR_ASSERT(!m_bBufBusy);
    m_bBufBusy = true;
    u8* b = reinterpret_cast<u8*>(m_aulTxBuf);
    memset(b, 0, n);
    return b;
}

void ZrMeAsicPcktSender::SendPacket(u32 n, bool latency) {
    ZR_ASSERT(n <= ZRME_TX_BUF_BYTES);
    const u8* b = reinterpret_cast<const u8*>(m_aulTxBuf);
    if (m_bEnabled) {
        m_rTransport.SendToAsic(b, (s16)n);
        m_bBufBusy = false;
        m_rStats.CountTxPacket(n);
        if (latency && n > 3 && (b[3] & 0x1F) != 0)
            m_rStats.SetSendTime((u32)(b[3] & 0x1F) - 1, zrme_now_ms());
    } else {
        ZR_LOG(31, "ZrMeAsicPcktSender::SendPacket() - DISABLED, would have sent:\n");
        m_bBufBusy = false;
    }
    if (zrutl_slog_is_enabled(nullptr)) {
        m_otSlog.Init(ZRME_SLOG_TX_BYTES, 1);
        // The length goes first (u16), then the bytes.
        zrutl_slog_write_bytes(&m_otSlog, b, n);
        m_otSlog.Emit(nullptr);
    }
}

static void zrme_cmd_pckt_hook(void) {}

ZrMeCmdPckt::ZrMeCmdPckt(u8 msgId, u8 addrBase, u16 numWords, ZrMeAsicLink& link)
    : ZrMeCmdPckt(msgId, addrBase, numWords, link, true) {}

ZrMeCmdPckt::ZrMeCmdPckt(u8 msgId, u8 addrBase, u16 numWords, ZrMeAsicLink& link, bool addrFlag)
    : m_rLink(link),
      m_usNumWords(numWords),
      m_ucMsgId(msgId),
      m_ucAddrBase(addrBase),
      m_bAddrFlag(addrFlag),
      m_pucFrame(nullptr),
      m_pulPayload(nullptr),
      m_bHolding(false) {
    CheckPatch(zrme_cmd_pckt_hook);
    m_ucCrc.Reset();
    ZR_ASSERT(numWords >= 1 && numWords <= ZRME_TX_MAX_WORDS);
    if (link.m_rCfg.m_bAltAddrBase && addrBase == 0x2F) m_ucAddrBase = 0x3F;
    m_pucFrame = link.m_rSender.GetBuffer(((u32)numWords + 3) * 4);
    m_bHolding = true;
    // The payload sits 12 bytes in, so framing can write the header over the spare room
    // and move each word down to its place.
    m_pulPayload = link.m_rSender.Words() + 3;
    for (u32 i = 0; i < numWords; ++i) m_pulPayload[i] = 0;
}

ZrMeCmdPckt::~ZrMeCmdPckt() {
    if (m_bHolding) m_rLink.m_rSender.ReleaseBuffer();
}

u32 ZrMeCmdPckt::GetSeqIndex(u8 address) {
    u8 a = address & 0x3F;
    if (a == 0x38) return 0;
    if ((a == 0x30 || a == 0x3E) && !m_rLink.m_rCfg.m_bAltAddrBase) return 0;
    return address & 0x1F;
}

void ZrMeCmdPckt::SetNumWords(u16 n) {
    ZR_ASSERT(n >= 1 && n <= ZRME_TX_MAX_WORDS);
    m_usNumWords = n;
}

u8 ZrMeCmdPckt::AddressFor(u8 channel) {
    ZR_ASSERT(channel <= 64);
    u8 a = (u8)((channel & 0x3F) + m_ucAddrBase);
    if (m_bAddrFlag) a = (u8)(a + 0x40);
    return a;
}

void ZrMeCmdPckt::Frame(u8 first, u8 channel, u32 payloadWords) {
    ZR_ASSERT(m_bHolding);
    u8 address = AddressFor(channel);
    u32 index = GetSeqIndex(address);
    u8* f = m_pucFrame;
    u8* seq = &m_rLink.m_rSender.m_aucTxSeq[index];
    m_ucCrc.Reset();
    f[0] = first;
    f[1] = (u8)(m_usNumWords - 1);
    f[2] = 0xFD;
    f[3] = address;
    f[4] = m_ucMsgId;
    f[5] = *seq;
    *seq = (u8)(*seq + 1);
    m_ucCrc.UpdateBytes(f, 6);
    u8* p = f + 6;
    for (u32 i = 0; i < payloadWords; ++i) {
        // Read the word before its bytes are overwritten: word i moves from 12 + 4i to 6 + 4i.
        u32 w = m_pulPayload[i];
        zr_put_le32(p, w);
        p += 4;
    }
    m_ucCrc.UpdateBytes(f + 6, payloadWords * 4);
    p[0] = m_ucCrc.Get();
    p[1] = 0xFC;
    m_bHolding = false;
}

void ZrMeCmdPckt::SendLong(u8 channel, bool latency) {
    Frame(0xFE, channel, m_usNumWords);
    m_rLink.m_rSender.SendPacket((u32)m_usNumWords * 4 + 8, latency);
}

void ZrMeCmdPckt::SendShort(u8 channel) {
    Frame(0xFF, channel, 0);
    m_rLink.m_rSender.Send(8);
}

void ZrMeCmdPckt::SendSyncPattern() {
    memcpy(m_pucFrame, zrme_sync_pattern, ZRME_SYNC_PATTERN_BYTES);
    m_bHolding = false;
    m_rLink.m_rSender.Send(ZRME_SYNC_PATTERN_BYTES);
}

void ZrMeCmdPckt::SendZeros(u32 n) {
    ZR_ASSERT(n <= ZRME_TX_BUF_BYTES);
    memset(m_pucFrame, 0, n);
    m_bHolding = false;
    m_rLink.m_rSender.Send(n);
}

void ZrMeCmdPckt::SetField(u32 value, u32 word, u32 shift, u32 mask) {
    ZR_ASSERT(word < m_usNumWords);
    ZR_ASSERT(shift <= 31);
    ZR_ASSERT((value & ~mask) == 0 || (value | mask) == 0xFFFFFFFFu);
    u32 w = m_pulPayload[word] & ~(mask << shift);
    m_pulPayload[word] = w + ((value & mask) << shift);
}

void ZrMeCmdPckt::SetNthField(u32 value, u32 word, u32 n, u32 width, u32 offset, u32 mask) {
    u32 shift = n * width;
    ZR_ASSERT(shift <= 31);
    SetField(value, word, shift + offset, mask);
}

void ZrMeCmdPckt::SetWord(u32 word, u32 value) {
    ZR_ASSERT(word < m_usNumWords);
    m_pulPayload[word] = value;
}

void ZrMeCmdPckt::MarkReplyPending(u8 index) {
    m_rLink.m_rRouter.SetReplyPending(index);
}

// Chip link, host to chip: the packet sender and the framing half of every command packet.
//
// Ground rules
// - Runs on the engine's one thread, inside the caller's event handling; frames are
//   written synchronously to the transport (the position-engine object in the engine, which forwards
//   them to the host's chip-write function). Writes are fire and forget.
// - One fixed 504-byte transmit buffer: a command packet takes it when it is built and
//   gives it back when it is sent, so exactly one packet may be unsent at a time.
// - Long frame: FE, n-1, FD, address, id, sequence, n words (low byte first), CRC-8, FC.
//   Short frame (a read request): FF, n-1, FD, address, id, sequence, CRC-8, FC.
//   Address byte: base + channel in bits 0-5, bit 6 the packet's address flag.
// - Misuse (word counts outside 1-123, a second unsent packet, fields that do not fit)
//   is a fatal assertion.
#pragma once

#include "zr_types.h"
#include "zrme_asic_cfg.h"
#include "zrme_crc8.h"
#include "zrme_linkstats.h"
#include "zrme_asic_transport.h"
#include "zrutl_patch_base.h"
#include "zrutl_slog_codec.h"

class ZrMeAsicPktRtr;

enum {
    ZRME_TX_BUF_BYTES = 504,
    ZRME_TX_MAX_WORDS = 123,
    ZRME_SEQ_COUNTERS = 32,
    ZRME_SYNC_PATTERN_BYTES = 36,
    ZRME_SLOG_TX_BYTES = 58,  // binary-log record of bytes sent to the chip
};

extern const u8 zrme_sync_pattern[ZRME_SYNC_PATTERN_BYTES];

class ZrMeAsicPcktSender : public ZrUtlPatchBase {
  public:
    ZrMeAsicPcktSender(ZrMeLinkStats& stats, ZrMeAsicTransport& transport);
    ~ZrMeAsicPcktSender() override;

    virtual void ResetSeqCounters();
    virtual void Enable() { m_bEnabled = true; }
    virtual void Disable() { m_bEnabled = false; }
    virtual u8* GetBuffer(u32 n);
    virtual void Send(u32 n) { SendPacket(n, false); }
    virtual void SendPacket(u32 n, bool latency);

    // A packet destroyed without being sent hands the buffer back.
    void ReleaseBuffer() { m_bBufBusy = false; }
    bool IsBusy() const { return m_bBufBusy; }
    bool IsEnabled() const { return m_bEnabled; }
    u32* Words() { return m_aulTxBuf; }

    ZrMeLinkStats& m_rStats;
    u8 m_aucTxSeq[ZRME_SEQ_COUNTERS];

  private:
    u32 m_aulTxBuf[ZRME_TX_BUF_BYTES / 4];  // words, so that payload words can be filled in place
    bool m_bBufBusy;
    bool m_bEnabled;
    ZrMeAsicTransport& m_rTransport;
    ZrUtlSlogCodec m_otSlog;
};

// What every command packet is built with: the sender, the router and the configuration.
struct ZrMeAsicLink {
    ZrMeAsicLink(ZrMeAsicPcktSender& sender, ZrMeAsicPktRtr& router, ZrMeAsicCfg& cfg)
        : m_rSender(sender), m_rRouter(router), m_rCfg(cfg) {}
    ZrMeAsicPcktSender& m_rSender;
    ZrMeAsicPktRtr& m_rRouter;
    ZrMeAsicCfg& m_rCfg;
    // The CNTIN count command (message 45) for the configured clock and window.
    void SendCntInCount();
};

class ZrMeCmdPckt : public ZrUtlPatchBase {
  public:
    ZrMeCmdPckt(u8 msgId, u8 addrBase, u16 numWords, ZrMeAsicLink& link);
    ZrMeCmdPckt(u8 msgId, u8 addrBase, u16 numWords, ZrMeAsicLink& link, bool addrFlag);
    ~ZrMeCmdPckt() override;

    virtual u32 GetSeqIndex(u8 address);
    virtual void SetNumWords(u16 n);
    virtual u16 GetNumWords() { return m_usNumWords; }
    virtual void Send(u8 channel) { SendLong(channel, false); }
    virtual void SendLong(u8 channel, bool latency);
    virtual void SendShort(u8 channel);
    virtual void SendSyncPattern();
    virtual void SendZeros(u32 n);
    // payload[word] = (payload[word] without mask << shift) + ((value & mask) << shift).
    // The value must fit the mask, or be a sign extension over it.
    virtual void SetField(u32 value, u32 word, u32 shift, u32 mask);
    virtual void SetNthField(u32 value, u32 word, u32 n, u32 width, u32 offset, u32 mask);
    virtual void MarkReplyPending(u8 index);

    u8 GetMsgId() const { return m_ucMsgId; }
    u8 GetAddrBase() const { return m_ucAddrBase; }
    u32 GetPayloadWord(u32 i) const { return m_pulPayload[i]; }
    void SetWord(u32 word, u32 value);

  protected:
    u8 AddressFor(u8 channel);
    void Frame(u8 first, u8 channel, u32 payloadWords);

    ZrMeAsicLink& m_rLink;
    u16 m_usNumWords;
    u8 m_ucMsgId;
    u8 m_ucAddrBase;
    bool m_bAddrFlag;
    ZrMeCrc8 m_ucCrc;
    u8* m_pucFrame;
    u32* m_pulPayload;
    bool m_bHolding;  // holds the sender's buffer (built, not yet sent)
};

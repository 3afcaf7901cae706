// Chip link, chip to host: the receive framer and packet router.
//
// Ground rules
// - Runs on the engine's one thread inside the host's chip-data call; frames may span any
//   number of chunks (state and partial frame survive between calls).
// - Every chip frame is a long frame: FE, n-1, FD, address, id, sequence, n words, CRC-8,
//   FC, at most 67 words (276 bytes). Boundaries come from the length byte, never from
//   scanning for FC. A damaged frame costs exactly its start byte: the search for the
//   next FE restarts one byte after it.
// - No allocation: the frame is assembled in a fixed 280-byte buffer and decoded in place;
//   the response packet points at it until the next frame is parsed.
// - Packet events are dispatched synchronously through the event router: per-channel
//   packets to the channel's DSP object, chip-global ones to the acquisition manager.
// - Nothing the chip sends ends the engine: damaged frames are counted and dropped, and
//   frames for channels the engine does not have are dropped.
#pragma once

#include "zr_types.h"
#include "zrme_asic_cfg.h"
#include "zrme_crc8.h"
#include "zrme_evt_router.h"
#include "zrme_linkstats.h"
#include "zrme_rsp_packet.h"
#include "zrutl_patch_base.h"

class ZrMeAsicPcktSender;

enum {
    ZRME_RX_FRAME_BYTES = 280,
    ZRME_RX_MAX_WORDS = 67,
};

// The fixed bytes of a chip frame: FE, n-1, FD, address, id, sequence, n words, CRC-8, FC.
enum : u8 {
    ZRME_FRAME_SOP = 0xFE,     // start of a (long) frame
    ZRME_FRAME_MARKER = 0xFD,  // follows the length byte
    ZRME_FRAME_EOP = 0xFC,     // ends the frame, after the CRC
};

// Receive framer states: which byte of the frame comes next.
enum ZrMeRxState : u8 {
    ZRME_RX_FIND_SOP = 0,  // between frames, looking for the start byte
    ZRME_RX_LENGTH,        // word count - 1
    ZRME_RX_MARKER,        // the marker byte
    ZRME_RX_ADDRESS,
    ZRME_RX_MSG_ID,
    ZRME_RX_SEQUENCE,
    ZRME_RX_PAYLOAD,  // 4 bytes a word, taken in runs
    ZRME_RX_CRC,
    ZRME_RX_EOP,
    ZRME_RX_COMPLETE,  // left at once: the frame is handed on
};

// Routing keys with a meaning to the router.
enum : u32 {
    ZRME_KEY_START = 0x4100,
    ZRME_KEY_HEARTBEAT = 0x2F0B,
    ZRME_KEY_GROUP = 0x2F13,
    ZRME_KEY_GLOBAL_DUMP = 0x6500,
    ZRME_KEY_REG23_40 = 0xA823,
    ZRME_KEY_REG23_16 = 0x9023,
    ZRME_KEY_ECPU_DEBUG = 0x2FFC,
    ZRME_KEY_CHAN_DEBUG = 0x21FC,
    ZRME_KEY_ERAM_DUMP = 0x211B,
    ZRME_KEY_IQ_DUMP = 0x210F,
    ZRME_KEY_KILL = 0x2205,
    ZRME_KEY_CHAN_EVENT11 = 0x220B,
    ZRME_KEY_TX_SEQ_ERROR = 0x2206,
    ZRME_KEY_TX_CRC_ERROR_G = 0x20FD,
    ZRME_KEY_TX_CRC_ERROR_C = 0x21FD,
    ZRME_KEY_LATENCY = 0x2116,
    ZRME_KEY_NONE = 0,  // a register-space frame too long for a key
};

class ZrMeAsicPktRtr : public ZrUtlPatchBase {
  public:
    ZrMeAsicPktRtr(ZrMeEvtRouter& evtRtr, ZrMeLinkStats& stats, ZrMeAsicPcktSender& sender, ZrMeAsicCfg& cfg);
    ~ZrMeAsicPktRtr() override;

    // Consumes all n bytes; true when at least one frame was completed in this call.
    virtual bool ParseChipData(const u8* bytes, u32 n);
    virtual void ResetFramer();
    virtual ZrMeRspPacket& GetRspPacket() { return m_otRsp; }
    virtual u32 ComputeRoutingKey();
    virtual u8 GetChannel() { return m_ucAddr & 0x1F; }
    virtual u16 GetNumWords() { return m_usNumWords; }
    virtual void SetReplyPending(u8 address);
    virtual void SetZeroTolerant(bool on) { m_bZeroTolerant = on; }
    virtual u32 GetSeqIndex(u8 address);

    // Feeds zeros to push a held partial frame through (bring-up, waiting for the start
    // frame); true when the router is armed.
    bool DrainHeld();
    void LogEcpuDebug();

    ZrMeAsicPcktSender& GetSender() { return m_rSender; }
    bool IsArmed() const { return m_bArmed; }
    ZrMeRxState GetState() const { return m_eState; }
    u32 HeldBytes() const { return m_usWrite; }
    u8 GetRxSeq(u32 i) const { return m_aucRxSeq[i & 0x1F]; }
    bool IsReplyPending(u32 i) const { return m_abReplyPending[i & 0x1F]; }

    bool m_bRxEnabled;
    bool m_bChanDispatchOff;
    bool m_bArmed;

  private:
    bool Parse(const u8* bytes, u32 n);
    bool TakeByte(const u8*& p, const u8* end);
    void FrameComplete();
    void DecodeFrame();
    void Dispatch(bool seqOk);
    bool IsChipGlobal(u32 key) const;

    ZrMeRxState m_eState;
    u8 m_ucAddr;  // low six bits
    u8 m_ucMsgId;
    u16 m_usNumWords;
    u8 m_ucSeq;
    u16 m_usExpected;
    bool m_bDecoded;  // the buffer holds the decoded payload words of the current frame
    u8 m_aucRxSeq[32];
    bool m_abReplyPending[32];
    bool m_bGarbageReported;
    bool m_bZeroSeen;
    bool m_bZeroTolerant;
    u32 m_aulFrame[ZRME_RX_FRAME_BYTES / 4];  // bytes while assembling, words once decoded
    u16 m_usWrite;                            // bytes of the current frame held
    ZrMeCrc8 m_ucCrc;
    ZrMeRspPacket m_otRsp;
    ZrMeEvtRouter& m_rEvtRtr;
    ZrMeLinkStats& m_rStats;
    ZrMeAsicPcktSender& m_rSender;
    ZrMeAsicCfg& m_rCfg;
};

// The one read-only view of the packet the chip has just delivered.
//
// Ground rules
// - The packet router owns the single instance and attaches it to each decoded frame
//   before dispatching the frame's event; receivers read it while they handle that event
//   and never keep the payload pointer beyond it.
// - Every getter reads through GetWord / GetField, which never read past the packet's
//   word count: a packet shorter than its kind carries reads as zeros in its missing
//   words (the chip's bytes decide the length, so that is not a programming error).
// - Reading with no payload attached is a programming error (fatal assertion).
#pragma once

#include "zr_types.h"
#include "zrme_asic_cfg.h"
#include "zrutl_bitbuffer.h"
#include "zrutl_patch_base.h"

struct ZrMePeak {
    ZrMePeak() { Clear(); }
    void Clear() {
        m_ucIndex = 0;
        m_usValue = 0;
        m_ucSingle = 0;
    }
    u8 m_ucIndex;
    u16 m_usValue;
    u8 m_ucSingle;  // the peak is the only non-zero value
};

struct ZrMeHssFreq {
    ZrMeHssFreq() { Clear(); }
    void Clear() {
        m_lScaled = 0;
        m_ucExp = 0;
        m_fSum1 = m_fSum2 = 0.0f;
        m_ucFlag = 0;
        m_fRatio = 0.0f;
    }
    s32 m_lScaled;
    u8 m_ucExp;
    float m_fSum1;
    float m_fSum2;
    u8 m_ucFlag;
    float m_fRatio;
};

struct ZrMeBitSyncBlock {
    ZrMeBitSyncBlock() { Clear(); }
    void Clear() { m_aulValues[0] = m_aulValues[1] = m_aulValues[2] = m_aulValues[3] = 0; }
    u32 m_aulValues[4];
};

enum { ZRME_MINI_CV_VALUES = 20 };

struct ZrMeMiniCv {
    ZrMeMiniCv() { Clear(); }
    void Clear() {
        for (u32 i = 0; i < ZRME_MINI_CV_VALUES; ++i) m_aulValues[i] = 0;
        m_ucPeakIdx = 0;
        m_fRatio = 0.0f;
        m_ulPeakVal = 0;
    }
    u32 m_aulValues[ZRME_MINI_CV_VALUES];
    u8 m_ucPeakIdx;
    float m_fRatio;
    u32 m_ulPeakVal;
};

class ZrMeRspPacket : public ZrUtlPatchBase {
  public:
    ZrMeRspPacket();
    ~ZrMeRspPacket() override;

    virtual u32 GetKey() const { return m_ulKey; }
    virtual u8 GetChannel() const { return m_ucChannel; }
    virtual u16 GetNumWords() const { return m_usNumWords; }
    virtual const u32* GetPayload() const { return m_pulPayload; }
    virtual u32 GetField(u32 word, u32 shift, u32 mask) const;
    virtual u32 GetWord(u32 i) const;
    virtual void Attach(u32 key, u16 numWords, u8 channel, const u32* payload);
    virtual u32 DecodeFloat16(u16 code) const;
    virtual float DecodeFloat12(u16 code) const;

    u8 GetFirstIndex() const { return m_ucFirstIdx; }
    u8 GetLastIndex() const { return m_ucLastIdx; }
    u32 GetWord0() const;
    bool GetIndexedWord(u32 reg, u32* out) const;

    u32 Unpack12BitSamples(u32 n, u32* out) const;
    u32 UnpackZoomSamples(u32 n, u32* out) const;
    // Fills at most maxBlocks records; returns the number of values written.
    u32 GetBitSyncBlock(ZrMeBitSyncBlock* out, u32 maxBlocks) const;
    // out must hold ceil(n / 32) words.
    u32 GetDataBits(u32 firstWord, u32 n, u32* out) const;
    void GetDataBitBuffer(u32 firstWord, u32 n, ZrUtlBitBuffer& bits) const;
    // c holds the four correlator values; returns the magnitude.
    u32 GetTrkRptLss(u32 word, u32 c[4], u32* coherent) const;
    u32 GetTrkRptMagnitudes(u32 firstWord, u32 n, u32* out) const;
    u32 GetMiniCvFloat(u32* out, u32 capacity) const;
    u32 GetMiniCvValues(u32* out, u32 capacity) const;
    void GetMiniCv(ZrMeMiniCv& cv) const;
    void FindPeak(ZrMePeak& peak, u16 svId) const;
    void GetHssFreq(ZrMeHssFreq& f, const ZrMeAsicCfg& cfg) const;

    // Heartbeat (key 0x2F0B).
    void GetHbNibbles(u8 out[18], bool second, bool more) const;
    double GetHbTimeMs() const;
    double GetHbRate(const ZrMeAsicCfg& cfg) const;
    bool GetHbWord5(bool second, u32* out) const;
    u32 GetHbWord0() const { return GetWord(0); }
    u32 GetHbWord1() const { return GetWord(1); }
    u32 GetHbW4Byte3() const { return GetField(4, 24, 0xFF); }
    u32 GetHbW0Bit28() const { return GetField(0, 28, 1); }
    u32 GetHbW3Bit31() const { return GetField(3, 31, 1); }
    double GetHbFrac12() const { return ((double)GetWord(2) * 256.0 + GetField(4, 16, 0xFF)) / 4096.0; }
    // The chip's stop acknowledgement carries the stop guard in word 0.
    bool CheckStopAck() const;

    // Trigger.
    u32 GetTrigWord0() const { return GetWord(0); }
    u32 GetTrigW1Bit19() const { return GetField(1, 19, 1); }
    u32 GetTrigW1Bit20() const { return GetField(1, 20, 1); }
    u32 GetTrigW1Bit28() const { return GetField(1, 28, 1); }
    u32 GetTrigW1Bits24To27() const { return GetField(1, 24, 0xF); }
    u32 GetTrigOptByte() const { return GetField(1, 18, 1) ? GetField(3, 24, 0xFF) : 0; }
    // Channel time.
    u32 GetChanTimeHsClk() const { return GetWord(0); }
    u32 GetChanTimeW1Bits16To31() const { return GetField(1, 16, 0xFFFF); }
    u32 GetChanTimeW1Bits8To15() const { return GetField(1, 8, 0xFF); }
    u32 GetChanTimeW1Bits0To7() const { return GetField(1, 0, 0xFF); }
    // SNR.
    u32 GetSnrValue() const { return GetField(0, 0, 0xFF); }
    u32 GetSnrStatus() const { return GetField(0, 8, 0xFF); }
    u32 GetSnrAgc() const { return GetField(0, 16, 0xFFFF); }
    u32 GetSnrMagSum() const { return GetWord(1); }
    u32 GetSnrPwrSum() const { return GetWord(2); }
    // Tracking report.
    u32 GetTrkRptW2Bit31() const { return GetField(2, 31, 1); }
    u32 GetTrkRptW2Bit30() const { return GetField(2, 30, 1); }
    u32 GetTrkRptW2Bit29() const { return GetField(2, 29, 1); }
    u32 GetTrkRptW2Bit28() const { return GetField(2, 28, 1); }
    u32 GetTrkRptW2Bit27() const { return GetField(2, 27, 1); }
    u32 GetTrkRptW2Bits24To26() const { return GetField(2, 24, 7); }
    u32 GetTrkRptW2Bit23() const { return GetField(2, 23, 1); }
    u32 GetTrkRptW2Bits21To22() const { return GetField(2, 21, 3); }
    u32 GetTrkRptW2Bits16To20() const { return GetField(2, 16, 0x1F); }
    s16 GetTrkRptW2Scaled(const ZrMeAsicCfg& cfg) const { return Scaled(GetField(2, 0, 0xFFFF), cfg); }
    u32 GetTrkRptW3Bit31() const { return GetField(3, 31, 1); }
    u32 GetTrkRptW3Bits24To30() const { return GetField(3, 24, 0x7F); }
    u32 GetTrkRptW3Bit23() const { return GetField(3, 23, 1); }
    u32 GetTrkRptW3Bits16To22() const { return GetField(3, 16, 0x7F); }
    u32 GetTrkRptW3Bits8To15() const { return GetField(3, 8, 0xFF); }
    u32 GetTrkRptW3Bits0To7() const { return GetField(3, 0, 0xFF); }
    u32 GetTrkRptW4Bits16To31() const { return GetField(4, 16, 0xFFFF); }
    u32 GetTrkRptW4Bits0To15() const { return GetField(4, 0, 0xFFFF); }
    s16 GetTrkRptW5HiScaled(const ZrMeAsicCfg& cfg) const { return Scaled(GetField(5, 16, 0xFFFF), cfg); }
    s16 GetTrkRptW5LoScaled(const ZrMeAsicCfg& cfg) const { return Scaled(GetField(5, 0, 0xFFFF), cfg); }
    u32 GetTrkRptBits0To2(u32 n) const { return GetField(n, 0, 7); }
    u32 GetTrkRptBit4(u32 n) const { return GetField(n, 4, 1); }
    u32 GetTrkRptBit3(u32 n) const { return GetField(n, 3, 1); }
    // CW test.
    u32 GetCwW0Bit15() const { return GetField(0, 15, 1); }
    u32 GetCwW0Bit16() const { return GetField(0, 16, 1); }
    // Coarse binning.
    u32 GetCoarseSnr() const { return GetField(0, 0, 0xFF); }
    u32 GetCoarseW0Bits8To15() const { return GetField(0, 8, 0xFF); }
    u32 GetCoarse30Snr() const { return GetField(0, 0, 0xFF); }
    u32 GetCoarse30W0Bits8To15() const { return GetField(0, 8, 0xFF); }
    u32 GetCoarse30Word1() const { return GetWord(1); }
    u32 GetCoarse30W2Bits0To11() const { return GetField(2, 0, 0xFFF); }
    // Bit sync.
    u32 GetBitSyncW0Bits0To7() const { return GetField(0, 0, 0xFF); }
    u32 GetBitSyncW0Bits16To23() const { return GetField(0, 16, 0xFF); }
    // Second peak: u16 values at payload bytes 0, 2, 4, 6.
    u32 GetPeakVal() const { return GetField(0, 0, 0xFFFF); }
    u32 GetPeakIdx() const { return GetField(0, 16, 0xFFFF); }
    u32 GetSecondPeakVal() const { return GetField(1, 0, 0xFFFF); }
    u32 GetSecondPeakIdx() const { return GetField(1, 16, 0xFFFF); }
    u32 GetPeakMagSum() const { return GetWord(2); }
    u32 GetPeakPwrSum() const { return GetWord(3); }
    u32 GetGroupBits() const { return GetField(0, 0, 3); }
    u32 GetW0Bit14() const { return GetField(0, 14, 1); }
    double GetW2OverW0() const { return (double)GetWord(2) / (double)GetWord(0); }

    void WriteSlog() const;

  private:
    static s16 Scaled(u32 v, const ZrMeAsicCfg& cfg) {
        return (s16)(u16)((u32)((s32)(s16)(u16)v * cfg.m_lIDP));
    }

    u32 m_ulKey;
    u16 m_usNumWords;
    const u32* m_pulPayload;
    u8 m_ucFirstIdx;
    u8 m_ucLastIdx;
    u8 m_ucChannel;
};

// Stop-acknowledgement guard of the chip (word 0 of its answer to the stop command).
enum : u32 { ZRME_STOP_ACK_GUARD = 0x3C96E15Au };

u32 zrme_parity32(u32 x);

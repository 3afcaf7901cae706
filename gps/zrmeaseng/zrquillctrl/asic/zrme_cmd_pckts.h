// Command packet catalogue: one class per message id, built on the caller's stack with the
// link handle, filled by its constructor and setters, sent once, destroyed.
//
// Address bases: 0x00 chip registers, 0x01 + channel channel registers, 0x21 + channel
// channel command processor, 0x2F chip command processor (0x3F with the alternate base),
// 0x30 chip unit (0x3E with the alternate base), 0x38 chip unit. A long frame to a
// register space writes registers from the id on; a short frame reads them back.
// Classes marked "reply" mark the channel's answer pending before sending, so that the
// router drops the channel's stale frames until it restarts its sequence at 0.
// A value that does not fit its field is a fatal assertion (SetField).
#pragma once

#include "zrme_pckt_sender.h"

// Guard patterns the chip checks before acting on commands 22, 23 and 27.
enum : u32 { ZRME_CMD_GUARD_WORD = 0xA5C3D2E1u, ZRME_CMD_GUARD16 = 0x5A3Cu };

// ---- Register writes ----------------------------------------------------------------

class ZrMeCmdRegWrite : public ZrMeCmdPckt {
  public:
    // The first register number takes the place of the message id, and word i is meant for
    // register firstReg + i.
    ZrMeCmdRegWrite(u8 firstReg, u16 numWords, ZrMeAsicLink& link)
        : ZrMeCmdPckt(firstReg, 0x00, numWords, link) {}
    void StoreWord(u32 i, u32 v) { SetWord(i, v); }
    void SetBit(u32 i, u32 bit, u32 v);  // bits 0, 2, 3, 6, 9, 11, 13
    // This range contains bits 9, 11 and 13 of SetBit. A later write replaces an earlier one, so
    // call SetBit last when both are used on a word.
    void SetBits8To27(u32 i, u32 v) { SetField(v, i, 8, 0xFFFFF); }
};

class ZrMeCmdChanRegWrite : public ZrMeCmdPckt {
  public:
    // Registers 35 and 36 are addressed without the address flag.
    ZrMeCmdChanRegWrite(u8 firstReg, u16 numWords, ZrMeAsicLink& link)
        : ZrMeCmdPckt(firstReg, 0x01, numWords, link, !(firstReg == 35 || firstReg == 36)) {}
    void StoreWord(u32 i, u32 v) { SetWord(i, v); }
    // Fills words i and i + 1, so the packet must have been built with at least i + 2 words.
    void StoreWords(u32 i, u32 v0, u32 v1) {
        SetWord(i, v0);
        SetWord(i + 1, v1);
    }
    void SetBit(u32 i, u32 bit, u32 v);  // bits 8, 10, 13, 14, 17, 21, 22, 30, 31
    // The range setters overlap bits that SetBit accepts, for example 8 and 10 here, 21 and 22 in
    // the next, and 30 and 31 in SetBits24To31. Whichever is called last decides those bits.
    void SetBits8To11(u32 i, u32 v) { SetField(v, i, 8, 0xF); }
    void SetBits18To23(u32 i, u32 v) { SetField(v, i, 18, 0x3F); }
    void SetBits24To26(u32 i, u32 v) { SetField(v, i, 24, 0x7); }
    void SetBits24To29(u32 i, u32 v) { SetField(v, i, 24, 0x3F); }
    void SetBits24To31(u32 i, u32 v) { SetField(v, i, 24, 0xFF); }
    // Bit 16, which this setter uses for a count of zero, is also the lowest count bit of
    // SetCount8Hi, so the two cannot share a word.
    void SetCount16(u32 i, u32 n);
    void SetCount8Lo(u32 i, u32 n);
    void SetCount8Hi(u32 i, u32 n);
    void Send(u8 channel) override { SendLong(channel, false); }
};

class ZrMeCmdUnit30Write : public ZrMeCmdPckt {
  public:
    // The base is chosen from the configuration when the packet is built; a change of
    // m_bAltAddrBase afterwards does not reach a packet that already exists.
    ZrMeCmdUnit30Write(u8 firstReg, u16 numWords, ZrMeAsicLink& link)
        : ZrMeCmdPckt(firstReg, link.m_rCfg.m_bAltAddrBase ? 0x3E : 0x30, numWords, link) {}
    void StoreWord(u32 i, u32 v) { SetWord(i, v); }
    // Bit 5 is forced on and bits 6 and 9 are forced off, whatever the caller passes; the other
    // bits go through.
    void StoreFormA(u32 i, u32 v) { SetWord(i, (v & ~((1u << 6) | (1u << 9))) | (1u << 5)); }
    // Keeps bits 5 and 6 and drops everything else, so form B cannot write any other bit of the
    // register.
    void StoreFormB(u32 i, u32 v) { SetWord(i, v & ((1u << 5) | (1u << 6))); }
};

// The unit's registers are 8 bits wide.
class ZrMeCmdUnit38Write : public ZrMeCmdPckt {
  public:
    ZrMeCmdUnit38Write(u8 firstReg, u16 numWords, ZrMeAsicLink& link)
        : ZrMeCmdPckt(firstReg, 0x38, numWords, link) {}
    // Higher bits are masked off here, unlike in SetField, where a value that does not fit is
    // fatal.
    void StoreWord(u32 i, u32 v) { SetWord(i, v & 0xFF); }
    void StoreWithBit1(u32 i, u32 v) { SetWord(i, (v | 2u) & 0xFF); }
};

// ---- Packets that expect the channel's answer --------------------------------------

class ZrMeCmdReplyPckt : public ZrMeCmdPckt {
  public:
    ZrMeCmdReplyPckt(u8 msgId, u8 base, u16 numWords, ZrMeAsicLink& link)
        : ZrMeCmdPckt(msgId, base, numWords, link) {}
    void Send(u8 channel) override {
        // The pending index is the channel plus one: channel 9 marks index 10. Marking has to come
        // first, since an answer could otherwise arrive before the router knows that it should
        // wait for one.
        MarkReplyPending((u8)(channel + 1));
        SendLong(channel, false);
    }
};

// The chip answers with the kill event (key 0x2205).
class ZrMeCmdKillChan : public ZrMeCmdReplyPckt {
  public:
    // The single payload word is never filled and goes out as 0.
    explicit ZrMeCmdKillChan(ZrMeAsicLink& link) : ZrMeCmdReplyPckt(0, 0x21, 1, link) {}
};

// Never framed: holds the whole buffer for the sync pattern and zero runs.
class ZrMeCmdRawBuffer : public ZrMeCmdPckt {
  public:
    explicit ZrMeCmdRawBuffer(ZrMeAsicLink& link) : ZrMeCmdPckt(0, 0x00, ZRME_TX_MAX_WORDS, link) {}
};

// The member names give bit positions in word 1, except m_ulWord0, which fills word 0 on its own.
struct ZrMeCmdBinningParams {  // command 3
    // Not sent as it stands: the constructor translates ids 33 to 70 to a code or signed channel
    // plus a marker bit, and passes 1 to 32 through.
    u16 m_usSvId;              // +0
    u16 m_usPad;
    u8 m_ucB22;  // +4
    u8 m_aucPad[3];
    u32 m_ulB28To31;                            // +8
    u32 m_ulB24To27;                            // +12
    u32 m_ulWord0;                              // +16
    u8 m_ucB0, m_ucB1, m_ucB3, m_ucB4, m_ucB5;  // +20 .. +24
};

class ZrMeCmdProgramBinning : public ZrMeCmdReplyPckt {
  public:
    ZrMeCmdProgramBinning(const ZrMeCmdBinningParams& p, ZrMeAsicLink& link);
};

struct ZrMeCmdBinSlotParams {  // command 4: seventeen words at +0 .. +64
    // Entries 8, 9 and 12 are sent minus one and must be at least 1. The others must fit the field
    // that the constructor gives them; only entry 10 fills a whole word.
    u32 m_aulV[17];
};

class ZrMeCmdBinSlotCfg : public ZrMeCmdPckt {
  public:
    ZrMeCmdBinSlotCfg(const ZrMeCmdBinSlotParams& p, ZrMeAsicLink& link);
};

struct ZrMeCmdMsg5Params {
    // Sent minus one, so it starts at 1.
    u8 m_ucA;  // +0
    u8 m_ucPad;
    u16 m_usB;  // +2
    u8 m_ucC;   // +4
    u8 m_ucPad2;
    // Sent minus one in 12 bits: 1 to 4096.
    u16 m_usD;  // +6
    u32 m_ulE;  // +8
};

class ZrMeCmdMsg5 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg5(const ZrMeCmdMsg5Params& p, ZrMeAsicLink& link);
};

struct ZrMeCmdMsg6Params {
    // 3 bits, placed above the 5 bits of m_ucB in the lowest byte of word 0.
    u8 m_ucA;   // +0
    u8 m_ucB;   // +1
    // 11 bits, so at most 0x7FF, although the member could hold more.
    u16 m_usC;  // +2
    u8 m_ucD;   // +4
    u8 m_ucPad;
    u16 m_usE;  // +6
    u16 m_usF;  // +8
    u16 m_usPad;
    u32 m_ulG;  // +12
};

class ZrMeCmdMsg6 : public ZrMeCmdReplyPckt {
  public:
    ZrMeCmdMsg6(const ZrMeCmdMsg6Params& p, ZrMeAsicLink& link);
};

class ZrMeCmdMsg1 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg1(u32 value, ZrMeAsicLink& link) : ZrMeCmdPckt(1, 0x2F, 1, link) { SetWord(0, value); }
};

class ZrMeCmdMsg2 : public ZrMeCmdPckt {
  public:
    // Stands for the long form with the middle field at 0xFFFF and the last at 0.
    ZrMeCmdMsg2(u32 a, ZrMeAsicLink& link) : ZrMeCmdMsg2(a, 0xFFFF, 0, link) {}
    ZrMeCmdMsg2(u32 a, u32 b, u32 c, ZrMeAsicLink& link) : ZrMeCmdPckt(2, 0x2F, 1, link) {
        // Limits are 31 for a, 65535 for b and 63 for c.
        SetField(a, 0, 0, 0x1F);
        SetField(b, 0, 8, 0xFFFF);
        SetField(c, 0, 24, 0x3F);
    }
};

// GPS clock set-up from the configuration's frequency plan.
class ZrMeCmdMsg8 : public ZrMeCmdPckt {
  public:
    explicit ZrMeCmdMsg8(ZrMeAsicLink& link);
};

class ZrMeCmdMsg9 : public ZrMeCmdPckt {
  public:
    // Ask for two words if any channel from 16 on will be added. The length is fixed here, and
    // AddChannel does not extend it.
    ZrMeCmdMsg9(ZrMeAsicLink& link, bool twoWords = false) : ZrMeCmdPckt(9, 0x2F, twoWords ? 2 : 1, link) {}
    void AddChannel(u32 n);
};

class ZrMeCmdMsg10 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg10(u32 a, float v, ZrMeAsicLink& link);
};

class ZrMeCmdMsg11 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg11(u32 a, u32 b, u32 c, ZrMeAsicLink& link) : ZrMeCmdPckt(11, 0x21, 2, link) {
        // The flag and the 7-bit value share word 1, while the last argument fills word 0.
        SetField(a, 1, 7, 1);
        SetField(b, 1, 0, 0x7F);
        SetWord(0, c);
    }
};

// Names give the word and bits of the payload. Members with Flag in their name go to the flag
// word, which ends up last, after words 6 and 7.
struct ZrMeCmdTrackParams {  // command 12 / 57
    u8 m_ucW0B5To7;          // +0
    u8 m_ucW0B30To31;        // +1
    u8 m_ucW0B28To29;        // +2
    u8 m_ucW0B0To4;          // +3
    u8 m_ucW1B25;            // +4
    u8 m_ucW1B26;            // +5
    u16 m_usW0B16To27;       // +6
    u8 m_ucW0B8To15;         // +8
    u8 m_ucPad;
    u16 m_usW4Lo;      // +10
    u16 m_usW4Hi;      // +12
    u16 m_usFlagHi;    // +14: flag word b16-31
    u16 m_usW5Lo;      // +16
    u16 m_usW5Hi;      // +18
    // 1 to 32; it shares word 1 with bits 25 and 26 and the 25-bit m_ulW1B0To24.
    u8 m_ucW1B27To31;  // +20 (stored minus one)
    u8 m_aucPad[3];
    u32 m_ulW3;                                                                    // +24
    u8 m_ucFlagB15, m_ucFlagB7, m_ucFlagB14, m_ucFlagB6, m_ucFlagB13, m_ucFlagB5;  // +28 .. +33
    u8 m_ucFlagB8To12;                                                             // +34
    u8 m_ucFlagB0To4;                                                              // +35
    u32 m_ulW1B0To24;                                                              // +36
    u32 m_ulW6;                                                                    // +40
    u32 m_ulW7;                                                                    // +44
    u16 m_usW2Lo;                                                                  // +48
    u16 m_usW2Hi;                                                                  // +50
};

class ZrMeCmdProgramTrack : public ZrMeCmdReplyPckt {
  public:
    // Asking for the variant changes the id to 57 only if the configuration allows it.
    ZrMeCmdProgramTrack(const ZrMeCmdTrackParams& p, ZrMeAsicLink& link, bool variant = false);
    void Send(u8 channel) override;

  private:
    // Writes wherever the flag word currently is, so a flag set before or after a move ends up in
    // the same word.
    void SetFlagField(u32 v, u32 shift, u32 mask) { SetField(v, m_usCursor, shift, mask); }
    void StoreMovingFlags(u32 word, u32 v);
    // Starts at 6 and is 8 when the constructor is done. It is also the index of the last word,
    // from which Send derives the length.
    u16 m_usCursor;  // the flag word
};

class ZrMeCmdMsg13 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg13(u32 a, u32 b, ZrMeAsicLink& link) : ZrMeCmdPckt(13, 0x21, 1, link) {
        SetField(a, 0, 0, 1);
        SetField(b, 0, 1, 1);
    }
};

struct ZrMeCmdMsg14Params {
    u32 m_aulW[14];  // +0 .. +52
    // Entry 0 belongs to word 1, entry 1 to word 2 and entry 2 to word 3.
    u8 m_aucB29[4];  // +56 .. +58 (words 1-3), +59 unused
    u32 m_ulW4Lo;    // +60
    u32 m_ulW4Hi;    // +64
};

class ZrMeCmdMsg14 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg14(const ZrMeCmdMsg14Params& p, ZrMeAsicLink& link);
    // Can only set the bit. The constructor never writes it, so without this call it is sent as 0.
    void SetW0Bit31() { SetField(1, 0, 31, 1); }
};

class ZrMeCmdMsg15 : public ZrMeCmdReplyPckt {
  public:
    explicit ZrMeCmdMsg15(ZrMeAsicLink& link);
    // May be called before, between or after the flag setters: the flags are carried along by the
    // first push, and the setters follow the cursor.
    void PushValue(u32 v);
    void SetBits0To15(u32 v) { SetField(v, m_usCursor, 0, 0xFFFF); }
    void SetBits16To23(u32 v) { SetField(v, m_usCursor, 16, 0xFF); }
    // The top bit of the SetBits16To23 range, so the later of the two calls decides it.
    void SetBit23(u32 v) { SetField(v, m_usCursor, 23, 1); }
    void SetBits24To26(u32 v) { SetField(v, m_usCursor, 24, 7); }
    void SetBit27(u32 v) { SetField(v, m_usCursor, 27, 1); }

  private:
    // The flag word: 0 until a value is pushed, then 1.
    u16 m_usCursor;
    bool m_bPushed;
};

class ZrMeCmdMsg16 : public ZrMeCmdPckt {
  public:
    explicit ZrMeCmdMsg16(ZrMeAsicLink& link) : ZrMeCmdPckt(16, 0x21, 2, link) {}
    // The five setters of word 0 cover all its 32 bits without overlapping, so they can be called
    // in any order. SetSigned25 fills word 1.
    void SetBits0To15(u32 v) { SetField(v, 0, 0, 0xFFFF); }
    void SetBits16To20(u32 v) { SetField(v, 0, 16, 0x1F); }
    void SetBits21To23(u32 v) { SetField(v, 0, 21, 7); }
    void SetBits24To30(u32 v) { SetField(v, 0, 24, 0x7F); }
    void SetBit31(u32 v) { SetField(v, 0, 31, 1); }
    // A 25-bit signed value, sign-extended to the whole word.
    void SetSigned25(s32 v);
};

class ZrMeCmdMsg17 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg17(u32 v, ZrMeAsicLink& link) : ZrMeCmdPckt(17, 0x21, 1, link) { SetWord(0, v); }
};

class ZrMeCmdSetGroups : public ZrMeCmdPckt {
  public:
    ZrMeCmdSetGroups(u32 groups, ZrMeAsicLink& link) : ZrMeCmdPckt(18, 0x2F, 1, link) { SetWord(0, groups); }
};

class ZrMeCmdMsg19 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg19(u32 a, ZrMeAsicLink& link) : ZrMeCmdPckt(19, 0x21, 1, link) { SetField(a, 0, 0, 0xFFFF); }
};

struct ZrMeCmdMsg20Params {
    u8 m_ucMode;  // +0: 3 bits that have no place in the payload
    u8 m_ucB;     // +1
    u16 m_usA;    // +2
    u32 m_ulC;    // +4
    u16 m_usD;    // +8
    u16 m_usE;    // +10
};

class ZrMeCmdMsg20 : public ZrMeCmdReplyPckt {
  public:
    ZrMeCmdMsg20(const ZrMeCmdMsg20Params& p, ZrMeAsicLink& link);
};

class ZrMeCmdMsg22 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg22(bool guard, ZrMeAsicLink& link) : ZrMeCmdPckt(22, 0x2F, 1, link) {
        // The choice is between the guard pattern and 0; both go out as a one-word packet with the
        // same id.
        SetWord(0, guard ? (u32)ZRME_CMD_GUARD_WORD : 0u);
    }
};

// A block of patch bytes: header word, then the bytes four to a word in memory order.
class ZrMeCmdMsg23 : public ZrMeCmdPckt {
  public:
    // The bytes are copied into the payload here, so data need not outlive the call. With n = 0
    // only the header word is sent.
    ZrMeCmdMsg23(u32 arg, const u8* data, u32 n, ZrMeAsicLink& link);
};

class ZrMeCmdMsg24 : public ZrMeCmdPckt {
  public:
    explicit ZrMeCmdMsg24(ZrMeAsicLink& link) : ZrMeCmdPckt(24, 0x2F, 1, link) {}
    ZrMeCmdMsg24(u32 a, u32 b, ZrMeAsicLink& link) : ZrMeCmdPckt(24, 0x2F, 1, link) {
        SetField(a, 0, 0, 0xFFFF);
        SetField(b, 0, 16, 0xFFFF);
    }
};

class ZrMeCmdMsg25 : public ZrMeCmdPckt {
  public:
    // t is multiplied by 1000 and split into whole and fractional milliseconds. Only svId 1 to 32
    // is sent; any other leaves its field at 0, which is not an error.
    ZrMeCmdMsg25(u32 flag, double t, u16 svId, ZrMeAsicLink& link);
};

class ZrMeCmdMsg26 : public ZrMeCmdPckt {
  public:
    // May be sent as disabled even if enable is true, when the configured clock ratio is 1 or
    // more.
    ZrMeCmdMsg26(bool enable, ZrMeAsicLink& link);
};

class ZrMeCmdMsg27 : public ZrMeCmdPckt {
  public:
    explicit ZrMeCmdMsg27(ZrMeAsicLink& link) : ZrMeCmdPckt(27, 0x2F, 1, link) {
        SetWord(0, ZRME_CMD_GUARD_WORD);
    }
};

class ZrMeCmdMsg28 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg28(u32 v, ZrMeAsicLink& link) : ZrMeCmdPckt(28, 0x21, 1, link) { SetWord(0, v); }
};

// Sent with the latency flag: the channel's answer closes a round-trip measurement.
class ZrMeCmdMsg29 : public ZrMeCmdPckt {
  public:
    // The mode numbers of the two forms are not interchangeable: 2 exists only in form A and 4
    // only in form B, and using either with the other form is fatal.
    ZrMeCmdMsg29(double t, u32 window, u32 mode, ZrMeAsicLink& link);  // form A
    ZrMeCmdMsg29(double t, u32 mode, ZrMeAsicLink& link);              // form B
    void Send(u8 channel) override { SendLong(channel, true); }

  private:
    void Fill(double t, double scale, u32 code);
};

class ZrMeCmdMsg31 : public ZrMeCmdPckt {
  public:
    // The two constructors differ in packet length and not just content: this one sends one word,
    // the other two.
    ZrMeCmdMsg31(u32 a, ZrMeAsicLink& link) : ZrMeCmdPckt(31, 0x21, 1, link) { SetWord(0, a); }
    ZrMeCmdMsg31(u32 a, u32 b, ZrMeAsicLink& link) : ZrMeCmdPckt(31, 0x21, 2, link) {
        SetWord(0, a);
        SetWord(1, b);
    }
};

class ZrMeCmdMsg32 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg32(u32 a, ZrMeAsicLink& link) : ZrMeCmdPckt(32, 0x21, 1, link) {
        SetField(a, 0, 0, 1);
        SetField(14, 0, 8, 0xF);
        SetField(14, 0, 12, 0xF);
    }
};

class ZrMeCmdMsg38 : public ZrMeCmdPckt {
  public:
    // k selects the id 38 to 41 by its low two bits. n may be at most 4, and fewer words still
    // give a four-word packet.
    ZrMeCmdMsg38(u32 k, const u32* words, u32 n, ZrMeAsicLink& link);
};

class ZrMeCmdMsg42 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg42(u32 a, u32 b, ZrMeAsicLink& link) : ZrMeCmdPckt(42, 0x2F, 1, link) {
        // Masked before it is stored, so a larger value wraps instead of being fatal: 6 is sent as
        // 2.
        SetField(a & 3, 0, 0, 3);
        // 1 to 4 is sent as 0 to 3. The mask also wraps 0 round to 3, the same code as 4.
        SetField((b - 1) & 3, 0, 8, 3);
    }
};

class ZrMeCmdMsg43 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg43(u32 v, ZrMeAsicLink& link) : ZrMeCmdPckt(43, 0x2F, 1, link) { SetWord(0, v); }
};

class ZrMeCmdMsg45 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg45(u32 v, ZrMeAsicLink& link) : ZrMeCmdPckt(45, 0x2F, 1, link) { SetWord(0, v); }
};

class ZrMeCmdMsg46 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg46(u32 a, u32 b, u32 c, u32 d, ZrMeAsicLink& link) : ZrMeCmdPckt(46, 0x21, 1, link) {
        // 1 to 32 is sent as 0 to 31 in the top five bits, so 20 goes out as 19.
        SetField(a - 1, 0, 27, 0x1F);
        SetField(b, 0, 26, 1);
        SetField(c, 0, 25, 1);
        SetField(d, 0, 0, 0x1FFFFFF);
    }
};

class ZrMeCmdMsg49 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg49(u32 a, u32 b, u32 c, ZrMeAsicLink& link) : ZrMeCmdPckt(49, 0x21, 1, link) {
        // The three values are simply ORed together without a field check, so each must be below
        // 256 or it runs into its neighbour.
        SetWord(0, a | (b << 8) | (c << 16));
    }
};

// Chip command-processor features, from the configuration.
class ZrMeEcpuFeaturesCtrl : public ZrMeCmdPckt {
  public:
    explicit ZrMeEcpuFeaturesCtrl(ZrMeAsicLink& link);
};

class ZrMeCmdMsg51 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg51(u32 a, float v, ZrMeAsicLink& link);
};

class ZrMeCmdMsg52 : public ZrMeCmdPckt {
  public:
    // k is -8 or a GLONASS channel from -7 to 6; anything else is fatal. This form fills the same
    // fields as the one below, with the flag set and 50 as the 7-bit value.
    ZrMeCmdMsg52(float r, ZrMeAsicLink& link, s32 k);  // computed from a range rate
    ZrMeCmdMsg52(u32 a, u32 b, u32 c, ZrMeAsicLink& link) : ZrMeCmdPckt(52, 0x21, 2, link) {
        SetField(a, 1, 7, 1);
        SetField(b, 1, 0, 0x7F);
        SetWord(0, c);
    }
};

class ZrMeCmdMsg53 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg53(u32 a, u32 b, u32 c, u32 d, u32 e, ZrMeAsicLink& link) : ZrMeCmdPckt(53, 0x21, 3, link) {
        // The first two words take c and then b, the reverse of the argument order; a, d and e
        // share the third.
        SetWord(0, c);
        SetWord(1, b);
        SetField(a, 2, 0, 0xFF);
        SetField(d, 2, 8, 7);
        SetField(e, 2, 16, 0x1F);
    }
};

// GLONASS clock set-up for frequency channel k (-8: none).
class ZrMeCmdMsg54 : public ZrMeCmdPckt {
  public:
    // Any k outside -8 to 6 is fatal. With -8 the intermediate frequency is taken from m_dIfFreqHz
    // instead of the channel table.
    ZrMeCmdMsg54(s32 k, ZrMeAsicLink& link);
};

class ZrMeCmdMsg55 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg55(s32 a, u32 b, u32 c, ZrMeAsicLink& link) : ZrMeCmdPckt(55, 0x21, 1, link) {
        // A negative a is sent as a two's complement byte, so -8 becomes 0xF8.
        SetField((u32)a, 0, 0, 0xFF);
        SetField(c, 0, 8, 0xFF);
        SetField(b, 0, 16, 1);
    }
};

class ZrMeCmdMsg56 : public ZrMeCmdPckt {
  public:
    ZrMeCmdMsg56(const u32 words[4], ZrMeAsicLink& link) : ZrMeCmdPckt(56, 0x2F, 4, link) {
        for (u32 i = 0; i < 4; ++i) SetWord(i, words[i]);
    }
    void SetBit0(bool on) {
        // Replaces bit 0 in all four words. False therefore also clears a bit that came in with
        // the constructor's words.
        for (u32 i = 0; i < 4; ++i) SetField(on ? 1 : 0, i, 0, 1);
    }
};

class ZrMeCmdMsg58 : public ZrMeCmdPckt {
  public:
    explicit ZrMeCmdMsg58(ZrMeAsicLink& link) : ZrMeCmdPckt(58, 0x2F, 1, link) {}
};

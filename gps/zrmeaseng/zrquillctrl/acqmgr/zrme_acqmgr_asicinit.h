// Chip bring-up: the chip identifications (configured chip type, ASIC id in the start frame,
// ECPU ROM checksum, message-interface version record), what follows from each (flags and
// channel masks of the configuration, satellite-id ranges, channel counts, the patch to
// load) and the patch loading with its checksum. The bring-up states drive these.
#pragma once

#include "zr_types.h"
#include "zrhsm.h"
#include "zrme_asic_cfg.h"
#include "zrme_pckt_sender.h"
#include "zrutl_set.h"

class ZrMePeIf;
class ZrMeMeifParser;

enum ZrMeChipVersion : u32 {
    ZRME_CHIPVER_WENDLOW = 0,
    ZRME_CHIPVER_R8J0A0 = 1,
    ZRME_CHIPVER_R8J0A1 = 2,
    ZRME_CHIPVER_R9K2_FPGA_8051_ECPU = 3,
    ZRME_CHIPVER_R7M0A0 = 4,
    ZRME_CHIPVER_UNKNOWN = 5,
};

// Chips the message-interface version record names (flags of m_otMeifFlags).
enum ZrMeMeifChip : u32 {
    ZRME_MEIF_NONE = 0,
    ZRME_MEIF_R9K2A0 = 3,
    ZRME_MEIF_R9K2A1 = 4,
    ZRME_MEIF_R9K2A2 = 5,
    ZRME_MEIF_R9K2TA0 = 6,
};

// The result of a start frame's ASIC id.
enum ZrMeAsicIdResult : u32 {
    ZRME_ASICID_OK = 0,
    ZRME_ASICID_MISMATCH = 1,  // refused for the configured chip type
    ZRME_ASICID_UNKNOWN = 2,   // not a chip of the table: dropped
};

// Where the ranges and channel counts go (the position engine's side).
class ZrMeChipInfoSink {
  public:
    virtual ~ZrMeChipInfoSink() {}
    // (first, last) pairs ended by (0, 0).
    virtual void SetSvIdRanges(const u8* pairs) = 0;
    virtual void SetChanCounts(u8 count, u8 countB) = 0;
    // The chip time hand-over at the end of bring-up.
    virtual void SetAsicTimeRef(u32 pktTime, u32 low, u16 high, u8 nvByte, bool notBefore, double refMs,
                                double refCntSec, bool valid) = 0;
};

// What the bring-up asks of the acquisition manager that runs it. Its signals go to the
// manager's queue (Owner()).
class ZrMeAsicInitHost {
  public:
    virtual ~ZrMeAsicInitHost() {}
    virtual ZrHsmActive* Owner() = 0;
    virtual u32 HeartbeatIntervalMs() = 0;
    virtual u32 HeartbeatDividerMs() = 0;
    virtual void SetHeartbeatDividerMs(u32 ms) = 0;
    virtual bool CaptureSuppressed() = 0;
    virtual void OnChanSetsFromMasks() = 0;
    virtual void OnBringupPacket() = 0;  // keys 0x3400 and 0x7000
    virtual void OnRadioDone() = 0;
};

class ZrMeAcqMgrAsicInit : public ZrHsm {
  public:
    // The timers post into the queue of timerOwner (the acquisition manager).
    ZrMeAcqMgrAsicInit(ZrMeAsicLink* link, ZrMeChipInfoSink* info, ZrHsmActive* timerOwner);
    // The machine proper: starts in "off" and is driven by Dispatch.
    ZrMeAcqMgrAsicInit(ZrMeAsicLink* link, ZrMeChipInfoSink* info, ZrMeAsicInitHost* host);

    virtual void ProgramSearchSlots();
    virtual void ProgramCwTestSearchSlot();
    virtual void SendStartupFrames();
    virtual void ContinueStartupPackets();
    virtual void RadioInit();
    virtual void LoadRadioTable();
    virtual void ComputeRcal();
    virtual void SetClockCtrlRegister();

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Off(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState EcpuVsMeif(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState On(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState MeifR9K2A0Patch(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState MeifR9K2Patch(ZrHsm* me, const ZrHsmEvent* e);

    // The message-interface parser that reads the chip before ECPU mode; its messages
    // come to this machine. It is given the interface patch tables here.
    void SetMeifParser(ZrMeMeifParser* parser);

    // The start frame's ASIC id: stores it, checks it against the chip type, applies its
    // row and the channel tail. An id outside the table is counted and dropped.
    ZrMeAsicIdResult OnAsicId(u32 id);
    // The ROM checksum (stage H): the chip version, then LoadPatch. An unknown checksum is
    // counted and dropped.
    void OnRomChecksum(u32 cksum);
    // The patch checksum (stage M): true when taken. A mismatch is fatal; a repeated
    // reply is counted and dropped.
    bool OnPatchChecksum(u32 cksum);
    u32 DroppedInput() const { return m_ulDroppedInput; }
    // Words to ask the checksum over: the patch length, one more for R8J0A1.
    u16 PatchCksumRequestLen() const;
    // The chip a message-interface version record names (16-bit value at byte 30, 32-bit
    // value at byte 32); ZRME_MEIF_NONE, logged, for an unknown pair.
    static u32 MeifVersionChip(u16 v16, u32 v32);
    static const char* GetChipVersionName(u32 version);
    const char* GetChipVersionName() const { return GetChipVersionName(m_eChipVersion); }

    virtual void SendEcpuResetPatch();
    virtual void LoadPatch();
    virtual void LoadWendlowPatch();
    virtual void LoadR8J0A0Patch();
    virtual void LoadR8J0A1Patch();
    virtual void LoadR9K2FpgaPatch();
    virtual void LoadR7M0A0Patch();
    virtual void SendPatch(const u8* bytes, u32 n);
    virtual void SendPatchChecked(const u8* bytes, u32 n, u32 m);

    ZrHsmTimer m_otStartupTmr;
    ZrHsmTimer m_otPatchTmr;
    bool m_bSendEcpuFeatures;
    ZrHsmActive* m_pTimerOwner;
    ZrMeAsicLink* m_pAsicLink;
    ZrMeChipInfoSink* m_pMePeIf;
    u16 m_usMeifSeq;
    u16 m_usMeifPiece;
    ZrUtlSet m_otMeifFlags;
    u32 m_aulMeifFlagWords[1];
    u32 m_eChipVersion;
    bool m_bRomCksumRcvd;
    bool m_bAsicIdRcvd;
    bool m_bPatchCksumRcvd;
    bool m_bHeartbeatStarted;
    bool m_bWaitRefTime;
    bool m_bRefTimeCtrRcvd;
    u32 m_ulPatchCksum;
    u16 m_usPatchCksumLen;
    u32 m_ulHbDividerMs;  // 250 asked by the T3VA A0 rows, 0 otherwise
    s8 m_cRcal;
    s8 m_cRcCal;
    u16 m_usRadioRb1;
    u16 m_usRadioRb2;
    double m_dRefTimeCnt;
    double m_dRefTimeMs;

  private:
    void ChannelTail();
    void SwitchToEcpuMode();
    void Autobaud();
    // The message the parser holds: its class, or 0xFFFF when it is too short to read.
    u16 MeifClass() const;
    u8 MeifByte(u32 i) const;
    bool MeifStateReport() const;
    bool MeifVersionRecord(u16* v16, u32* v32) const;
    void SendMeifPiece(u32 kind);
    ZrMeMeifParser* m_pMeif = nullptr;
    u32 m_ulChecksumsSeen;
    u32 m_ulDroppedInput;
    void SoftReset();
    void SyncPattern();
    void Arm(ZrHsmTimer& t, u8 signal, u8 parameter, u32 ms);
    void Post(u8 signal);
    void OnPacket();
    void OnRadioReadback();
    void Complete();
    ZrMeAsicInitHost* m_pHost;
};

// The 8051 ECPU memory-initialisation and reset patch, without checksum.
void zrme_send_ecpu_mem_init_patch(ZrMeAsicLink& link);

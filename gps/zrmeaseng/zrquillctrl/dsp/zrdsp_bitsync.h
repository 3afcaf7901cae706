// Bit synchronisation: where the data-bit edges lie within the code milliseconds. ZrDsp1dbit
// accumulates the energy of every bit phase at one frequency; ZrDsp2dbit does the same over
// 31 frequency rows and refines the frequency. Both end with a DSP measurement carrying the
// bit phase and DSP2SO_FREQ_BIT_YES to the search object, or with no energy.
//
// Built by the search object's bit states in its own storage; the 2-D object borrows one of
// the ASIC configuration's grid buffers and returns it on destruction.
#pragma once

#include "zrdsp_base.h"

enum : u32 {
    ZRDSP_KEY_BIT_SYNC_ROW = 0x2111,
};

enum {
    ZRDSP_1DBIT_ALGO = 7,
    ZRDSP_2DBIT_ALGO = 19,
    ZRDSP_BIT_ROWS = 31,
    ZRDSP_BIT_PHASES = 20,
    ZRDSP_BIT_CENTRE_ROW = 15,
    ZRDSP_M3_TAPS = 7,
    ZRDSP_SIG_BIT_CLOCK = 21,
};

class ZrDsp2dbit : public ZrDspBase {
  public:
    // lssBinTrigTime: the largest double when the creator has none.
    ZrDsp2dbit(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
               ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
               u8 creatorByte, double lssBinTrigTime);
    ~ZrDsp2dbit() override;

    virtual void StartBit2d(double t, double doppler, double dopUnc);
    virtual bool Report2dBit();
    virtual void SendBit2dCfg();
    virtual void AddBitSyncRow(const ZrMeRspPacket& p);
    virtual void AddM3Vector(const ZrMeRspPacket& p);
    virtual float SigStrFromGridPeak(float peak);
    virtual void ClearBitGrid();

    // Grid cell of row r (0-30), bit phase p (0-19).
    u32& Cell(u32 r, u32 p) { return m_pGrid->m_aulWords[r * ZRDSP_BIT_PHASES + p]; }
    // Grid row of a bit-sync packet's row number, or -1 past the grid.
    static s32 GridRowOf(u32 a);

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    ZrMe2dBitBuf* m_pGrid;
    u32 m_ulReports;
    u32 m_ulMaxReports;
    u8 m_ucGridCoh;
    u8 m_ucGridMode;
    s32 m_lBinStep;
    float m_afM3Vec[ZRDSP_M3_TAPS];
    u8 m_ucM3Len;
    double m_dBinWidth;
    float m_fDopUnc;
    ZrHsmTimer m_otClockTimer;
    u8 m_ucCreatorByte;
    double m_dElapsed;
    double m_dLssBinTrigTime;
    double m_dProgDoppler;
    u8 m_bDopChanged;
    u32 m_ulBadRows;  // bit-sync packets whose row or vector did not fit

  private:
    void OnClockTimer();
    void OnPacket(const ZrMeRspPacket& p);
};

class ZrDsp1dbit : public ZrDspBase {
  public:
    // bitNeeded: the creator wants the bit phase itself, not just energy.
    ZrDsp1dbit(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
               ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
               bool bitNeeded);
    ~ZrDsp1dbit() override;

    virtual void StartBit1d(double t, double doppler);
    virtual bool Report1dBit();
    virtual void SendBit1dCfg();
    virtual void ClearBitAcc();

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    float m_afAcc[ZRDSP_BIT_PHASES];
    float m_afProfile[ZRDSP_BIT_PHASES];
    u8 m_ucBestPos;
    float m_fBestRatio;
    u32 m_ulBestHeight;
    u32 m_ulReports;
    u32 m_ulMaxReports;
    u32 m_ulAccCount;
    ZrMeMiniCv m_otMiniCv;
    u8 m_bHssExpected;
    u8 m_bBitNeeded;
    u8 m_ucGridCoh;

  private:
    void OnPacket(const ZrMeRspPacket& p);
};

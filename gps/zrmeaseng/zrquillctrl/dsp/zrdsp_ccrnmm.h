// Correlation acquisition: a satellite whose code phase and Doppler are roughly known is
// correlated around that estimate, its mode-1 energy decides whether it is there, mode 3
// refines the peak, and a DSP measurement and the energy go to the search object.
#pragma once

#include "zrdsp_base.h"

enum : u32 {
    ZRDSP_KEY_END_OF_SEARCH = 0x220B,
    ZRDSP_KEY_FULL_ZOOM_CV = 0xFD23,
};

enum { ZRDSP_SIG_NCO_UPDATE = 21, ZRDSP_CCR_REPORT_MS = 500, ZRDSP_CCR_ALGO = 10 };

class ZrDspCcrnmm : public ZrDspBase {
  public:
    ZrDspCcrnmm(u8 svId, s8 chan, s8 soIdx, ZrMeEvtRouter* router, ZrMeSrchObj* srchObj,
                ZrMeasAidFilter* aidFilter, ZrMeAsicLink* ctx, u8 creatorFlags, s8 cohCode, u16 totalMs,
                u32 mode, bool option, bool useOffset);
    ~ZrDspCcrnmm() override;

    virtual bool IsMode3Done() { return m_bMode3; }
    virtual void UpdateNCO();
    virtual void ProgramAcq(double trigTime, double doppler);
    virtual bool ReportM1IfReady();
    virtual void SendSearchCmd();
    virtual bool ReportM1IfStrong();
    virtual void ReportM3(bool multipathAsked);
    virtual void LogEndOfCycle(char tag);
    virtual bool IsStrongEnough(u8 idx);
    virtual bool IsReadyToReport(u8 idx);
    virtual bool MicroBinEarlyExit(u8 idx);
    virtual bool CheckCorrVecPeak();
    virtual u16 GetVectorPeak();
    virtual bool CheckSnrMismatch();
    virtual bool TestStrength(u8 idx, bool readyTest);

    // Coherent time (ms) of a coherent time code; F = the window knows the code phase.
    u8 CoherentMs(bool codeKnown) const;
    // The window's time-stamp uncertainty allows the zoom program.
    bool ZoomAllowed(double uncSec) const;

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Program(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState RunningWide(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Mode3(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    u32 m_ulMode;
    s8 m_cCohCode;
    u16 m_usTotalMs;
    u8 m_bUseOffset;
    u8 m_bOption;
    u8 m_ucCreatorFlags;
    ZrHsmTimer m_otNcoTimer;
    double m_dProgrammedDoppler;
    double m_dProgrammedDopplerOffsetPpb;
    // From the window's Doppler to the binning's open frequency being searched (0 without).
    double m_dM3AltOffset;
    u8 m_bEnergyReported;
    u8 m_bMode3;
    u8 m_bForceZoom;
    u8 m_bSnrPacket;
    u8 m_bMiniCv;
    u32 m_ulMiniCvKind;
    u16 m_usHostSnr;
    u8 m_bWinCode;  // window flag 4
    float m_fM1SnrKept;
    u8 m_ucCohMsProg;
    u16 m_usNonCohProg;

  private:
    void EndNoEnergy(bool kill);
    void NewCycle();
    void OnCycleComplete();
    static ZrHsmPseudoState RunningCommon(ZrDspCcrnmm* d, const ZrHsmEvent* e, bool wide);
};

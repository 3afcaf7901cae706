// Objects for a signal whose code phase and Doppler are known from aiding:
// ZrDspPm1Reacq re-acquires within about a chip of the prediction with a short zoom search;
// ZrDspPmmTrk tracks with one correlation burst per block (power-managed tracking), steering
// the chip's code when the fitted peak is off centre and accumulating carrier phase.
//
// Built by the search object in its storage; both hold no resource of their own.
#pragma once

#include "zrdsp_base.h"
#include "zrme_dspfilt_parts.h"

enum { ZRDSP_PM1_ALGO = 13, ZRDSP_PMM_ALGO = 20, ZRDSP_PM1_CYCLES = 14, ZRDSP_PMM_WEAK_BLOCKS = 3 };

// The correlation time rounded up to whole 20 ms.
u16 zrdsp_round_up_20(u16 ms);

class ZrDspPm1Reacq : public ZrDspBase {
  public:
    ZrDspPm1Reacq(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                  ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
                  u16 blockMs, u16 corrMs);
    ~ZrDspPm1Reacq() override;

    u32 GetChanPowerUw() override;

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    u16 m_usCorrelationTime;
    u16 m_usSums;
    u16 m_usRoundedCorr;
    u16 m_usCycles;
    u8 m_bZoomSeen;

  private:
    void Start(double t, double doppler);
    void OnPacket(const ZrMeRspPacket& p);
};

class ZrDspPmmTrk : public ZrDspBase {
  public:
    ZrDspPmmTrk(u8 svId, s8 chan, u8 group, s8 soIdx, ZrMeEvtRouter* router, ZrMeasAidFilter* aidFilter,
                ZrMeSrchObj* srchObj, ZrMeAsicLink* ctx, const ZrUtlSet96& options, bool toAcqMgr,
                u16 blockMs, u16 corrMs);
    ~ZrDspPmmTrk() override;

    u32 GetChanPowerUw() override;
    virtual void StartPmmTrack(double t, double doppler, u8* cohRecord);
    virtual void SendPmmCfg(u8* cohRecord);
    virtual bool ProcessTrack();

    static ZrHsmPseudoState Initial(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState Running(ZrHsm* me, const ZrHsmEvent* e);
    static ZrHsmPseudoState WaitHereToBeKilled(ZrHsm* me, const ZrHsmEvent* e);

    ZrMeDetMultpth m_otMultipath;
    u8 m_ucCoh;
    u8 m_bBitsExpected;
    u16 m_usSums;
    u16 m_usWeakBlocks;
    u16 m_usCorrelationTime;
    u16 m_usRoundedCorr;
    u32 m_ulFitStatus;
    u8 m_bM3Received;
    float m_fModelError;
    double m_dCarrierRefTime;
    double m_dCarrierPhaseM;

  private:
    void OnPacket(const ZrMeRspPacket& p);
};

// The single entry point of the measurement aid filter: the measurement manager with its
// records, and the window manager with the satellite aid, user dynamics, measurement
// Kalman filter and clock model. The chip-control object, the acquisition manager, the
// search objects and the DSP objects call it; each operation forwards to one member.
//
// Ground rules: main thread only; one instance, built in static storage (filled with
// 0xA5 before construction and after destruction); nothing allocates.
#pragma once

#include "zrme_aidlistener.h"
#include "zrme_msmtmgr.h"
#include "zrme_winmgr.h"

class ZrMeasAidFilter {
  public:
    // The live instance; with existingOnly and none, an internal error.
    static ZrMeasAidFilter* Create(ZrMePeIf* mePeIf, bool existingOnly, u8 frameOption, u32 settings);
    // cb, when given, receives the storage instead of the 0xA5 fill.
    static void Destroy(void (*cb)(void* storage, u32 size));
    static u8* Storage(u32& size);

    virtual void SetAidListener(ZrMeAidListener* l) = 0;
    virtual void ResetMeas(u8 sv) = 0;
    virtual void SetOscUncLimits(s32 ppbA, s32 ppbB) = 0;
    virtual void SetOscUncThresh(s32 ppb) = 0;
    virtual void SetSsOffset(float db) = 0;
    virtual bool IsLowerAcqThresholds() = 0;
    virtual void SetTestSignal(const ZrMeTestSignalRec& rec) = 0;
    virtual void SetSatAiding(const ZrSatAidSet& set) = 0;
    virtual void SetOscOffsetMeas(u32 lms, float offset, float unc) = 0;
    virtual void UpdateClkDynamics(u32 lms, double offset, u16 value) = 0;
    virtual void SetUserDynamicLimits(u16 speed, float accel) = 0;
    virtual void SetGpsFrameData(const ZrMeChanMeasRpt& rec) = 0;
    virtual void SetTestSvId(u8 sv) = 0;
    virtual u8 GetTestValue() = 0;
    virtual bool GetMeCurrAcqWindow(u16 sv, ZrMeAcqWindow& out, double target, const ZrUtlSet96& options) = 0;
    virtual bool GetMeAidParams(u16 sv, ZrMeAcqWindow& out, double target) = 0;
    virtual bool IsAidingGoodForTrack(u16 sv, double target, float chips, float ppb) = 0;
    virtual ZrUtlSet96 GetAidedSvs() = 0;
    virtual ZrSatAidEntry* GetSatAid(s16 sv, double target) = 0;
    virtual void GetClockAid(ZrMeClkModel& out, u32 lms) = 0;
    virtual const ZrMeOscRateDet& GetClkDynamics() = 0;
    virtual ZrMeMeas& GetMeas() = 0;
    virtual ZrMeDspMeas* GetDspMeas(u8 sv) = 0;
    virtual u32 GetLatestMeasTimeMs() = 0;
    virtual bool IsWaasGeoNavMsg(u8 sv) = 0;
    virtual ZrMeUserDynamic& GetUserDynamic() = 0;
    virtual bool IsInTunnel() = 0;
    virtual bool IsStaticCapable() = 0;
    virtual void RemoveDupMeas(u8 sv) = 0;
    virtual bool AddDupMeas(u8 sv) = 0;
    virtual void SetDupDspMeas(ZrMeDspMeas& m) = 0;
    virtual void FlushDupMeas(u8 sv) = 0;
    virtual const ZrMeSigMeas& GetDupSigMeas(u8 sv, u32 target) = 0;
    virtual bool IsDupMeas(u8 sv) = 0;
    virtual const ZrMeSigMeas& GetSigMeas(u8 sv, double target, bool needNav, bool fromDup,
                                          bool reconstruct) = 0;
    virtual void SetChanStart(u8 chan, u8 sv, u16 algo, const ZrMeAcqWindow* win, bool clear) = 0;
    virtual void SetDspMeas(const ZrMeDspMeas& m) = 0;
    virtual void PreventDSPMeasFromGoingToSigMeas(u8 sv) = 0;
    virtual void SetChanMeasRpt(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) = 0;
    virtual void SetMeasHeader(const ZrMeasHeader& h) = 0;
    virtual void MsmtsComplete(u32 target, bool deliver, bool carryOver, bool strictHacq, bool runMkf,
                               float minEpochSs) = 0;
    virtual bool SetFreqMeas(u16 sv, float doppler, float unc, float timeSec) = 0;
    virtual void SetClkMeas(u32 a, double b, double c) = 0;
    virtual void ResetDspMeas(u8 sv, u32 epochCnt, double timeSec) = 0;
    virtual bool IsTestSignalMode() = 0;
    virtual u8 GetTestSvId() = 0;
    virtual const ZrSatAidSet& GetSatAidSet() = 0;
    virtual bool IsVlssEnabled() = 0;
    virtual void SetClkModFromReset(ZrMeClkModel rec) = 0;
    virtual void ForwardToGlnsFrameMgr(u8 sv, u32 epochCnt, u8 lookAhead, ZrMeGlnsWipeoffBits& out) = 0;

  protected:
    ZrMeasAidFilter() {}
    ~ZrMeasAidFilter() {}
};

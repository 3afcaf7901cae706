// The measurement engine's chip-control object: the engine's one entry into the chip side.
// It owns the ASIC configuration, the group manager and the acquisition manager, logs every
// call, stores or forwards its values and, where the chip must react, posts to the
// acquisition manager. One instance, in a static storage block filled with 0xA5 around its
// life. Main thread only; the engine runs its event pump after every call.
#pragma once

#include "zr_types.h"
#include "zrme_acqmgr.h"
#include "zrme_asic_cfg.h"
#include "zrme_groupmgr.h"
#include "zrme_measaidfilter.h"
#include "zrme_peif.h"
#include "zrmem.h"
#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"

class ZrHsmEventPump;

class ZrQuillCtrl : public ZrUtlPatchBase {
  public:
    static ZrQuillCtrl* Create(ZrHsmEventPump* pump, ZrMePosEngIf* pe, ZrMemAllocFn alloc, ZrMemFreeFn free,
                               u8 aidOption, u32 psf);
    static ZrQuillCtrl* Destroy(ZrMemFreeFn free);
    static ZrQuillCtrl* Instance();

    ~ZrQuillCtrl() override;

    virtual void SetRfAtt(u32 attenuation);
    virtual void SetPadNum(u8 pad);
    virtual void SetEcpuRefClockParams(u32 hz);
    virtual void SetCntInClockParams(u32 hz, u16 ppb, u16 third);
    virtual void SetRefClockParams(u32 hz, u32 ppbA, u32 ppbB);
    virtual void SetRfType(u32 type);
    virtual void SetUserDynamicLimits(u32 speed, float accel);
    virtual void SetConfigParameters(const char* text);
    virtual void SetBlankingConfig(u16 mode, u16 polarity);
    virtual void SetPpsConfig(u32 a, u32 b);
    virtual void SetSyncInConfig(u32 v);
    virtual void SetPMMSettings(u32 a, u32 b, u32 c, u16 d);
    virtual void OnExtData(const u8* data, u32 length);
    virtual void OnAsicData(const u8* data, u32 length);
    virtual void TurnAsicOn();
    virtual void AsicToStandby();
    virtual void SetSignalAiding(const ZrMeSigAid* aid);
    virtual void SetSatAiding(const ZrSatAidSet& set);
    virtual void SetBitAiding(const ZrMeBitAid* rec);
    virtual void SetPpsAiding(bool enable, u32 timeMs, u32 offsetMs, double periodMs, double spare);
    virtual void DataBurstCtrl(u8 on, u32 a, u32 b);
    virtual void Set1HzPhaseMs(double phaseMs);
    virtual void SetMeasurementPeriodCorrection(s16 ms);
    virtual void SetMeasConfig(const u16* periodMs);
    virtual void SetOscOffsAiding(u32 ageMs, double offset, double unc);
    virtual void SetRtc(u32 rtcMs, u32 word0, u32 word1, u8 flags, u8 invalid);
    // 1 starts a measurement of the oscillator against the CNTIN input; 0 does nothing.
    virtual void MeasureCNTIN(u8 start);
    virtual void armSYNCIN(u8 arm);
    virtual void MeasureRefTime();
    virtual void CWTest(u32 startHz, u32 endHz, u32 stepHz, u32 dwell, u8 gps, u8 reportEach);
    virtual void SetPowerState(u32 state);
    virtual void EnableHahmMode(u8 on);
    virtual void EnableLowPowerExt(u8 on);
    virtual u8 GetAsicFlag();
    virtual bool IsFirstFix();

    ZrMeAsicCfg& AsicCfg() { return m_otAsicCfg; }
    ZrMeGroupMgr& GroupMgr() { return m_otGroupMgr; }
    ZrMeAcqMgr& AcqMgr() { return m_otAcqMgr; }
    u8 DataBurst() const { return m_ucDataBurst; }
    u32 PsfBits() const { return m_ulPsfBits; }
    ZrMemFreeFn FreeFn() const { return m_pfnFree; }

  private:
    ZrQuillCtrl(ZrHsmEventPump& pump, ZrMePosEngIf* pe, ZrMeasAidFilter* aid, ZrMemFreeFn free, u32 psf);
    void FeaturesChanged() { m_otAcqMgr.Post(ME2AM_ECPU_FEATURES_CHANGED); }

    ZrMeasAidFilter* m_pAidFilter;
    ZrMeAsicCfg m_otAsicCfg;
    ZrMeGroupMgr m_otGroupMgr;
    ZrMeAcqMgr m_otAcqMgr;
    ZrMemFreeFn m_pfnFree;
    u32 m_ulPsfBits;
    u8 m_ucDataBurst;
    u32 m_aulPps[2];
    u32 m_ulSyncIn;
};

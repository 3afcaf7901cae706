// The measurement Kalman filter: three scalar filters that estimate the receiver clock
// from each epoch's measurements against the satellite aid (oscillator drift from the
// Doppler, receiver time offset against GPS and against GLONASS time from the received
// satellite time), independently of the position engine. Its result goes to the clock
// model as an "INPUTmk" record.
#pragma once

#include "zr_types.h"
#include "zrme_clkmodmgr.h"
#include "zrme_msmtsource.h"
#include "zrme_sataidmgr.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

struct ZrMeKf {
    ZrMeKf() : m_dX(0), m_dQ(0), m_dP(0), m_dK(0), m_dR(0), m_ulLms(0) {}
    double m_dX;
    double m_dQ;
    double m_dP;
    double m_dK;
    double m_dR;
    u32 m_ulLms;
    ZrUtlSet96 m_otFlags;
};

class ZrMeMkf : public ZrUtlPatchBase {
  public:
    ZrMeMkf(ZrMeSatAidMgr* satAid, ZrMeClkModMgr* clkMod, ZrMeMsmtSource* msmt);

    virtual void EpochWithoutMeas(u32 targetLms);
    // Feeds the filters from one satellite; bit n of the answer for clock flag n used.
    virtual u8 UpdateSv(u8 sv, u32 targetLms);
    virtual void Output(u32 targetLms, u8 flags);
    virtual void Reset();
    virtual void InitGpsBias();
    virtual void InitGlnsBias();
    virtual void InitDrift();
    virtual void BuildClockInput(ZrMeClkModel& out, u8 flags);
    virtual void OverrideGpsBias(u32 lms, double x, double p);
    virtual void OverrideDrift(u32 lms, double x, double p);
    virtual bool GetDrift(u32 lms, double& x, double& sd);
    virtual void UpdateGpsBias(double z, double r, u32 lms, const ZrUtlSet96& f);
    virtual void UpdateGlnsBias(double z, double r, u32 lms, const ZrUtlSet96& f);
    virtual void UpdateDrift(double z, double r, u32 lms, const ZrUtlSet96& f);

    const ZrMeKf& GpsBias() const { return m_otGps; }
    const ZrMeKf& GlnsBias() const { return m_otGlns; }
    const ZrMeKf& Drift() const { return m_otDrift; }

  private:
    void InitBias(ZrMeKf& f, u8& firstBit);
    void UpdateBias(ZrMeKf& f, u8& restart, u8& firstBit, u32 bitFlag, const char* name, double z, double r,
                    u32 lms, const ZrUtlSet96& fl);

    ZrMeSatAidMgr* m_pSatAid;
    ZrMeClkModMgr* m_pClkMod;
    ZrMeMsmtSource* m_pMsmt;
    u8 m_bRestartGps;
    u8 m_bRestartGlns;
    u8 m_bRestartDrift;
    u8 m_bFirstBitGps;
    u8 m_bFirstBitGlns;
    ZrMeKf m_otGps;
    ZrMeKf m_otGlns;
    ZrMeKf m_otDrift;
};

// Engine settings: every configuration value of the engine. Created with its defaults
// when the components load (memory pool 4), filled by the host's chip-start function,
// printed to the log and handed to every component; lives as long as the components.
#pragma once

#include "zr_types.h"
#include "zrutl_patch_base.h"
#include "zrutl_set.h"

struct ZrFarStart {
    u8 mode;
    u32 trustPosSec, clearPosSec, periodSec, durationSec;
};

enum {
    ZR_PSF_SIGNAL_STRENGTH = 0x7,
    ZR_PSF_CLOCK_VARIATION = 0x18,
    ZR_PSF_LOWER_THRESHOLDS = 0x40,
    ZR_PSF_LARGE_CLOCK_OFFSET = 0x80,
    ZR_PSF_ANALOG_IF = 0x300,
    ZR_PSF_PED_VDR = 0x400,
    ZR_PSF_EARLY_MEAS = 0x800,
    ZR_PSF_LSQ = 0x1000,
    ZR_PSF_WIDE_BINNING = 0x2000,
    ZR_PSF_DERATE_TIME = 0x4000,
    ZR_PSF_CW_FTS_WIDE = 0x8000,
    ZR_PSF_RECOVER_JOBS = 0x10000,
};

class ZrSettings : public ZrUtlPatchBase {
  public:
    ZrSettings();
    ~ZrSettings() override;
    virtual void SetRfType(u32 type);
    virtual void SetFreqPlan(u32 plan);
    virtual void SetRfAtt(s32 db);
    virtual void SetSignalCalibration(f64 db);
    virtual void SetPadNum(u8 pad);
    virtual void SetLogFacMask(u32 mask);
    virtual void SetLogPriMask(u32 mask);
    virtual void SetDynMode(u32 mode);
    virtual void SetFeature(u32 number, bool on);
    virtual void SetConfigParameters(const u8* bytes29);
    virtual void EnableXevQaTest();
    virtual void SetFarStart(u8 mode, u32 trust, u32 clear, u32 period, u32 duration);
    virtual void SetNvmemWritePeriod(u32 ms);
    virtual void SetCntinOffset(s16 ppb);
    virtual void SetBurstMode(u8 on, u8 a, u8 b);
    virtual void SetPsf(u32 word);
    virtual void SetNoChipLink();
    virtual void SetWait4UserTimeout(u32 ms);
    virtual void SetWarmStandbyTimeouts(u32 ms1, u32 ms2);
    virtual void SetLeastSquares(bool on);
    virtual u8 IsNoChipLink();

    u32 GetDynMode() const { return dynamics; }
    bool IsLeastSquaresEnabled() const { return (psf & ZR_PSF_LSQ) != 0; }
    // Whether a recent seed may be given up after repeated integrity failures (the filter
    // asks at each integrity decision).
    u8 GetSeedFallback() const { return seedFallback; }
    void GetFarStart(u8* mode, u32* trust, u32* clear, u32* period, u32* duration) const;
    void Print(u32 code) const;
    void LogSlog() const;
    void PickXevQaTest(u32 seed);
    void SetEnabledSvs(const ZrUtlSet96& set);

    u32 freqPlan;
    u32 rfType;
    s32 rfAtt;
    u32 oscKind;
    u32 dynamics;
    u32 refClockHz;
    f64 refClockAcc;
    u32 cntinClockHz;
    f64 cntinAcc;
    u8 cntinInput;
    u16 cntinThird;
    u32 logFacMask;
    u32 logPriMask;
    ZrUtlSet96 features;
    ZrUtlSet96 enabledSvs;
    u8 excludeConstellation[4];
    u32 chipValues[2];
    u8 reported[2];
    u8 padNum;
    u8 configParameters[29];
    u8 seedFallback;  // no host call sets it: 0 keeps a recent seed through every failure
    ZrFarStart farStart;
    u32 nvmemWritePeriodMs;
    s16 cntinOffsetPpb;
    u32 psf;
    u8 burstOn, burst1, burst2;
    u32 wait4UserTimeoutMs;
    u32 warmStandbyMs[2];
    u8 xevQaTest;
    u16 qaSat1, qaSat2;
    u32 qaError;
    u8 noChipLink;
    u32 romAlmanacTime;
    f64 clockVariationScale;
    f64 signalCalibrationDb;
};

// Whether a plan number is one the chip supports (1 to 45 except 40).
bool zrsettings_plan_valid(u32 plan);

// What the window manager's members read of the measurement manager: the latest
// measurement time, the user-dynamics limits and the signal measurements they weigh
// against the aid. The measurement manager implements it.
#pragma once

#include "zrmepeif_types.h"
#include "zrutl_patch_base.h"

// Flag bits of ZrMeSigMeas::m_otFlags.
enum {
    ZRME_SIG_CL = 1,  // code lock: a usable measurement
    ZRME_SIG_SL = 2,
    ZRME_SIG_BL = 3,  // bit lock
    ZRME_SIG_FL = 4,
    ZRME_SIG_STL = 5,
    ZRME_SIG_CSP = 6,
    ZRME_SIG_EP = 8,
    ZRME_SIG_SS = 9,
    ZRME_SIG_DLY = 10,
    ZRME_SIG_XCOR = 11,
    ZRME_SIG_ADR = 12,
    ZRME_SIG_CHSTART = 13,  // a started channel without a measurement
};

class ZrMeMsmtSource : public ZrUtlPatchBase {
  public:
    virtual u32 GetLatestMeasTimeMs() = 0;
    virtual void GetUserDynamicLimits(u16& maxVel, float& maxAccel) = 0;
    // The satellite's measurement at the target time as the clock model weighs it;
    // flags empty when there is none. Valid until the next call.
    virtual const ZrMeSigMeas& GetSigMeasForClockModel(u16 sv, u32 targetLms) = 0;
    // The satellite's measurement propagated to the target (Lms), from its slot or its
    // duplicate entry.
    virtual const ZrMeSigMeas& GetSigMeas(u8 sv, double targetLms, bool needNav, bool fromDup,
                                          bool reconstruct, bool glnsStrict) = 0;
    virtual const ZrMeSigMeas& GetDupSigMeas(u8 sv, u32 targetLms) = 0;
    virtual bool IsBitSyncedWithNav(u8 sv) = 0;
};

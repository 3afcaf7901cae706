// The user's motion class from the speed limit the engine was given, debounced, with the
// chip ms time each class was last current.
#pragma once

#include "zr_types.h"
#include "zrme_aidlistener.h"
#include "zrme_msmtsource.h"

enum ZrMeDynClass {
    ZRME_DYN_STATIONARY = 0,
    ZRME_DYN_DRIVING = 1,
    ZRME_DYN_TRAIN = 2,
    ZRME_DYN_FLYING = 3,
    ZRME_DYN_NONE = 4,
};

const char* zrme_dyn_name(s32 state);

class ZrMeUserDynamic {
  public:
    explicit ZrMeUserDynamic(ZrMeMsmtSource* msmt);
    virtual ~ZrMeUserDynamic() {}

    // After every epoch close.
    void Update();
    void SetListener(ZrMeAidListener* listener) { m_pListener = listener; }

    s32 m_eState;
    u8 m_bLimitOk;
    u8 m_bExcludeMacqLacq;
    u8 m_bDriving;
    u8 m_bNoRecentMotion;
    u8 m_bStaticCapable;
    u16 m_usMotionCnt;
    u32 m_aulStateTimeMs[4];
    u8 m_ucDebounceCnt;
    s32 m_ePrevCandidate;

  private:
    bool Within(s32 state, u32 now, u32 windowMs) const;

    ZrMeMsmtSource* m_pMsmt;
    ZrMeAidListener* m_pListener;
};

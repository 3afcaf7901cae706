/*
 * Sorts the user's speed limit into one of four motion classes and keeps the time each was last
 * current. Update does the work of an epoch: it reads the limit, debounces the class, tells the
 * listener of a change, stamps the current class and derives the flags from the ages of the
 * stamps. The stamp must be written before the flags are derived, and a candidate is remembered
 * only after it was compared with the previous one.
 */
#include "zrme_userdynamic.h"

#include "zrutl_log.h"

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/windmgr/zrme_userdynamic";

const char* zrme_dyn_name(s32 state) {
    switch (state) {
        case ZRME_DYN_STATIONARY:
            return "STATIONARY";
        case ZRME_DYN_DRIVING:
            return "DRIVING";
        case ZRME_DYN_TRAIN:
            return "TRAIN";
        case ZRME_DYN_FLYING:
            return "FLYING";
        default:
            return "UNKNOWN";
    }
}

ZrMeUserDynamic::ZrMeUserDynamic(ZrMeMsmtSource* msmt)
    : m_eState(ZRME_DYN_STATIONARY),
      m_bLimitOk(0),
      m_bExcludeMacqLacq(0),
      m_bDriving(0),
      m_bNoRecentMotion(0),
      m_bStaticCapable(1),
      m_usMotionCnt(0),
      m_ucDebounceCnt(0),
      m_ePrevCandidate(ZRME_DYN_NONE),
      m_pMsmt(msmt),
      m_pListener(nullptr) {
    // 0xFFFFFFFF means the class was never current, and Within then answers no.
    for (u32& t : m_aulStateTimeMs) t = 0xFFFFFFFF;
}

bool ZrMeUserDynamic::Within(s32 state, u32 now, u32 windowMs) const {
    u32 t = m_aulStateTimeMs[state];
    // Unsigned subtraction survives a wrap of the ms counter. An age equal to the window is
    // outside: 30000 is not within 30000.
    return t != 0xFFFFFFFF && now - t < windowMs;
}

void ZrMeUserDynamic::Update() {
    u16 v = 0;
    float accel = 0;
    m_pMsmt->GetUserDynamicLimits(v, accel);
    // v is a whole number, so the flag is set from 14 up and cleared from 5 down; 6 to 13 leave it
    // as it was.
    if (m_bExcludeMacqLacq && v < 5.55)
        m_bExcludeMacqLacq = 0;
    else if (!m_bExcludeMacqLacq && v > 13.88)
        m_bExcludeMacqLacq = 1;
    ZR_LOG(95, "me->m_bExcludeMacqLacq =%d spd=%d\n", m_bExcludeMacqLacq, v);
    s32 cand = v > 83   ? ZRME_DYN_FLYING
               : v > 44 ? ZRME_DYN_TRAIN
               : v > 5  ? ZRME_DYN_DRIVING
                        : ZRME_DYN_STATIONARY;
    ZR_LOG(143, "ZrMeUserDynamicUpdate: maxVel %.1f maxAccel %.1f candidateState %s\n", (double)v,
           (double)accel, zrme_dyn_name(cand));
    s32 prev = m_eState;
    bool change = false;
    if (m_ePrevCandidate == ZRME_DYN_NONE) {
        change = cand != m_eState;
    } else if (cand == m_ePrevCandidate) {
        // A new candidate starts at 0 and three repeats bring the count to 3, so the class changes
        // on the fourth equal epoch. The count then stays at 3, and the change cannot fire again
        // until another candidate resets it.
        if (m_ucDebounceCnt <= 2) {
            ++m_ucDebounceCnt;
            change = m_ucDebounceCnt == 3 && cand != m_eState;
        }
    } else {
        m_ucDebounceCnt = 0;
    }
    if (change) {
        m_eState = cand;
        if (m_pListener) m_pListener->UserDynamicsChange(1, 1);
    }
    ZR_LOG(143, "Debounce: candidateState %s prevState %s debounceCnt %hu resultState %s\n",
           zrme_dyn_name(cand), zrme_dyn_name(prev), (unsigned short)m_ucDebounceCnt,
           zrme_dyn_name(m_eState));
    m_ePrevCandidate = cand;

    u32 now = m_pMsmt->GetLatestMeasTimeMs();
    if (m_eState < 0 || m_eState > 3) zrutl_assert_failed(kUnit, 220);
    // Gives the current class age 0, so a moving class counts as recent in this same epoch.
    m_aulStateTimeMs[m_eState] = now;
    bool recent30 = Within(ZRME_DYN_DRIVING, now, 30000) || Within(ZRME_DYN_TRAIN, now, 30000) ||
                    Within(ZRME_DYN_FLYING, now, 30000);
    m_bLimitOk = Within(ZRME_DYN_DRIVING, now, 180000) || Within(ZRME_DYN_TRAIN, now, 180000) ||
                 Within(ZRME_DYN_FLYING, now, 180000);
    m_bNoRecentMotion = !recent30;
    if (m_bNoRecentMotion) {
        m_usMotionCnt = 0;
    } else if (m_usMotionCnt < 0xFFFF) {
        ++m_usMotionCnt;
    }
    // Update never sets the flag back to 1, so 11 epochs in a row with recent motion clear it
    // lastingly.
    if (m_usMotionCnt > 10) m_bStaticCapable = 0;
    m_bDriving = Within(ZRME_DYN_DRIVING, now, 180000);
    ZR_LOG(
        143,
        "UpdateTimeStamps: state %s curr %lu Stat %ul Driv %ul Train %ul Flying %ul LimitOk %s Driving %s\n",
        zrme_dyn_name(m_eState), (unsigned long)now, (unsigned)m_aulStateTimeMs[0],
        (unsigned)m_aulStateTimeMs[1], (unsigned)m_aulStateTimeMs[2], (unsigned)m_aulStateTimeMs[3],
        m_bLimitOk ? "true" : "false", m_bDriving ? "true" : "false");
}

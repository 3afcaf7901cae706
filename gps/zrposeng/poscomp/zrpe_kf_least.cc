// The filter's (re)initialisation from its seed and the satellites it hands back to the
// measurement engine.
#include <string.h>

#include "req_mgr/zrpe_fixstatus.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrpe_kf.h"

void ZrPeKF::Initialize() {
    m_bAwaitingFirstFix = 1;
    m_uInitSource = m_bSeedValid ? m_uSeedSource : 0;
    m_bAwaitingFirstPr = 1;
    m_iMaxPrSeen = 0;
    m_bKfValid = 0;
    m_epochFlags.Insert(KF_INITIALIZED_FLAG);
    m_uLastPosLms = 0;
    m_wanted.Clear();
    m_toReset.Clear();
    m_toReacquire.Clear();
    ZR_LOG(6, "ZrPeKF::Initialize\n");
    InitFilterCore();
}

ZrUtlSet96 ZrPeKF::TakeSvsToReacquire() {
    ZrUtlSet96 s = m_toReacquire;
    m_toReacquire.Clear();
    return s;
}

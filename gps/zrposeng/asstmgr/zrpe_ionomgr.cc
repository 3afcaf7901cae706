#include "zrpe_ionomgr.h"

#include "zrutl_log.h"

static void zrpe_ionomgr_hook(void) {}

ZrPeIonoMgr::ZrPeIonoMgr() : m_uSubframes(0) {
    CheckPatch(zrpe_ionomgr_hook);
}

void ZrPeIonoMgr::SetDataSubFrmMeas(const ZrMeGpsSubframe* m) {
    ZR_ASSERT(m != nullptr);
    ZR_ASSERT(m->m_ucSubframeId == 1 || m->m_ucSubframeId == 4 || m->m_ucSubframeId == 5);
    m_last = *m;
    m_uSubframes++;
}

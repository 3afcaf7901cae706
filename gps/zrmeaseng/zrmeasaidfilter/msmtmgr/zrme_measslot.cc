/*
 * Builds one satellite's slot and, inside the slot's own storage, the frame manager that fits its
 * system. The accessors check the satellite id before they cast the shared base pointer. SBAS ids
 * get no manager here, so both accessors are fatal for them.
 */
#include "zrme_measslot.h"

#include "zrutl_log.h"

static void zrme_measslot_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/msmtmgr/zrme_msmtmgr";

ZrMeMeasSlot::ZrMeMeasSlot(u8 sv, ZrMeFrameAidMgr* frameAid, const ZrMeTimeAid* timeAid, ZrMePeIf* mePeIf,
                           ZrMeAidListener* listener, u8 option)
    : m_otDspMeas(255), m_ucSvId(sv), m_pFrameMgr(nullptr) {
    CheckPatch(zrme_measslot_hook);
    m_otDspMeas.Reset(sv);
    m_otBitSync.Reset(sv);
    if (zrme_is_gps(sv) || zrme_is_qzss(sv))
        m_pFrameMgr = new (m_otFrameMgr.gps) ZrMeFrameMgr(sv, frameAid, timeAid, listener, option != 0);
    else if (zrme_is_glonass(sv))
        m_pFrameMgr = new (m_otFrameMgr.glns) ZrMeGlonassFrameMgr(sv, mePeIf);
}

ZrMeMeasSlot::~ZrMeMeasSlot() {
    // The manager lives in the slot's union, so it is destroyed in place through the base class
    // and never deleted.
    if (m_pFrameMgr) m_pFrameMgr->~ZrUtlPatchBase();
}

ZrMeFrameMgr* ZrMeMeasSlot::GetGpsFrameMgr() {
    if (!(zrme_is_gps(m_ucSvId) || zrme_is_qzss(m_ucSvId))) zrutl_assert_failed(kUnit, 55);
    return static_cast<ZrMeFrameMgr*>(m_pFrameMgr);
}

ZrMeGlonassFrameMgr* ZrMeMeasSlot::GetGlnsFrameMgr() {
    if (!zrme_is_glonass(m_ucSvId)) zrutl_assert_failed(kUnit, 61);
    return static_cast<ZrMeGlonassFrameMgr*>(m_pFrameMgr);
}

/*
 * Works on a private copy of each subframe: words not yet judged are tested and marked there, and
 * the copy's address then goes to the managers that use that subframe id. A failed word test only
 * leaves a mark and routing goes on, while a HOW that names another subframe id drops the whole
 * subframe.
 */
#include "zrpe_navmsgparser.h"

#include "asstmgr/zrpe_asstmgr.h"
#include "asstmgr/zrpe_ephmgr.h"
#include "asstmgr/zrpe_ionomgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "zrutl_log.h"

static void zrpe_navmsgparser_hook(void) {}

namespace {

// Either bit means the word already carries a verdict, so the checks below skip it.
const u32 kJudged = 0xC0000000u;
const u32 kBad = 0x80000000u;

// Tails 00 and 11 pass, 01 and 10 fail.
bool BadTail(u32 word) {
    const u32 t = word & 3;
    return t == 1 || t == 2;
}

}  // namespace

ZrPeNavMsgParser::ZrPeNavMsgParser(ZrPeEphMgr* gps, ZrPeEphMgr* qzss, ZrPeAlmMgr* alm, ZrPeIonoMgr* iono,
                                   ZrPeUtcMgr* utc)
    : m_pGpsEph(gps), m_pQzssEph(qzss), m_pAlm(alm), m_pIono(iono), m_pUtc(utc) {
    CheckPatch(zrpe_navmsgparser_hook);
}

void ZrPeNavMsgParser::SetSubFrameMeas(const ZrMeGpsSubframe* in) {
    ZR_ASSERT(in != nullptr);
    // m_ulTowSec is the end of the subframe: 345006 gives (345030 % 30) / 6 + 1 = 1, and 604800
    // gives 5.
    ZR_ASSERT(in->m_ucSubframeId == ((in->m_ulTowSec + 24) % 30) / 6 + 1);
    const u32 sv = in->m_usSvId;
    const bool gps = sv >= 1 && sv <= 32, qzss = sv >= 66 && sv <= 70;
    // Only GPS and QZSS send this message; the managers take nothing else.
    if (!gps && !qzss) return;
    // Marks go into this stack copy, so the caller's record stays unchanged and the pointer handed
    // on dies with this call.
    ZrMeGpsSubframe m = *in;
    u32* w = m.m_aulWords;
    if ((w[0] & kJudged) == 0 && ((w[0] >> 22) & 0xFF) != 0x8B) w[0] |= kBad;
    if ((w[1] & kJudged) == 0) {
        const u32 count = (w[1] >> 13) & 0x1FFFF;
        const u32 tow = m.m_ulTowSec == 604800u ? 0 : m.m_ulTowSec;
        if (BadTail(w[1]) || count > 100799 || count * 6 != tow) w[1] |= kBad;
        if (((w[1] >> 8) & 7) != m.m_ucSubframeId) return;
    }
    if ((w[9] & kJudged) == 0 && BadTail(w[9])) w[9] |= kBad;
    ZrPeEphMgr* eph = gps ? m_pGpsEph : m_pQzssEph;
    switch (m.m_ucSubframeId) {
        case 1:
            if (m_pIono) m_pIono->SetDataSubFrmMeas(&m);
            if (m_pUtc) m_pUtc->SetDataSubFrmMeas(&m);
            if (eph) eph->SetDataSubFrmMeas(&m);
            break;
        case 2:
        case 3:
            if (eph) eph->SetDataSubFrmMeas(&m);
            break;
        case 4:
        case 5:
            if (m_pIono) m_pIono->SetDataSubFrmMeas(&m);
            if (m_pUtc) m_pUtc->SetDataSubFrmMeas(&m);
            if (m_pAlm) m_pAlm->SetSubframe45(&m);
            break;
        default:
            break;
    }
}

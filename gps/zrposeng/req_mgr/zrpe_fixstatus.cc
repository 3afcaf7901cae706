#include "zrpe_fixstatus.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"

ZrPe_FixStatus::ZrPe_FixStatus() : m_navState(false) {
    Clear(this);
    memset(m_levels, 0, sizeof m_levels);
    lsq.valid = (s8)0xFF;
    lsq.valid2 = 0xFF;
}

u32 ZrPe_FixStatus::Clear(ZrPeFixRecord* r) {
    if (!r) return 0;
    memset(r, 0, sizeof *r);
    r->hdop = r->vdop = r->dop3 = 99.0;
    r->hAcc = r->acc2 = 9999.0;
    r->ellMajor = r->ellMinor = 9999.0;
    r->courseUnc = 180.0;
    return 151;
}

void ZrPe_FixStatus::SetFixKind(ZrPeFixRecord* r, u8 valid, u8 flag) {
    if (!r) return;
    r->fixKind = valid == 0 ? 0 : (flag ? 1 : 2);
}

void ZrPe_FixStatus::SetPpsPlatformTime(ZrPeFixRecord* r, const ZrPePpsPlatformTime* pending) {
    if (!r || !pending) return;
    r->ppsPlatformTime = *pending;
}

int ZrPe_FixStatus::CompareSat(const void* a, const void* b) {
    u16 ka, kb;
    memcpy(&ka, a, sizeof ka);
    memcpy(&kb, b, sizeof kb);
    return (int)kb - (int)ka;
}

void ZrPe_FixStatus::SetPowerMode(u8 lowPower, u8 steady) {
    powerMode = lowPower == 0 ? 0 : (steady == 0 ? 1 : 2);
}

bool ZrPe_FixStatus::FilterLevel(u16 svId, f32 level, u32 t, bool update) {
    ZR_ASSERT(svId >= 1 && svId <= ZRPE_FIX_NUM_SV);
    Level& s = m_levels[svId - 1];
    if (m_navState || fabs(speedKnots) >= 0.001) {
        f32 k = level > s.level ? 1.0f : 0.1f;
        if (s.lms > 0 && s.lms < t) {
            f32 a = (f32)(t - s.lms) * 0.001f * k;
            if (a > 1.0f) a = 1.0f;
            level = s.level + (level - s.level) * a;
        }
    }
    s.level = level;
    if (update) s.lms = t;
    return update || level >= -163.0f;
}

s16 ZrPe_FixStatus::GetLevel(u16 svId) const {
    ZR_ASSERT(svId >= 1 && svId <= ZRPE_FIX_NUM_SV);
    f32 l = m_levels[svId - 1].level;
    ZR_ASSERT((s32)l != 0);
    return (s16)lroundf(l);
}

#include "asstmgr/zrpe_clkcalmgr.h"

#include <string.h>

#include "timemgr/zrpe_timemgr.h"
#include "zrsettings.h"
#include "zrutl_log.h"
#include "zrutl_slog_codec.h"

static void zrpe_clkcalmgr_hook(void) {}

const char* zrpe_gnss_name(int c) {
    static const char* const kNames[] = {"GPS", "SBAS", "GLNS", "QZSS"};
    return c >= 0 && c < 4 ? kNames[c] : "<unk>";
}

ZrPeClkCalibrateMgr::ZrPeClkCalibrateMgr(ZrPeTimeManager* time, ZrSettings* settings)
    : m_pTime(time), m_pSettings(settings), m_aEntry() {
    CheckPatch(zrpe_clkcalmgr_hook);
}

ZrPeClkCalibrateEntry* ZrPeClkCalibrateMgr::GetEntry(int c, int sat) {
    if (c != 0 || sat < 1 || sat > 32) return nullptr;
    return &m_aEntry[sat - 1];
}

ZrPeClkCalibrateEntry* ZrPeClkCalibrateMgr::GetValidEntry(int c, int sat) {
    ZrPeClkCalibrateEntry* e = GetEntry(c, sat);
    return e != nullptr && m_calibrated[c].IsMember((u32)sat) ? e : nullptr;
}

void ZrPeClkCalibrateMgr::XEVCalibrate(int c, int sat, const ZrPeClkCalibrateEntry& entry) {
    if (m_pSettings == nullptr || !m_pSettings->features.IsMember(8)) {
        ZR_LOG(6, "XEVCalibrate(%s,%d) disabled\n", zrpe_gnss_name(c), sat);
        return;
    }
    ZrPeClkCalibrateEntry* e = GetEntry(c, sat);
    if (e == nullptr) return;
    *e = entry;
    m_calibrated[c].Insert((u32)sat);
    ZR_LOG(6, "XEVCalibrate(%s,%d) [%d %d %d]\n", zrpe_gnss_name(c), sat, (int)entry.af1, (int)entry.af0,
           (int)entry.toc);
}

// A 10-bit week in the era the time manager resolves it to.
static u32 FullWeek(const ZrPeTimeManager* time, u16 w) {
    if (time != nullptr) return time->ResolveWeek(w);
    return w < 1024 ? u32(w) + 1024u : w;
}

int ZrPeClkCalibrateMgr::ApplyCalibrationParameters(int c, ZrAsstEph* rec, u32 now, u32 xevAge) {
    ZR_ASSERT(rec != nullptr);
    const int sat = int(rec->svIndex & 0xFF) + 1;
    const ZrPeClkCalibrateEntry* e = GetValidEntry(c, sat);
    if (e == nullptr) return 0;
    // Signed: an entry from the future is not recent.
    const s64 d = s64(now) - s64(e->toc) - s64(FullWeek(m_pTime, e->week)) * 604800;
    if (d < 0 || d > s64(xevAge) || d > 604800 || xevAge <= 259199) return 0;
    rec->af1 = e->af1;
    rec->af0 = e->af0;
    rec->toc = e->toc / 16;
    rec->ura = 2;
    m_applied[c].Insert((u32)sat);
    ZR_LOG(6, "ApplyCalibrationParameters XEV (%s,%d)(%d,%d)\n", zrpe_gnss_name(c), sat,
           (int)FullWeek(m_pTime, e->week), (int)e->toc);
    return 1;
}

void ZrPeClkCalibrateMgr::MarkWeekWanted(int c, int sat) {
    if (GetEntry(c, sat) != nullptr) m_weekWanted[c].Insert((u32)sat);
}

u32 ZrPeClkCalibrateMgr::GetCalibWeek(int c, int sat, int which) {
    const ZrPeClkCalibrateEntry* e = GetValidEntry(c, sat);
    if (e == nullptr) return 0;
    const ZrUtlSet96& set = which == 0 ? m_applied[c] : m_weekWanted[c];
    return set.IsMember((u32)sat) ? FullWeek(m_pTime, e->week) : 0;
}

s32 ZrPeClkCalibrateMgr::GetCalibAge(int c, int sat) {
    const ZrPeClkCalibrateEntry* e = GetValidEntry(c, sat);
    if (e == nullptr || m_pTime == nullptr || !m_pTime->HasTime()) return 0;
    const u32 lms = m_pTime->m_uCurrentLms != 0xFFFFFFFFu ? m_pTime->m_uCurrentLms : m_pTime->m_state.refLms;
    ZrPeGpsTime g;
    m_pTime->LmsToGps(lms, &g);
    const s64 now = s64(g.week) * 604800 + g.msOfWeek / 1000;
    return s32(now - (s64(FullWeek(m_pTime, e->week)) * 604800 + e->toc));
}

void ZrPeClkCalibrateMgr::Serialize(ZrUtlNvSink* sink) {
    for (int c = 0; c < 4; c++) {
        for (u32 sat = 1; sat <= 32; sat++) {
            if (!m_calibrated[c].IsMember(sat) || GetEntry(c, (int)sat) == nullptr) continue;
            const ZrPeClkCalibrateEntry& e = m_aEntry[sat - 1];
            ZrUtlSlogCodec r;
            r.Init(ZRPE_CLKCAL_NV_TYPE, ZRPE_CLKCAL_NV_VERSION);
            zrutl_slog_write_u8(&r, (u8)c);
            zrutl_slog_write_u8(&r, (u8)sat);
            zrutl_slog_write_u16(&r, e.week);
            zrutl_slog_write_u32(&r, e.toc);
            zrutl_slog_write_s32(&r, e.af0);
            zrutl_slog_write_s32(&r, e.af1);
            r.Emit(sink);
        }
    }
}

// A record whose length does not match its version is refused untouched.
bool ZrPeClkCalibrateMgr::Deserialize(ZrUtlSlogCodec* r) {
    ZR_ASSERT(r != nullptr);
    if (r->type != ZRPE_CLKCAL_NV_TYPE || r->cursor != 1) return false;
    int c = 0, sat = 0;
    if (r->version == 2) {
        if (r->length != 1 + 2 + 14) return false;
        c = zrutl_slog_read_u8(r);
        sat = zrutl_slog_read_u8(r);
    } else if (r->version == 1) {
        if (r->length != 1 + 2 + 14) return false;
        sat = zrutl_slog_read_u16(r);
    } else {
        return false;
    }
    ZrPeClkCalibrateEntry* e = GetEntry(c, sat);
    if (e == nullptr) return false;
    e->week = zrutl_slog_read_u16(r);
    e->toc = zrutl_slog_read_u32(r);
    e->af0 = zrutl_slog_read_s32(r);
    e->af1 = zrutl_slog_read_s32(r);
    m_calibrated[c].Insert((u32)sat);
    if (GetCalibAge(c, sat) > 604800) m_calibrated[c].Remove((u32)sat);
    return true;
}

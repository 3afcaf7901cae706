/*
 * Holds one offset and uncertainty pair in whole ppb. At start Deserialize loads the stored pair
 * with its GPS stamp, and Update then widens the uncertainty by the value's age, once. m_uLms
 * tells the states apart: all ones means the pair is still the default or the stored one, and
 * anything else is the chip time from which Serialize derives a new stamp. Update must therefore
 * run after Deserialize and before the first SetOscOff, or it returns without effect.
 */
#include "asstmgr/zrpe_oscmgr.h"

#include "timemgr/zrpe_timemgr.h"
#include "zrutl_log.h"
#include "zrutl_set.h"
#include "zrutl_slog_codec.h"

ZrPeOscMgr::ZrPeOscMgr(double defaultUnc, ZrPeTimeManager* time)
    : m_iOffsetPpb(0),
      m_iUncPpb(0),
      m_iDefaultUncPpb((s16)zrutl_round(defaultUnc * 1e9)),
      m_bFreshOverride(0),
      m_pTime(time),
      m_iWeek(0),
      m_uTowMs(0),
      m_uLms(0xFFFFFFFFu),
      m_bFromNv(0),
      m_read(),
      m_iUpdatedUncPpb(0) {
    Reset();
}

// The default uncertainty survives a reset and may by then be the one read from NVRAM. The
// constructor has to set it before calling here.
void ZrPeOscMgr::Reset() {
    m_iOffsetPpb = 0;
    m_iUncPpb = m_iDefaultUncPpb;
    m_bFreshOverride = 0;
    m_iWeek = 0;
    m_uTowMs = 0;
    m_uLms = 0xFFFFFFFFu;
    m_bFromNv = 0;
}

void ZrPeOscMgr::SetOscOff(double offset, double unc) {
    // Once the override is flagged, new values are ignored until Reset clears the flag.
    if (m_bFreshOverride) return;
    // An offset of 5e-7 is kept as 500; the 16-bit fields hold up to 32767 ppb.
    m_iOffsetPpb = (s16)zrutl_round(offset * 1e9);
    m_iUncPpb = (s16)zrutl_round(unc * 1e9);
    m_uLms = m_pTime ? m_pTime->m_uCurrentLms : 0;
    ZR_LOG(71, "ZrPeOscMgr::SetOscOff(%d, %d)\n", (int)m_iOffsetPpb, (int)m_iUncPpb);
}

u32 ZrPeOscMgr::GetOscOff(double* offset, double* unc) const {
    ZR_ASSERT(offset != nullptr && unc != nullptr);
    *offset = m_iOffsetPpb / 1e9;
    *unc = m_iUncPpb / 1e9;
    ZR_LOG(71, "ZrPeOscMgr::GetOscOff(%f, %f)\n", double(m_iOffsetPpb), double(m_iUncPpb));
    return m_uLms;
}

void ZrPeOscMgr::Serialize(ZrUtlNvSink* sink) const {
    u16 week = (u16)m_iWeek;
    u32 ms = m_uTowMs;
    // With no live value the stamp that was read goes back unchanged, so storing again does not
    // make an old value look young. A live value without known time gets stamp 0, which Update
    // takes as age unknown.
    if (m_uLms != 0xFFFFFFFFu) {
        week = 0;
        ms = 0;
        if (m_pTime && m_pTime->HasTime()) {
            ZrPeGpsTime g;
            m_pTime->LmsToGps(m_uLms, &g);
            week = g.week;
            ms = g.msOfWeek;
        }
    }
    ZrUtlSlogCodec r;
    r.Init(ZRPE_OSC_NV_TYPE, ZRPE_OSC_NV_VERSION);
    zrutl_slog_write_s16(&r, m_iOffsetPpb);
    zrutl_slog_write_s16(&r, m_iUncPpb);
    zrutl_slog_write_s16(&r, m_iDefaultUncPpb);
    zrutl_slog_write_u16(&r, week);
    zrutl_slog_write_u32(&r, ms);
    r.Emit(sink);
    if (sink)
        ZR_LOG(6, "OSC_STORE stored %d ppb (%d, %d) [%lu, %u]\n", (int)m_iOffsetPpb, (int)m_iUncPpb,
               (int)m_iDefaultUncPpb, (unsigned long)ms, (unsigned)week);
}

// A record of another length is dropped: its values cannot be relied on.
bool ZrPeOscMgr::Deserialize(ZrUtlSlogCodec* r, s32 offsetPpb, s32 shiftS) {
    ZR_ASSERT(r != nullptr);
    if (r->type != ZRPE_OSC_NV_TYPE || r->version < 3) return false;
    // Exactly 12 bytes must remain. The cursor is compared first so that the subtraction cannot go
    // below zero.
    if (r->cursor > r->length || r->length - r->cursor != 2 + 2 + 2 + 2 + 4) return false;
    const s16 off = zrutl_slog_read_s16(r), unc = zrutl_slog_read_s16(r), dflt = zrutl_slog_read_s16(r);
    const u16 week = zrutl_slog_read_u16(r);
    const u32 ms = zrutl_slog_read_u32(r);
    m_read = {off, unc, dflt, (s16)week, ms};
    m_iOffsetPpb = (s16)(off + offsetPpb);
    m_iUncPpb = unc;
    m_iDefaultUncPpb = dflt;
    s32 w = week;
    s64 t = ms;
    // Shifts from 1 s to 40 weeks are applied; others leave the stamp as read, though the offset
    // is still added.
    const bool shift = shiftS >= 1 && shiftS <= 24192000;
    if (shift) {
        // The part below a week comes off the milliseconds, with a borrow if needed, then the
        // whole weeks. Shifting 50000000 ms by 700000 s takes off 95200 s, borrows to reach
        // 559600000 ms, and ends two weeks earlier.
        t -= s64(shiftS % 604800) * 1000;
        if (t < 0) {
            t += 604800000;
            w -= 1;
        }
        w -= shiftS / 604800;
    }
    m_iWeek = (s16)w;
    m_uTowMs = (u32)t;
    m_bFromNv = 1;
    ZR_LOG(
        6, "OSC_STORE read %hdppb(%hdunc)[%lu,%hu] + API %ldppb(0unc)[%s-%lu,0] = %hdppb(%hdunc)[%lu,%hu]\n",
        off, unc, (unsigned long)ms, week, (long)offsetPpb, shift ? "" : "IGNORED: ", (unsigned long)shiftS,
        m_iOffsetPpb, m_iUncPpb, (unsigned long)m_uTowMs, (unsigned short)m_iWeek);
    return true;
}

void ZrPeOscMgr::Update() {
    if (m_uLms != 0xFFFFFFFFu) return;
    s32 u = m_iUncPpb;
    const bool hasTime = m_pTime && m_pTime->HasTime();
    const u32 sleep = m_pTime ? m_pTime->m_state.sleepSec : 0;
    ZR_LOG(71, "ZrPeOscMgr::Update() UncPpb %lu, AsicSleepTime %lus TimeValid %c\n", (unsigned long)u,
           (unsigned long)sleep, hasTime ? 'T' : 'F');
    auto maxOf = [](s32 a, s32 b) { return a > b ? a : b; };
    if (!hasTime) {
        // Without time the age is unknown, but a sleep of under two hours bounds it, so a good
        // value stays at 98 or 99 ppb. Otherwise it is at least 301.
        if (u <= 99 && sleep >= 1 && sleep <= 7199) {
            u = maxOf(98, u);
            ZR_LOG(71, "ZrPeOscMgr::Update after validating AsicSleepTime UncPpb (%lu)\n", (unsigned long)u);
        } else {
            u = maxOf(301, u);
        }
    } else {
        ZrPeGpsTime g;
        const bool gpsNow = m_pTime->LmsToGps(m_pTime->m_uCurrentLms, &g) != ZrPeTimeManager::kNoTime &&
                            m_pTime->m_state.gpsValid;
        const s64 age =
            gpsNow ? (s64(g.week) - m_iWeek) * 604800 + (s64(g.msOfWeek) - s64(m_uTowMs)) / 1000 : -1;
        // Age counts only with a full stamp, valid GPS time and a value that was good when stored;
        // a stamp in the future gives a negative age and falls to the 301 floor.
        if (m_iWeek != 0 && m_uTowMs != 0 && u <= 99 && gpsNow && age >= 0) {
            if (age <= 7200) {
                u = 98;
            } else {
                // Past two hours the uncertainty grows 1 ppb per second up to 301, plus 20 per
                // week of age, rounded to the nearest week. From 98, an age of 7300 s gives 198
                // and one of 8 days gives 301 + 20 = 321.
                s64 grown = u - 7200 + age;
                if (grown > 301) grown = 301;
                u = maxOf(98, s32(grown + 20 * ((age + 302399) / 604800)));
            }
            ZR_LOG(71, "ZrPeOscMgr::Update(ulDeltaS (%lu),-UncPpb %lu)\n", (unsigned long)age,
                   (unsigned long)u);
        } else {
            u = maxOf(301, u);
        }
    }
    m_iUncPpb = (s16)u;
    m_iUpdatedUncPpb = (s16)u;
    // This stamp makes later calls return at once, so the growth is never added twice.
    m_uLms = m_pTime ? m_pTime->m_uCurrentLms : 0;
    ZR_LOG(6, "OSC_UPDATE read %hdppb (%hd)(%lu) TimeValid %c\n", m_iOffsetPpb, m_iUncPpb, (unsigned long)u,
           hasTime ? 'T' : 'F');
}

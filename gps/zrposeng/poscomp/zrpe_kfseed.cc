// The filter's seed: an assistance position becomes the seed, the seed is cleared, and a
// seed that puts measured satellites well below the horizon is thrown away.
#include <math.h>
#include <string.h>

#include "zrpe_kf.h"
#include "zrutl_slog_codec.h"

// A NaN elevation compares false here and so passes.
bool zrpe_seed_el_rejects(double elDeg) {
    // Whole degrees toward zero: -2.9 counts as -2 and passes, -3.0 is rejected.
    return trunc(elDeg) < -2.0;
}

// Kind 0 ends the wait for the first fix, which also switches CheckSeedElevation off; any other
// kind leaves the wait as it is.
void ZrPeKF::ClearAwaitingFirstFixUnless(int32_t kind) {
    if (kind == 0) m_bAwaitingFirstFix = 0;
}

void ZrPeKF::SetAsstPos(const ZrAsstPos* pos, uint32_t ageS, int32_t kind) {
    ZR_ASSERT(pos != nullptr);
    // The count and the age are written before the position is checked, so a refused position
    // still changes these two but nothing else of the seed.
    ++m_uSeedCount;
    m_iSeedAgeS = int32_t(ageS > 0x7FFFFFFFu ? 0x7FFFFFFFu : ageS);
    if (!zrpe_asst_pos_usable(*pos)) {
        ZR_LOG(6, "<SKFNAV> SetAsstPos: unusable position refused\n");
        return;
    }
    ClearAwaitingFirstFixUnless(kind);
    const double h = pos->horAcc;
    m_initPos.lat = pos->lat;
    m_initPos.lon = pos->lon;
    // Never below 3000: an accuracy of 50, or a zero or negative one, gives 3000, while 150000
    // stays 150000.
    m_initPos.alt = pos->alt;
    // Beyond float range the uncertainty is simply the largest float.
    m_initPos.unc = h > 3000.0 ? float(h > 3.0e38 ? 3.0e38 : h) : 3000.0f;
    // An age of 3599 gives source 1 and 3600 gives 3. At an uncertainty of 100000 or more the
    // source is left alone, so after a clear it stays 0 and the seed does not count as valid.
    if (m_initPos.unc < 100000.0f) m_initPos.source = ageS < 3600 ? 1 : 3;
    SyncSeedFromRecord();

    m_altAsstSeed.lat = pos->lat;
    m_altAsstSeed.lon = pos->lon;
    m_altAsstSeed.alt = pos->alt;
    const double v = pos->verAcc;
    m_altAsstSeed.sigma = v > 100.0 ? float(v > 3.0e38 ? 3.0e38 : v) : 100.0f;
    m_altAsstSeed.source = uint32_t(kind);
    // Must follow the sigma above, which is at least 100 by now; with m_bIgnoreRomAlm set it
    // therefore drops to 50.
    if (kind == 2) ApplyRomAlmSetting();

    m_bSeedDoubtful = m_initPos.source != 1;
    const uint32_t dyn = m_pAsst ? m_pAsst->m_asstPos.GetUserDyn() : 0;
    m_bHighSpeedConfirmed = dyn == 2;
    m_bFlyingConfirmed = dyn == 3;

    if (!m_bSeedHistStarted) {
        m_bSeedHistStarted = 1;
        m_iSeedHistCount = 0;
    }
    // The first ten positions since a clear are kept and later ones are dropped, not rotated in.
    if (m_iSeedHistCount < 10) m_aSeedHist[m_iSeedHistCount++] = {*pos, ageS, kind};

    // Copied last, once the sync, the altitude rule and the motion flags have settled, so the
    // copies agree with the live values.
    m_initPosAtAsst = m_initPos;
    m_uInitPosAgeAtAsst = ageS;
    m_altAsstAtAsst = m_altAsstSeed;
    m_bSeedDoubtfulAtAsst = m_bSeedDoubtful;
    m_bHighSpeedAtAsst = m_bHighSpeedConfirmed;
    m_bFlyingAtAsst = m_bFlyingConfirmed;
}

void ZrPeKF::ApplyRomAlmSetting() {
    // A network position with the almanac from ROM disregarded is trusted for altitude.
    if (m_bIgnoreRomAlm && m_altAsstSeed.sigma > 50.0f) m_altAsstSeed.sigma = 50.0f;
}

// Run after every change to m_initPos: validity, source, both coordinate forms and uncertainty are
// all derived from it.
void ZrPeKF::SyncSeedFromRecord() {
    m_bSeedValid = m_initPos.source != 0 ? 1 : 0;
    m_uSeedSource = m_initPos.source;
    m_seedLla = {m_initPos.lat, m_initPos.lon, m_initPos.alt};
    zrpe_lla_to_ecef(&m_seed, &m_seedLla);
    m_fSeedUnc = m_initPos.unc;
}

void ZrPeKF::ClearSeedPosition(bool restart) {
    m_initPos = ZrPeInitPos();
    SyncSeedFromRecord();
    m_altAsstSeed.lat = m_altAsstSeed.lon = m_altAsstSeed.alt = 0;
    m_altAsstSeed.sigma = 100.0f;
    m_bSeedDoubtful = 0;
    m_bHighSpeedConfirmed = 0;
    m_bFlyingConfirmed = 0;
    // Only the flag is reset; the count goes back to 0 when SetAsstPos next accepts a position.
    m_bSeedHistStarted = 0;
    m_initPosForInit = m_initPos;
    m_initPosAtClear = m_initPos;
    if (!restart) return;
    m_bClearSeedRequest = 1;
    ZrUtlSlogCodec r;
    r.Init(50, 1);
    r.Emit(nullptr);
}

int ZrPeKF::CheckSeedElevation(const ZrUtlSet96& svs, uint32_t time) {
    if (!m_bAwaitingFirstFix || m_initPos.source == 0 || m_initPos.source == 4) return 0;
    ZrPeZrhPoint pt;
    memset(&pt, 0, sizeof pt);
    pt.lla = {m_initPos.lat, m_initPos.lon, m_initPos.alt};
    zrpe_lla_to_ecef(&pt.ecef, &pt.lla);
    pt.clock = m_bKfInitialized ? m_x[4] : 0.0;
    pt.timeOffset = m_dDtsMs * 1e-3;
    int below = 0;
    for (int id = 1; id <= 70; ++id) {
        if (!svs.IsMember(id)) continue;
        ZrPeSatState s;
        if (GetSatState(id, time - uint32_t(lround(m_dDtsMs)), pt, &s, false) != 0) continue;
        double az = 0, el = 0;
        m_pSatPos->ComputeAzElRange(s, pt.ecef, pt.lla.lat, pt.lla.lon, pt.lla.alt, nullptr, nullptr, &az,
                                    &el, nullptr);
        if (zrpe_seed_el_rejects(el)) ++below;
    }
    // One satellite below the limit is enough to discard the seed.
    if (below > 0) {
        ClearSeedPosition(true);
        ZR_LOG(6, "<SKFNAV> wrong initial pos, discard initial pos!\n");
    }
    return below;
}

#include "zrpe_asstmgr.h"

#include <math.h>
#include <string.h>

static void zrpe_asstmgr_hook(void) {}

// ---- GLONASS ---------------------------------------------------------------------------------

ZrPeGlnEphMgr::ZrPeGlnEphMgr() : m_pTime(nullptr), m_aEntry(), m_abXeo(), m_aXeo() {
    CheckPatch(zrpe_asstmgr_hook);
}

void ZrPeGlnEphMgr::SetEph(int svId, const ZrPeGlnEph& eph, uint32_t tbLms, bool healthy) {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    Entry& e = m_aEntry[svId - 52];
    e.present = true;
    e.healthy = healthy;
    e.tbLms = tbLms;
    e.eph = eph;
}

void ZrPeGlnEphMgr::SetXeoEph(int slot, const ZrPeEph& eph) {
    ZR_ASSERT(slot >= 1 && slot <= 24);
    m_abXeo[slot] = true;
    m_aXeo[slot] = eph;
}

bool ZrPeGlnEphMgr::GetEph(int svId, ZrPeGlnEph* out, uint32_t lms, int32_t* dtMs) {
    ZR_ASSERT(svId >= 52 && svId <= 65);
    const Entry& e = m_aEntry[svId - 52];
    if (!e.present || !e.healthy || m_pTime == nullptr || !m_pTime->m_state.tauGpsValid) return false;
    const int32_t dt = int32_t(lms - e.tbLms);
    if (dt > 1800000 || dt < -1800000) return false;
    *out = e.eph;
    *dtMs = dt;
    return true;
}

int ZrPeGlnEphMgr::GetSlotForSvId(int svId) const {
    if (svId < 52 || svId > 65) return 0;
    const Entry& e = m_aEntry[svId - 52];
    return e.present ? e.eph.slot : 0;
}

bool ZrPeGlnEphMgr::IsUnhealthy(int svId) const {
    if (svId < 52 || svId > 65) return false;
    const Entry& e = m_aEntry[svId - 52];
    return e.present && !e.healthy;
}

bool ZrPeGlnEphMgr::GetXeoEph(int slot, ZrPeEph* out) const {
    if (slot < 1 || slot > 24 || !m_abXeo[slot]) return false;
    *out = m_aXeo[slot];
    return true;
}

// ---- SBAS ------------------------------------------------------------------------------------

ZrPeWaasMgr::ZrPeWaasMgr()
    : m_bGridValid(false),
      m_dGridDelay(0.0),
      m_dGridVar(0.0),
      m_fGridMinEl(0.0f),
      m_abSat(),
      m_aSat(),
      m_abGeo(),
      m_aGeo() {
    CheckPatch(zrpe_asstmgr_hook);
}

int ZrPeWaasMgr::GetIonoCorrection(float azDeg, float elDeg, double* delay, double* var) {
    if (!m_bGridValid || elDeg < m_fGridMinEl) return 0;
    *delay = m_dGridDelay;
    *var = m_dGridVar;
    return 1;
}

void ZrPeWaasMgr::SetIonoGrid(bool valid, double delay, double var, float minElDeg) {
    m_bGridValid = valid;
    m_dGridDelay = delay;
    m_dGridVar = var;
    m_fGridMinEl = minElDeg;
}

void ZrPeWaasMgr::SetSbasSat(int svId, const ZrPeSbasSat& s) {
    ZR_ASSERT(svId >= 33 && svId <= 51);
    m_abSat[svId - 33] = true;
    m_aSat[svId - 33] = s;
}

void ZrPeWaasMgr::SetGeo(int svId, float lon, uint8_t flag) {
    ZR_ASSERT(svId >= 33 && svId <= 51);
    m_abGeo[svId - 33] = true;
    m_aGeo[svId - 33].lon = lon;
    m_aGeo[svId - 33].flag = flag;
}

const ZrPeSbasSat* ZrPeWaasMgr::GetSbasSat(int svId) const {
    if (svId < 33 || svId > 51 || !m_abSat[svId - 33]) return nullptr;
    return &m_aSat[svId - 33];
}

const ZrPeGeoEntry* ZrPeWaasMgr::FindGeo(int svId) const {
    if (svId < 33 || svId > 51 || !m_abGeo[svId - 33]) return nullptr;
    return &m_aGeo[svId - 33];
}

// ---- almanac ---------------------------------------------------------------------------------

ZrPeAlmMgr::ZrPeAlmMgr() : m_uSubframes(0), m_aAlm() {
    CheckPatch(zrpe_asstmgr_hook);
}

ZrPeEeMgr::ZrPeEeMgr() {
    CheckPatch(zrpe_asstmgr_hook);
}

ZrPeXeoMgr::ZrPeXeoMgr() {
    CheckPatch(zrpe_asstmgr_hook);
}

ZrPeClkCalibrateMgr::ZrPeClkCalibrateMgr() : m_auWeek() {
    CheckPatch(zrpe_asstmgr_hook);
}

ZrPeAsstPosMgr::ZrPeAsstPosMgr() : m_iSource(3), m_ecef{0, 0, 0} {
    CheckPatch(zrpe_asstmgr_hook);
}

void ZrPeAlmMgr::SetAlmanac(int constellation, int number, const ZrPeAlmanac& a) {
    ZR_ASSERT(constellation >= 0 && constellation < 4 && number >= 0 && number <= 32);
    m_aAlm[constellation][number] = a;
}

void ZrPeAlmMgr::SetAlmanacFromEph(const ZrPeEph& eph) {
    if ((eph.kind == 0 || eph.kind == 3) && eph.number >= 1 && eph.number <= 32)
        m_fromEph[eph.kind].Insert(eph.number);
}

void ZrPeAlmMgr::SetDataSubFrmMeas(const ZrMeGpsSubframe* m) {
    ZR_ASSERT(m != nullptr);
    ZR_ASSERT(m->m_ucSubframeId == 4 || m->m_ucSubframeId == 5);
    m_uSubframes++;
}

bool ZrPeAlmMgr::GetSatPos(int constellation, int number, uint32_t lms, ZrPeSatState* out) {
    if (constellation < 0 || constellation >= 4 || number < 0 || number > 32) return false;
    const ZrPeAlmanac& a = m_aAlm[constellation][number];
    if (!a.valid) return false;
    *out = a.state;
    out->kind = 4;
    return true;
}

int ZrPeAlmMgr::FindGlnsSlotsByChannel(int channel, int* slots) {
    int n = 0;
    for (int s = 1; s <= 24 && n < 2; s++)
        if (m_aAlm[2][s].valid && m_aAlm[2][s].channel == channel) slots[n++] = s;
    return n;
}

const ZrPeAlmanac* ZrPeAlmMgr::GetAlmanac(int constellation, int slot) const {
    if (constellation < 0 || constellation >= 4 || slot < 0 || slot > 32) return nullptr;
    return m_aAlm[constellation][slot].valid ? &m_aAlm[constellation][slot] : nullptr;
}

ZrPeSatState ZrPeAlmMgr::ComputeSatPos(int constellation, int32_t seconds, const ZrPeEcef& user,
                                       const ZrPeAlmanac& a, int32_t* elevation) const {
    *elevation = a.elevation;
    ZrPeSatState s = a.state;
    s.kind = 4;
    return s;
}

// ---- small managers --------------------------------------------------------------------------

void ZrPeXeoMgr::MarkSatBad(int constellation, int number) {
    if (constellation >= 0 && constellation < 4 && number >= 0 && number < 96)
        m_aBad[constellation].Insert(number);
}

bool ZrPeXeoMgr::IsSatBad(int constellation, int number) const {
    return constellation >= 0 && constellation < 4 && number >= 0 && number < 96 &&
           m_aBad[constellation].IsMember(number);
}

void ZrPeXeoMgr::ClearSatBad(int constellation, int number) {
    if (constellation >= 0 && constellation < 4 && number >= 0 && number < 96)
        m_aBad[constellation].Remove(number);
}

uint32_t ZrPeClkCalibrateMgr::GetCalibWeek(int constellation, int number) const {
    if (constellation != 0 || number < 1 || number > 31) return 0;
    const uint32_t w = m_auWeek[number];
    return (w != 0 && w < 1024) ? w + 1024 : w;
}

bool ZrPeAsstPosMgr::GetEcef(ZrPeEcef* out) const {
    if (m_iSource == 3) return false;
    *out = m_ecef;
    return true;
}

// ---- container -------------------------------------------------------------------------------

ZrPeAsstMgr::ZrPeAsstMgr()
    : m_gpsEph(0, &m_time, nullptr, &m_asstPos, &m_rangeAid, &m_alm, &m_xeo, &m_clkCal),
      m_qzssEph(3, &m_time, nullptr, &m_asstPos, &m_rangeAid, &m_alm, &m_xeo, &m_clkCal),
      m_navMsg(&m_gpsEph, &m_qzssEph, &m_alm, &m_ionoMgr, nullptr),
      m_bWaasIonoAvailable(0),
      m_bIonoEval(1),
      m_iono(),
      m_bNewIonoModel(0) {
    CheckPatch(zrpe_asstmgr_hook);
    m_glnEph.m_pTime = &m_time;
}

bool ZrPeAsstMgr::ClassifySvId(int svId, int* constellation, int* number) {
    if (svId >= 1 && svId <= 32) {
        *constellation = 0;
        *number = svId;
        return true;
    }
    if (svId >= 33 && svId <= 51) {
        *constellation = 1;
        *number = svId - 32;
        return true;
    }
    if (svId >= 52 && svId <= 65) {
        *constellation = 2;
        *number = m_glnEph.GetSlotForSvId(svId);
        return *number != 0;
    }
    if (svId >= 66 && svId <= 70) {
        *constellation = 3;
        *number = svId - 65;
        return true;
    }
    *constellation = 5;
    *number = 0;
    return false;
}

// GPS and QZSS from their ephemerides; a satellite without one counts as visible so
// that it is not dropped on a guess.
int ZrPeAsstMgr::IsSatVisible(int svId, uint32_t lms, const ZrPeEcef& user) {
    int c = 5, n = 0;
    ClassifySvId(svId, &c, &n);
    if (c != 0 && c != 3) return 1;
    ZrPeEphMgr& mgr = c == 0 ? m_gpsEph : m_qzssEph;
    ZrPeEph e;
    if (!mgr.DecodeEph(n, &e, 0, nullptr) || !m_time.HasTime()) return 1;
    uint32_t toeLms = 0, tocLms = 0;
    m_time.GetLmsFromGpsTime(&toeLms, {uint32_t(e.toe) * 1000u, 0, 1});
    m_time.GetLmsFromGpsTime(&tocLms, {uint32_t(e.toc) * 1000u, 0, 1});
    ZrPeSatState s;
    if (!mgr.ComputeSatPos(e, int32_t(lms - tocLms), int32_t(lms - toeLms), nullptr, &s)) return 1;
    const double up = (s.x - user.x) * user.x + (s.y - user.y) * user.y + (s.z - user.z) * user.z;
    return up > 0.0 ? 1 : 0;
}

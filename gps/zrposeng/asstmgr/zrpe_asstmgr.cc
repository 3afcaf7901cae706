#include "zrpe_asstmgr.h"

#include <math.h>
#include <string.h>

static void zrpe_asstmgr_hook(void) {}

static const double kMu = 3.986005e14;
static const double kOmegaE = 7.2921151467e-5;
static const double kRelF = -4.442807633e-10;

float zrpe_ura_meters(int ura) {
  static const float kUra[15] = {2.4f, 3.4f, 4.85f, 6.85f, 9.65f, 13.65f, 24.0f, 48.0f,
                                 96.0f, 192.0f, 384.0f, 768.0f, 1536.0f, 3072.0f, 6144.0f};
  if (ura < 0) ura = 0;
  return ura >= 15 ? 6144.0f : kUra[ura];
}

// ---- ZrPeEphMgr ------------------------------------------------------------------------------

ZrPeEphMgr::ZrPeEphMgr(ZrPeAsstMgr* asst, int kind)
    : m_pAsst(asst), m_iKind(kind), m_aEph(), m_auUnhealthyLms() {
  CheckPatch(zrpe_asstmgr_hook);
}

void ZrPeEphMgr::SetEph(int number, const ZrPeEph& eph) {
  ZR_ASSERT(number >= 1 && number <= kMaxSat);
  m_aEph[number] = eph;
  m_aEph[number].kind = m_iKind;
  m_present.Insert(number);
}

void ZrPeEphMgr::MarkUnhealthy(int number, uint32_t lms) {
  ZR_ASSERT(number >= 1 && number <= kMaxSat);
  m_unhealthy.Insert(number);
  m_auUnhealthyLms[number] = lms;
}

uint32_t ZrPeEphMgr::GetFitIntervalMs(uint32_t source, uint32_t fitFlag, uint32_t iodc) const {
  if (m_iKind == 3) return 7200000u;
  if (source == 3) return 21600000u;
  if (fitFlag == 0) return 14400000u;
  if (iodc >= 240 && iodc <= 247) return 28800000u;
  if ((iodc >= 248 && iodc <= 255) || iodc == 496) return 50400000u;
  if (iodc >= 497 && iodc <= 503) return 93600000u;
  if (iodc >= 504 && iodc <= 510) return 180000000u;
  if (iodc == 511 || (iodc >= 752 && iodc <= 756)) return 266400000u;
  if (iodc >= 757 && iodc <= 763) return 352800000u;
  if ((iodc >= 764 && iodc <= 767) || (iodc >= 1008 && iodc <= 1010)) return 439200000u;
  if (iodc >= 1011 && iodc <= 1020) return 525600000u;
  return 21600000u;
}

bool ZrPeEphMgr::IsWithinFit(const ZrPeEph& eph, int32_t dtMs, uint32_t marginMs) const {
  const uint32_t adt = dtMs < 0 ? uint32_t(-int64_t(dtMs)) : uint32_t(dtMs);
  return adt < marginMs + GetFitIntervalMs(eph.source, eph.fitFlag, eph.iodc) / 2;
}

int ZrPeEphMgr::GetEphState(int number, uint32_t lms, uint32_t* refTime, uint32_t* source) {
  if (number < 1 || number > kMaxSat || m_present.IsNotMember(number)) return 2;
  const ZrPeEph& e = m_aEph[number];
  if (e.number != number) return 5;
  if (e.health != 0) return 6;
  const ZrPeTimeManager& t = m_pAsst->m_time;
  if (!t.HasTime()) return 3;
  uint32_t toeLms = 0;
  const ZrPeGpsTimeMod g = {uint32_t(e.toe) * 1000u, e.weekKnown ? e.week : 0, e.weekKnown ? 1024u : 1u};
  t.GetLmsFromGpsTime(&toeLms, g);
  if (refTime) *refTime = uint32_t(e.toe);
  if (source) *source = e.source;
  const int32_t dt = int32_t(toeLms - lms);
  const uint32_t adt = dt < 0 ? uint32_t(-int64_t(dt)) : uint32_t(dt);
  return adt >= GetFitIntervalMs(e.source, e.fitFlag, e.iodc) / 2 ? 1 : 0;
}

int ZrPeEphMgr::DecodeEph(int number, ZrPeEph* out, int flags) {
  ZR_ASSERT(out != nullptr);
  if (number < 1 || number > kMaxSat || m_present.IsNotMember(number)) return 0;
  const ZrPeEph& e = m_aEph[number];
  if (e.source == 3 && flags == 0 && m_pAsst->m_xeo.IsSatBad(m_iKind, number)) return 0;
  if (e.number != number) return 0;
  const int mask = m_iKind == 3 ? 16 : 63;
  if ((e.health & mask) != 0 || e.ura == 15) return 0;
  *out = e;
  return 1;
}

bool ZrPeEphMgr::IsVisibleFromAsstPos(int number, uint32_t lms, bool dflt) { return dflt; }

int ZrPeEphMgr::GetSatState(int number, int32_t sinceToeMs, int32_t sinceTocMs, double travel,
                            ZrPeSatState* out) {
  ZrPeEph e;
  if (!DecodeEph(number, &e, 0)) return 0;
  if (!ComputeSatPos(e, sinceTocMs, sinceToeMs, &travel, out)) {
    m_present.Remove(number);
    return 0;
  }
  return 1;
}

void ZrPeEphMgr::InvalidateEph(int number) {
  if (number >= 1 && number <= kMaxSat) m_present.Remove(number);
}

ZrUtlSet96 ZrPeEphMgr::GetUnhealthySatSet(uint32_t lms) {
  for (int n = 1; n <= kMaxSat; n++)
    if (m_unhealthy.IsMember(n) && lms - m_auUnhealthyLms[n] > 3600000u) m_unhealthy.Remove(n);
  return m_unhealthy;
}

int ZrPeEphMgr::Kepler(double m, double e, double* ecc) {
  double E = m;
  for (int i = 0; i < 20; i++) {
    const double d = E - m - e * sin(E);
    E = E - d;
    if (fabs(d) < 1e-8) {
      *ecc = E;
      return 1;
    }
  }
  ZR_LOG(6, "ZrPeEphMgr::Kepler did not converge in %d iterations\n", 20);
  *ecc = E;
  return 0;
}

int ZrPeEphMgr::ComputeSatPos(const ZrPeEph& eph, int32_t clockMs, int32_t orbitMs, const double* travel,
                              ZrPeSatState* out) {
  const double tk = orbitMs / 1000.0;
  const double dt = clockMs / 1000.0;
  const double a = eph.sqrtA * eph.sqrtA;
  const double n = sqrt(kMu / (a * a * a)) + eph.deltaN;
  const double m = eph.m0 + n * tk;
  double E;
  if (!Kepler(m, eph.e, &E)) return 0;
  const double sE = sin(E), cE = cos(E);
  out->clkBias = eph.af0 + eph.af1 * dt + eph.af2 * dt * dt + kRelF * eph.e * eph.sqrtA * sE - eph.tgd;

  const double nu = atan2(sqrt(1.0 - eph.e * eph.e) * sE, cE - eph.e);
  const double phi = nu + eph.omega;
  const double s2 = sin(2.0 * phi), c2 = cos(2.0 * phi);
  const double u = phi + eph.cus * s2 + eph.cuc * c2;
  const double r = a * (1.0 - eph.e * eph.e) / (1.0 + eph.e * cos(nu)) + eph.crs * s2 + eph.crc * c2;
  const double i = eph.i0 + eph.idot * tk + eph.cic * c2 + eph.cis * s2;
  const double tt = travel ? *travel : 0.0;
  const double om = eph.omega0 + (eph.omegaDot - kOmegaE) * (tk + tt) - kOmegaE * eph.toe;

  const double xp = r * cos(u), yp = r * sin(u);
  const double so = sin(om), co = cos(om), si = sin(i), ci = cos(i);
  out->x = xp * co - yp * ci * so;
  out->y = xp * so + yp * ci * co;
  out->z = yp * si;

  const double h = sqrt(kMu * a * (1.0 - eph.e * eph.e));
  const double vxp = -(kMu / h) * (sin(u) + eph.e * sin(eph.omega));
  const double vyp = (kMu / h) * (cos(u) + eph.e * cos(eph.omega));
  const double k = eph.omegaDot - kOmegaE;
  out->vx = vxp * co - vyp * ci * so - k * out->y + eph.idot * out->z * so;
  out->vy = vxp * so + vyp * ci * co + k * out->x - eph.idot * out->z * co;
  out->vz = vyp * si + eph.idot * yp * ci;
  out->kind = int32_t(eph.source);
  return 1;
}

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
    : m_bGridValid(false), m_dGridDelay(0.0), m_dGridVar(0.0), m_fGridMinEl(0.0f), m_abSat(), m_aSat(), m_abGeo(),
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

ZrPeAlmMgr::ZrPeAlmMgr() : m_aAlm() {
  CheckPatch(zrpe_asstmgr_hook);
}

ZrPeEeMgr::ZrPeEeMgr() { CheckPatch(zrpe_asstmgr_hook); }

ZrPeXeoMgr::ZrPeXeoMgr() { CheckPatch(zrpe_asstmgr_hook); }

ZrPeClkCalibrateMgr::ZrPeClkCalibrateMgr() : m_auWeek() { CheckPatch(zrpe_asstmgr_hook); }

ZrPeAsstPosMgr::ZrPeAsstPosMgr() : m_iSource(3), m_ecef{0, 0, 0} { CheckPatch(zrpe_asstmgr_hook); }

void ZrPeAlmMgr::SetAlmanac(int constellation, int number, const ZrPeAlmanac& a) {
  ZR_ASSERT(constellation >= 0 && constellation < 4 && number >= 0 && number <= 32);
  m_aAlm[constellation][number] = a;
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
  if (constellation >= 0 && constellation < 4 && number >= 0 && number < 96) m_aBad[constellation].Insert(number);
}

bool ZrPeXeoMgr::IsSatBad(int constellation, int number) const {
  return constellation >= 0 && constellation < 4 && number >= 0 && number < 96 &&
         m_aBad[constellation].IsMember(number);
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
    : m_gpsEph(this, 0), m_qzssEph(this, 3), m_bWaasIonoAvailable(0), m_bIonoEval(1), m_iono(),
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
  if (!mgr.DecodeEph(n, &e, 0) || !m_time.HasTime()) return 1;
  uint32_t toeLms = 0, tocLms = 0;
  m_time.GetLmsFromGpsTime(&toeLms, {uint32_t(e.toe) * 1000u, 0, 1});
  m_time.GetLmsFromGpsTime(&tocLms, {uint32_t(e.toc) * 1000u, 0, 1});
  ZrPeSatState s;
  if (!ZrPeEphMgr::ComputeSatPos(e, int32_t(lms - tocLms), int32_t(lms - toeLms), nullptr, &s)) return 1;
  const double up = (s.x - user.x) * user.x + (s.y - user.y) * user.y + (s.z - user.z) * user.z;
  return up > 0.0 ? 1 : 0;
}

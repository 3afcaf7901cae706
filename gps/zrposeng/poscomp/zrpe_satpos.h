/*
 * Satellite positions for the whole position engine.
 *
 * Ground rules
 * - Runs on the engine thread only; one instance lives in the position-engine
 *   object, built with the assistance-data container it draws on.
 * - Answers where a satellite is, how fast it moves and how far its clock is off at
 *   a chip millisecond tag (LMS), from the sources the caller allows:
 *   member 1 ephemeris (broadcast, assisted or XEV-derived), member 2 almanac (and
 *   the SBAS GEO longitude), member 3 CBEE in place of ephemeris.
 * - GPS and QZSS go through a cache of 36 quadratic fits over three states 30 s
 *   apart, so that the Kepler solution runs once per satellite every 30 s; GLONASS
 *   broadcast orbits are integrated (Runge-Kutta, 60 s steps).
 * - Every failure is false; the output is then as the callee left it. Broken
 *   invariants (slot numbers, constellations in the fit code) assert.
 */
#ifndef ZRPE_SATPOS_H
#define ZRPE_SATPOS_H

#include <stdint.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "zrutl_log.h"
#include "zrutl_set.h"
#include "zrpe_inc/zrpe_geodesy.h"
#include "zrpe_inc/zrpe_matrix.h"
#include "zrpe_inc/zrpe_satstate.h"
#include "zrutl_patch_base.h"

// One cached satellite: three states at T0 - 30000, T0 and T0 + 30000 ms as backward
// differences from the newest: a0 = S(+30), a1 = S(0) - S(+30), a2 = S(-30) - 2 S(0) + S(+30).
struct ZrPeSatFit {
    int32_t constellation;  // 0 GPS, 3 QZSS
    uint8_t number;
    uint8_t svId;
    uint32_t t0;              // LMS ms
    double x[3], y[3], z[3];  // m
    double clk[3];            // s
    int32_t kind;
};

class ZrPeSatPos : public ZrUtlPatchBase {
  public:
    static const int kSlots = 36;

    explicit ZrPeSatPos(ZrPeAsstMgr* asst);

    bool GetSatPos(int svId, uint32_t lms, double& travel, ZrPeSatState* out, const ZrUtlSet96& sources,
                   bool withVel);
    bool GetGlnsSatPos(int svId, uint32_t lms, double& travel, const ZrUtlSet96& sources, ZrPeSatState* out);
    bool GetSbasSatPos(int svId, uint32_t lms, double& travel, ZrPeSatState* out);

    // Geometric range (m); los (optional) receives the unit vector user -> satellite, 1 x 3.
    double ComputeRange(const ZrPeSatState& sat, const ZrPeEcef& user, ZrPeMatrix* los);
    // Range, and on request the ECEF and local (north, east, down) lines of sight, the
    // azimuth and elevation (degrees) and the ECEF-to-local rotation.
    double ComputeAzElRange(const ZrPeSatState& sat, const ZrPeEcef& user, double lat, double lon, double alt,
                            ZrPeMatrix* losEcef, ZrPeMatrix* losLocal, double* az, double* el,
                            ZrPeMatrix* rot);
    // true when the satellite is reported unhealthy.
    bool CheckSatDataState(int svId);
    bool FindCachedSat(int svId, uint32_t lms) const;
    void DropCachedSat(int svId);

    // Internal steps, open for the engine's tests.
    bool GetCachedSatPos(int svId, uint32_t lms, double& travel, ZrPeSatState* out, bool withVel, bool cbee);
    int GetFitSlot(int svId, uint32_t lms, bool cbee);
    int BuildFit(int svId, uint32_t centre, bool cbee, int slot);
    bool AdvanceFit(ZrPeSatFit& fit, uint32_t lms, bool cbee);
    void EvaluateFit(const ZrPeSatFit& fit, uint32_t lms, double travel, bool withVel,
                     ZrPeSatState* out) const;
    static void IntegrateGlnsOrbit(double* state, double dt);
    static void GlnsDerivatives(const double* y, const double* acc, double* dy);

    const ZrPeSatFit& Fit(int slot) const { return m_aFits[slot]; }
    const ZrUtlSet96& OccupiedSlots() const { return m_occupied; }

  private:
    ZrPeEphMgr* EphMgrFor(int constellation);
    // The ephemeris state at lms for a fit (decode, calibration week, fit interval with
    // the 300000 ms margin); false when the ephemeris cannot give it.
    bool EphStateAt(int constellation, int number, uint32_t lms, ZrPeSatState* out);
    bool CbeeStateAt(int svId, uint32_t lms, ZrPeSatState* out);
    void FreeSlot(int slot);

    ZrUtlSet96 m_occupied;
    ZrPeSatFit* m_pFits;
    ZrPeAsstMgr* m_pFitAsst;
    ZrPeAsstMgr* m_pAsst;
    ZrPeSatFit m_aFits[kSlots];
    ZrPeMatrix m_rot;
    double m_dRotLat, m_dRotLon, m_dRotAlt;
};

#endif

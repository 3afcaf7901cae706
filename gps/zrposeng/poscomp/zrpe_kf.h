/*
 * Navigation filter object: the satellite states and atmospheric delays that the
 * measurement model reads, each behind a small cache held in the filter.
 *
 * Ground rules
 * - Engine thread only; no locks. Both caches live in the filter object (fixed
 *   storage) and never report errors: a full delay cache evicts round robin, a full
 *   state cache its oldest slot.
 * - Satellite states come from ZrPeSatPos at the signal's transmit time, found from
 *   the measured pseudorange or by iterating the travel time.
 */
#ifndef ZRPE_KF_H
#define ZRPE_KF_H

#include <stdint.h>

#include "asstmgr/zrpe_asstmgr.h"
#include "instance/zrpe_msmtmgr.h"
#include "zrutl_log.h"
#include "zrutl_set.h"
#include "zrpe_inc/zrpe_geodesy.h"
#include "zrpe_inc/zrpe_satstate.h"
#include "zrpe_dr.h"
#include "zrpe_roadseg.h"
#include "zrpe_kfaid.h"
#include "zrpe_kfmeas.h"
#include "timemgr/zrpe_gpstime.h"
#include "zrpe_satpos.h"
#include "zrpe_terrain.h"
#include "zrutl_patch_base.h"

// An altitude-assistance record.
struct ZrPeAltAsst {
    double lat, lon, alt;  // degrees, m
    float sigma;           // m
    uint32_t source;       // 3 = terrain
    uint32_t age;
    void Copy(const ZrPeAltAsst& o) { *this = o; }
};

// What the request state machine hands the filter after every pass over its request bag.
struct ZrPeRequestParams {
    uint16_t accuracyMask;  // m
    uint16_t periodS;       // remaining time of the active request, whole s
    uint8_t rareFixMode;
};

// The point at which the measurement model is evaluated: the user position, clock bias
// (m), receiver time offset (s), north-east-down velocity (m/s) and clock drift (m/s) of
// the candidate state.
struct ZrPeZrhPoint {
    ZrPeLla lla;
    ZrPeEcef ecef;
    double clock;
    double timeOffset;
    double vn, ve, vd;
    double drift;
};

// Doppler navigation's solution, kept between epochs.
struct ZrPeDNavState {
    ZrPeEcef refEcef;
    ZrPeLla refLla;
    ZrPeVector12 x;  // 3 clock bias m, 4 north and 5 east velocity m/s, 6 drift m/s
    double driftVar;
    uint32_t uncertainty;  // m
    uint32_t solTime;
    uint32_t startTime;
    uint8_t lastFpr;
    uint8_t lastRr;
};

class ZrPeSatStateCache {
  public:
    static const int kSlots = 28;

    struct Slot {
        int16_t svId;
        uint32_t time;  // ms: the time tag the state was computed for
        ZrPeSatState state;
    };

    ZrPeSatStateCache();
    void Clear();
    // The cached state of sv at exactly time, while time lies 0-2000 ms after the
    // reference and the cache mode is not 1; null otherwise.
    const ZrPeSatState* Lookup(int svId, uint32_t time, uint32_t refTime, int32_t cacheMode, bool cbee);
    void Store(int svId, uint32_t time, const ZrPeSatState& state);

    uint32_t m_uHits;
    uint32_t m_uFromPr;
    uint32_t m_uIterative;
    ZrUtlSet96 m_usedSlots;
    ZrUtlSet96 m_cachedSvs;
    uint8_t m_aucSlotOfSv[71];
    Slot m_aSlots[kSlots];
    Slot* m_pSlots;
};

// Atmospheric corrections along one line of sight.
struct ZrPeAtmosCorr {
    enum { kIonoModel = 1, kIonoWaas = 2, kTropo = 3 };
    ZrUtlSet96 kinds;
    double ionoModel;  // m
    double ionoWaas;   // m
    double tropo;      // m

    void Init() { kinds.Clear(); }
};

class CachedAtmosDelays {
  public:
    static const int kSlots = 16;

    struct Slot {
        uint32_t time;
        ZrPeLla pos;
        int16_t az;  // degrees
        int16_t el;  // degrees
        ZrPeAtmosCorr corr;
    };

    CachedAtmosDelays();
    // Drops slots more than 10 minutes, 0.1 degree or 1000 m away; returns the mask.
    uint32_t Revalidate(uint32_t time, const ZrPeLla& pos);
    ZrPeAtmosCorr Lookup(uint32_t time, const ZrPeLla& pos, double az, double el);
    void Store(uint32_t time, const ZrPeLla& pos, double az, double el, const ZrPeAtmosCorr& corr);
    void DropKind(int kind);

    uint32_t m_validity;
    uint32_t m_uNextEvict;
    Slot m_aSlots[kSlots];
    Slot* m_pSlots;
};

// One satellite on multipath probation and when it was flagged.
struct ZrPeMpProbationSv {
    int32_t lms;
    int8_t svId;
};

class ZrPeReqBag;
struct ZrPe_FixStatus;
struct ZrPeSolution;
class ZrPeTimeManager;

// The ionosphere's delay on a GLONASS slot's L1 against GPS L1's (it goes with 1/f^2); 1 for
// the other systems.
inline double ZrPeGlnIonoScale(int sv) {
    if (sv < 52 || sv > 65) return 1.0;
    const double f = 1575.42 / (1602.0 + 0.5625 * (sv - 59));
    return f * f;
}

class ZrPeKF : public ZrUtlPatchBase {
  public:
    ZrPeKF(ZrPeAsstMgr* asst, ZrPeSatPos* satPos, ZrPeMsmtMgr* msmt);
    virtual ~ZrPeKF() {}

    // 0 state delivered, 1 satellite below the horizon, 2 no state.
    int GetSatState(int svId, uint32_t time, const ZrPeZrhPoint& pt, ZrPeSatState* out, bool visTest);
    int ComputeSatStateFromPr(int svId, uint32_t time, const ZrPeZrhPoint& pt, ZrPeSatState* out,
                              bool visTest, bool cbee);
    int ComputeSatStateIterative(int svId, uint32_t time, const ZrPeZrhPoint& pt, ZrPeSatState* out,
                                 bool visTest, bool cbee);
    void GetAtmosCorrections(uint32_t time, const ZrPeLla& user, double az, double el, ZrPeAtmosCorr* out,
                             const ZrPeIonoModel* model);

    // One measurement epoch (zrpe_kf_least.cc): the epoch's solution goes to the fix status.
    void SetMsmt(ZrPeReqBag* bag, ZrPeMsmtMgr* msmt);
    // The filter forgets its state and starts again from its seed.
    void Initialize();
    void SetFlightMode(uint8_t on, uint8_t atLoad) {
        m_bFlightMode = on;
        m_bFlightModeAtLoad = atLoad;
    }
    // The satellites the chip is to reset or reacquire; the filter's sets are cleared.
    ZrUtlSet96 TakeSvsToReset();
    ZrUtlSet96 TakeSvsToReacquire();
    void SetLinks(ZrPe_FixStatus* fix, ZrPeTimeManager* time) {
        m_pFix = fix;
        m_pTime = time;
    }
    ZrUtlSet96 m_wanted;  // the satellites the filter wants measured
    ZrUtlSet96 m_toReset, m_toReacquire;
    uint32_t m_uPowerState = 0;
    uint32_t m_uAcceptedSensors = 0;  // sensor types dead reckoning takes, bit per type
    uint8_t m_bFlightModeAtLoad = 0;
    // An altitude aid from the host (altitude and vertical accuracy), used when set.
    ZrPeAltAsst m_hostAltAid = {0, 0, 0, 0, 0, 0};
    uint8_t m_bHostAltAid = 0;
    uint32_t m_uEpochs = 0;     // epochs run
    uint32_t m_uPositions = 0;  // valid solutions handed on

    // The seed (zrpe_kfseed.cc): an assistance position of the given age (s) and source
    // kind becomes the seed; an unusable one is refused. Clearing with restart asks the
    // next epoch to re-initialise the filter.
    void SetAsstPos(const ZrAsstPos* pos, uint32_t ageS, int32_t kind);
    void ClearSeedPosition(bool restart);
    void ClearAwaitingFirstFixUnless(int32_t kind);
    void ApplyRomAlmSetting();
    // Counts the satellites of svs that the seed puts 3 degrees or more below the horizon
    // at time; any such satellite discards the seed.
    int CheckSeedElevation(const ZrUtlSet96& svs, uint32_t time);
    void SyncSeedFromRecord();
    struct ZrPeInitPos {
        double lat = 0, lon = 0, alt = 0;
        float unc = 3000.0f;  // m
        float vn = 0, ve = 0, drift = 0;
        uint32_t time = 0;
        uint32_t source = 0;  // 0, 4 auto; 1 recent; 3 stored
    };
    struct ZrPeSeedHist {
        ZrAsstPos pos;
        uint32_t ageS;
        int32_t kind;
    };
    ZrPeInitPos m_initPos, m_initPosForInit, m_initPosAtAsst, m_initPosAtClear;
    uint32_t m_uInitPosAgeAtAsst = 0;
    ZrPeAltAsst m_altAsstSeed = {0, 0, 0, 2000.0f, 0, 0};
    ZrPeAltAsst m_altAsstAtAsst = {0, 0, 0, 2000.0f, 0, 0};
    uint8_t m_bSeedDoubtful = 0, m_bHighSpeedConfirmed = 0, m_bFlyingConfirmed = 0;
    uint8_t m_bSeedDoubtfulAtAsst = 0, m_bHighSpeedAtAsst = 0, m_bFlyingAtAsst = 0;
    uint8_t m_bSeedHistStarted = 0, m_bClearSeedRequest = 0;
    ZrPeSeedHist m_aSeedHist[10] = {};
    int m_iSeedHistCount = 0;

    // ---- measurement update pieces (zrpe_kfupdate.cc) ----
    // Whole milliseconds of the clock bias move to the time offset and the satellites.
    void WrapClockBias();
    // A pseudorange residual of about one millisecond: the pseudorange is dropped and its
    // whole milliseconds forgotten.
    bool CheckIntegerMsError(ZrPeSkfMeas* rec, double residual);
    // The filter position against the one the accuracy estimate kept; jump in metres.
    bool isPosJumpDetected(double* jump);
    int GetMinMeasForFix() const;
    int8_t GetSpareMeasCount() const;
    ZrPeLla m_prevLla = {0, 0, 0};  // the last clean epoch's filter position, for the jump tests
    double PosJumpLimit() const;

    // ---- estimated accuracy (zrpe_kfea.cc) ----
    void ComputeEA();
    double ComputeEAfromLS(uint8_t* clamped);
    double GetEalsFromBox(uint8_t* clamped, const ZrPeLla* fixes, const float* errs, int n, float limit);
    // Half the diagonal of the box a-b, or the distance of its centre from the reported
    // position when that lies far outside.
    double CheckLsqKfDiff(uint8_t* clamped, const ZrPeLla& a, const ZrPeLla& b);
    double m_rtLat = 0, m_rtLon = 0;  // the reported position, degrees
    double m_dEstPosErr = 0;          // the reported horizontal accuracy, m
    uint8_t m_bAccDegraded = 0, m_bExtOnly = 0, m_bReportDone = 0;

    // ---- RAIM (zrpe_kfraim.cc) ----
    // The verdict over the last update's posterior residuals; count advances the run of
    // consecutive alarms.
    void SkfRAIM(uint8_t count);
    bool IsJumpFromPrev(double* jump, double* limit) const;
    int8_t m_cNbSKFSats = 0;         // posterior residuals of the last update
    double m_adSatPostRes[24] = {};  // m
    int8_t m_aPostSv[24] = {};       // their satellites
    double m_adExtLocRes[2] = {};    // the external location's, latitude and longitude, m
    uint8_t m_bExtLocFlag = 0;       // the external location took part in the last update
    uint8_t m_ucPosMeasUsed = 0;     // latitude measurements the last update applied
    uint8_t m_bExtMeasUsed = 0, m_ucExtLocDisp = 0;
    uint32_t m_uPosSource = 0;
    int32_t m_iRaimAltFlag = 1;
    int16_t m_sRaimConsecAlarms = 0;
    int8_t m_cRaimSats = 0;
    ZrPeSatPos* SatPos() const { return m_pSatPos; }
    int GetPosHistoryCount() const { return m_iPosHistCount; }
    ZrPePosHistEntry* GetPosHistoryEntry(int i) {
        return i >= 0 && i < m_iPosHistCount ? &m_aPosHist[i] : nullptr;
    }
    void AddPosHistoryEntry(const ZrPePosHistEntry& e) {
        if (m_iPosHistCount < 10) m_aPosHist[m_iPosHistCount++] = e;
    }

    uint8_t m_bFlightMode = 0;
    uint8_t m_bSeedValid = 0;
    ZrPeEcef m_seed = {0, 0, 0};
    int32_t m_iSeedAgeS = 0;
    uint32_t m_uSeedSource = 3;
    uint32_t m_uSeedCount = 0;
    ZrPePosHistEntry m_aPosHist[10];
    int m_iPosHistCount = 0;
    // What the request handlers ask of the filter (zrpe_kf_reqif.cc).
    static bool IsAccyMaskWaived(ZrPeKF* kf, uint32_t elapsedMs, int16_t* marginMs, int32_t goodFixes,
                                 uint8_t flag);
    static void ClearAwaitingFirstFix(ZrPeKF* kf);
    // Binary-log record 24 of the parameters; then SetRequestParams keeps the rare-fix mode.
    void LogRequestParams(const ZrPeRequestParams& p) const;
    void SetRequestParams(const ZrPeRequestParams& p);
    uint8_t m_bRareFixMode = 0;
    uint32_t m_uLastPosLms = 0;  // chip ms of the filter's last position

    // Altitude assistance from the terrain tiles (zrpe_altasst.cc).
    void SaveAltAsstToNv();
    bool GetTerrainAltAsst(ZrPeAltAsst* out);
    void SetAltAsstFromTerrain(double lat, double lon, float variance, bool useSecondAlt);
    enum { kAidAltTerrain = 7, kCfgNoTerrainAid = 1u << 11 };
    double m_adAlt[2] = {0, 0};  // the filter's two altitude values, m
    double m_dCurLat = 0, m_dCurLon = 0;
    uint32_t m_uConfig = 0;
    uint32_t m_uClockMs = 0;
    uint32_t m_uNextTerrainSearchMs = 0;
    int16_t m_sTerrainTile = -1;
    ZrPeAltAsst m_altAsst = {0, 0, 0, 0, 0, 0};
    ZrPeAltAsst m_altAsstNv = {0, 0, 0, 0, 0, 0};
    float m_fAltAsstOwnSigma = 0;
    ZrUtlSet96 m_aidSet;
    const ZrPeTerrainTable* m_pTerrain = &zrpe_kf_terrain_table();
    uint32_t m_uEnvMode = 0;          // 0 to 3; 1 and 3 relax a smartphone request fast
    uint8_t m_bAwaitingFirstFix = 1;  // set at reset, cleared by the first accepted fix
    // The mask (m) a request handler applies under the present conditions; the handler flag
    // is set once the request has had a good fix.
    int16_t GetDynamicAccyMask(int16_t reqMask, uint32_t elapsedMs, bool handlerFlag);
    bool AccyMaskWaived(uint32_t elapsedMs, int16_t* marginMs, bool flagA, bool flagB) const;
    // Used satellites whose broadcast orbit stays valid for the next two hours.
    int CountRecentBeSvs() const;
    int16_t m_sTunnelAccyMask = 200;  // m, the mask in a tunnel without terrain altitude

    ZrPeSatStateCache m_satCache;
    CachedAtmosDelays m_atmosCache;
    int32_t m_iRaimAlarm;      // the RAIM alarm state; 1 bypasses the state cache
    ZrUtlSet96 m_cbeeSvs;      // SVs whose orbits come from CBEE (empty in this build)
    uint32_t m_uEpochMeasLms;  // the epoch's measurement time

    // ---- measurement model (zrpe_kfzrh.cc) ----
    // Z, predicted value, R and one H row per measurement; 0, or 2 for a missing satellite
    // state or an invalid row. With count 1 the row comes from meas[index].
    int computeZRH(const double* state, ZrPeSkfMeas* meas, int count, int index, const ZrPeZrhFlags& flags,
                   ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z, ZrPeVector12& pred, ZrPeZrhAux* aux,
                   double* outEl);
    typedef int (ZrPeKF::*ZrhRowFn)(const ZrPeZrhPoint&, ZrPeSkfMeas*, int, int, int, const ZrPeZrhFlags&,
                                    ZrPeMatrix12&, ZrPeVector12&, ZrPeVector12&, ZrPeVector12&, ZrPeZrhAux*,
                                    double*);
    int ComputeZrhPr(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                     const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                     ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl);
    int ComputeZrhTime(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                       const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                       ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl);
    int ComputeZrhRangeRate(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                            const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                            ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl);
    int ComputeZrhAltitude(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                           const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                           ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl);
    int ComputeZrhLatitude(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                           const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                           ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl);
    int ComputeZrhLongitude(const ZrPeZrhPoint& pt, ZrPeSkfMeas* meas, int count, int index, int row,
                            const ZrPeZrhFlags& flags, ZrPeMatrix12& H, ZrPeVector12& R, ZrPeVector12& Z,
                            ZrPeVector12& pred, ZrPeZrhAux* aux, double* outEl);
    void ResolvePrIntMs(ZrPeSkfMeas* meas, int count, int index, int row, const ZrPeZrhFlags& flags,
                        const ZrPeVector12& pred, bool bitSync);
    uint8_t GetSvUraIndex(int svId, uint32_t time, bool cbee);
    // The extra variance (m^2) of a pseudorange beyond its own sigma.
    double PrExtraVariance(int svId, double el, uint32_t time);

    // What the measurement model reads of the filter.
    ZrPeLla m_refLla = {0, 0, 0};  // the filter's reference position
    double m_dBc = 0;              // accumulated clock bias, m
    double m_dDtsMs = 0;           // time offset, ms
    double m_dDtsSigmaUs = 12000;  // its sigma, us
    uint32_t m_uFilterStartLms = 0;
    uint32_t m_uFixCount = 0;
    uint8_t m_bLowElOff = 0;
    uint32_t m_uReqElapsedMs = 0;  // the active request's run time
    uint8_t m_ucDynClass = 0;
    ZrPeIonoModel m_defIono = {{0, 0, 0, 0}, {0, 0, 0, 0}, 0};
    double m_adDhw[14] = {};  // GLONASS inter-channel biases, m
    double m_adPhw[14] = {};  // and their variances, m^2
    uint32_t m_uMaxCbeeAge = 0;
    ZrPeDNavState m_dn;
    // The position error (m, 3-D, one sigma) of the last converged Doppler-navigation solve,
    // its pseudoranges' delays left uncorrected counted in; 0 after a reset.
    double m_dDnSolveSigma = 0;

    // ---- measurement selection and packing (zrpe_kfsel.cc) ----
    void CountMeasurements(const ZrUtlSet96& svs, bool selectedOnly);
    void ApplyBitSyncRequirement(int* numGoodBits, int* numPr);
    void RemoveGhosts(int8_t* cPr, int8_t* cRr, int minPr);
    int PackSkfMeas_PR_SvId(ZrPeSkfMeas* out, int svId, bool useMs);
    int PackSkfMeas_RR_SvId(ZrPeSkfMeas* out, int svId);
    // Larger is worse; probation is the list GetMpProbationSvs gave, count its length.
    double GetMeasRankKey(const ZrMeSigMeas& m, const ZrPeMpProbationSv* probation, int count);
    void DeselectFlaggedPrs(bool firstPass);
    void DeselectPartialPrs(int8_t* cPr, int8_t* cFullPr);
    void DropNeedsMsPrs(int8_t* cPr, int8_t* cPrNeedsMs, int minPr);
    void ExcludeAllPr();
    void ExcludeAllRr();
    ZrUtlSet96 RestorePrs(ZrUtlSet96* out, const ZrUtlSet96& svs);
    void GetMeasuredSvs(ZrUtlSet96* out) const { out->Assign(m_pMsmt->m_otMeasSvs); }
    uint32_t GetElapsedForMinSvs() const;
    int GetNeededPrCount() const;
    // The multipath probation list, newest first, into out (12 pairs); returns the count.
    int GetMpProbationSvs(ZrPeMpProbationSv* out);
    void NoteTowCapableSv(const ZrMeSigMeas& m, int svId, ZrUtlSet96* set);
    void UpdateBitsNeeded(int svId, int32_t bitTime, bool need);
    struct MpProbation {
        int8_t svId;  // 0: free
        int32_t lms;
        int32_t lat, lon;     // 1e-6 degrees
        int32_t discrepancy;  // m
        int16_t ss;           // dBm
    };
    MpProbation m_aMpProbation[12] = {};
    int8_t m_cPrState2 = 0;
    ZrUtlSet96 m_bitsNeeded;
    uint8_t m_bTowClockCorr = 0;
    // The external location as the counts see it.
    struct ExtLocUse {
        uint8_t usable, used, packed;
        double majorAxis, minorAxis;  // m
    };
    ExtLocUse m_extLoc = {0, 0, 0, 0, 0};
    // Range rates of the measured satellites, best first, up to budget; returns the count.
    int PackSkfMeas_RR(ZrPeSkfMeas* list, int budget, bool notExcluded, bool selected,
                       const ZrUtlSet96& skip);
    bool InFlightMode() const { return m_bFlightMode != 0; }
    void RemoveLowestElPrForFF(int8_t* cPr, int8_t* cFullPr);
    void CheckTunnelEntry();
    uint8_t m_ucMinPrForFix = 5;
    uint8_t m_bTunnel = 0;
    int16_t m_sTunnelHold = 0;
    uint32_t m_uTunnelTimeoutMs = 14000;
    uint32_t m_uLastStrongLms = 0;  // the last epoch with a strong signal
    ZrPeKfMeasCounts m_counts = {};
    uint8_t m_bRequireBitTiming = 0;
    uint8_t m_bFirstPass = 0;
    uint8_t m_bReacqAllLatch = 0;
    uint8_t m_bIgnoreRomAlm = 0;
    float m_fAltMeasSigma = 0;
    uint8_t m_bAltMeasValid = 0;
    double m_dSpeed = 0;
    uint8_t m_bVelValid = 0;
    // The event target the request state machine registered, for signal 0x54.
    typedef void (*ZrPeEventPost)(void* target, uint8_t signal, uint8_t param);
    void SetEventTarget(void* target, ZrPeEventPost post) {
        m_pEventTarget = target;
        m_pfnPost = post;
    }
    void* m_pEventTarget = nullptr;
    ZrPeEventPost m_pfnPost = nullptr;
    ZrUtlSet96 m_flightKeep;
    uint8_t m_bFlightSetHold = 0;

    // ---- least squares (zrpe_kflspos.cc) ----
    int LsPos(const ZrUtlSet96& candidates, int mode);
    int SelectLsSvs(int mode, const ZrUtlSet96& candidates, ZrPeSkfMeas* meas, ZrUtlSet96* chosen);
    int SelectLsRangeRates(ZrPeSkfMeas* meas, const ZrUtlSet96& chosen, int limit);
    void GetLsFix(ZrPeLsFix* out) const;
    void ResetLsSolution();
    void cmptHDop(ZrPeDopRec* out, const ZrUtlSet96& svs, bool reuse, bool altRow, bool fixedAlt);
    void SpdTrkFromVel(ZrPeSpdTrk* out, const ZrPeLsVel& v, bool smallSpeed);
    ZrPeLsFix m_lsFix = {};
    ZrPeLsVel m_stVel = {};  // the filter's own velocity solution
    double m_dLastVv = 0;
    uint32_t m_uLastVvLms = 0;
    ZrPeDopRec m_dop = {};
    // The filter's last update: its packed measurements and their post-fit residuals.
    int m_cNbSKFMeas = 0;
    ZrPeSkfMeas m_aSkfMeas[24];
    double m_adPostRes[24] = {};

    // ---- Doppler navigation (zrpe_kfdnav.cc) ----
    int rr2Vel(ZrPeSkfMeas* meas, int count, bool resetDrift, int8_t keep, bool noDrift, ZrPeLsVel* vel,
               int* ioCount);
    int posManagerDN();
    int DNav(ZrPeSkfMeas* meas, int n, double limit);
    void InitDNav();
    void SaveDNavSeed();
    void SetDNavUncertainty(const ZrPeSkfMeas* meas, int n, double step2);
    double DNavSolveSigma(const ZrPeSkfMeas* meas, const ZrPeMatrix12& H, const ZrPeVector12& R,
                          const int* rowMeas, const ZrPeMatrix12& normal);
    // The tropospheric and broadcast-model ionospheric delay (m) of a pseudorange, read from
    // the models alone (no cache, no WAAS grid).
    double DNavModelDelay(int svId, uint32_t time, const ZrPeLla& user, double az, double el);
    int PackDNavMeas(ZrPeSkfMeas* meas, int capacity, int* nFpr, int* nRr);
    void AddDNavAltMeas(ZrPeSkfMeas* meas, int* count, bool terrain);
    int PackSkfMeas_FPR(ZrPeSkfMeas* list, int capacity);
    // The terrain altitude within radius of a point: no tiles are held, so never found.
    // Terrain altitude at a position: the tile holding it, else the nearest tile of its
    // latitude row within radius (m), its sigma grown with the distance. 1 when found.
    int GetTerrainAltitude(ZrPeAltAsst* out, double lat, double lon, uint32_t radius);
    // The epoch's altitude measurement from the tile under the filter, unless it is of
    // this epoch and already more precise.
    void GetAltMeasFromTerrain(ZrPeSkfMeas* meas);
    double m_x[8] = {};  // the filter state (north, vn, east, ve, bias, drift, down, dt)
    ZrPeMatrix12 m_P;
    double m_dVertSlope = 0;
    // The seed position from Doppler navigation.
    ZrPeLla m_seedLla = {0, 0, 0};
    float m_fSeedUnc = 0;
    uint32_t m_uSeedTime = 0;

    // ---- measurement preparation (zrpe_kfprep.cc) ----
    void PrepareMeasurements();
    void BeginEpoch(uint32_t* lms, ZrUtlSet96* cand, ZrUtlSet96* usable);
    bool IsSvDataUsable(int svId, uint32_t lms);
    bool IsSvMeasSane(const ZrMeSigMeas& m, const ZrPeSvDoppler& d) const;
    bool TakeSvMeas(int svId, const ZrUtlSet96& usable, ZrMeSigMeas* m, ZrPeSvDoppler* d);
    void SelectRr(const ZrMeSigMeas& m, ZrPeSvDoppler* d);
    void MarkSvUsable(const ZrMeSigMeas& m, ZrPeSvDoppler* d);
    void CheckSvTime(const ZrMeSigMeas& m, uint32_t lms, int svId, ZrPeSvDoppler* d);
    void StoreSvMeas(const ZrMeSigMeas& m, ZrPeSvDoppler* d, int svId);
    void CheckSyncHistory(const ZrMeSigMeas& m, uint32_t lms, bool* full, bool* partial);
    // True when the Doppler disagrees with the carrier phase; smooths the pseudorange.
    bool RmvDr(ZrMeSigMeas* m, uint32_t lms, ZrPeSvDoppler* d);
    void RmvDrIfInconsistent(ZrMeSigMeas* m, uint32_t lms, ZrPeSvDoppler* d);
    void CheckSbasStrength(ZrMeSigMeas* m) const;
    bool HasUsableSeed() const;
    void RaiseXevQaAlert(int svId);
    // After many integrity failures: every satellite whose orbit came from long-term data
    // raises the alert.
    void FlushSvDataQa();
    // The issue of data of a satellite's ephemeris; -1 and false when none decodes.
    bool GetEphIssue(int svId, int32_t* iode, int32_t* iodc);
    ZrUtlSet96 m_xevSvs, m_xevSvsSeen;  // orbits from long-term data: this epoch, since the flush
    ZrUtlSet96 m_cbeeSvsEpoch, m_cbeeSvsSeen;
    uint32_t m_uXevFileId = 0;  // the long-term file's identifier as last read
    struct SyncEntry {
        double tow;  // s
        uint32_t lms;
        uint8_t svId;  // 0: free
        uint8_t full, partial;
    };
    SyncEntry m_aSync[18] = {};
    uint8_t m_bCarrierSign = 0;  // the carrier phase counts the other way
    uint8_t m_bAutoSeed = 0;
    void MaybeSetDtsFromTow(uint32_t lms);
    void SetDtsFromTow(uint32_t lms, const ZrPeGpsTime& g);
    bool SolveDtsFromTow(int n, double* values, double* out);
    bool TrimTowOutlier(int* n, double* sorted);
    uint32_t m_uRefusedMeas = 0;                         // satellites refused at intake, since start
    double m_dDtsMsCopy = 0, m_dDtsSigmaUsCopy = 12000;  // the time offset as the last TOW step set it
    float m_fEstPosErr = 3000;                           // the filter's estimated position error, m
    ZrUtlSet96 m_epochDupSvs, m_svsTaken, m_towSvs;
    uint32_t m_uProcessed = 0;
    float m_fStrongestDbm = -1000;
    uint8_t m_bKfValid = 0;  // the filter has passed its integrity check

    // ---- filter core (zrpe_kfcore.cc) ----
    // The state and covariance from the seed; Initialize runs it.
    void InitFilterCore();
    void ReinitPosVelCovariance();
    void BuildProcessNoise(double* q);
    static void PropagateCovariance(ZrPeMatrix12& P, const double* q, double dt);
    void Propagate();
    // 1 when the update converged and was kept; 0 after a full roll-back.
    int SequentialSKF(ZrPeSkfMeas* meas, int count);
    void NoteMeasUsed(const ZrPeSkfMeas& m);
    void NoteMeasRejected(const ZrPeSkfMeas& m);
    // The a-priori screening (zrpe_kfscreen.cc) of a pseudorange about to be applied, with
    // its residual r (m) and the count k of pseudoranges already applied in this update;
    // an excluded one loses its used flag.
    void ScreenPrResidual(ZrPeSkfMeas* m, double r, int8_t k);
    // An excluded satellite's long-term orbit is reported bad beyond 400 m.
    void XevQaOnExclusion(int svId, double residual);
    // The range rates of svId in the list leave the update with its pseudorange.
    static void DropRangeRatesOfSv(ZrPeSkfMeas* meas, int count, int svId);
    int32_t m_iFilterMode = 0;  // 2: the screening is off
    uint8_t m_bScreenActive = 0, m_bScreenedThisEpoch = 0, m_bExcludedThisEpoch = 0;
    float m_fLargestExcludedRes = 0;        // m, signed
    uint32_t m_auLastScreenedLms[70] = {};  // per satellite
    uint32_t m_uScreenResetMark = 0;        // the fix count at the last reset
    ZrUtlSet96 m_xcorrSuspects;
    ZrPeLla m_initLla = {0, 0, 0};
    double m_dDt = 0;  // propagation interval, s
    double m_dAccel = 0.1;
    double m_dDriftRate = 2.5;  // ppb/s
    double m_dVertRate = 0;
    double m_dVelVarOut = 1e6;
    double m_dDriftSnap = 0;
    float m_fDriftChangeLimit = 1e9f;
    uint32_t m_uCurLms = 0;
    uint8_t m_bUpdated = 0;
    uint8_t m_bBitAmbiguity = 0;
    uint8_t m_aucHwCount[14] = {};
    int16_t m_asSs[70] = {};
    ZrUtlSet96 m_prSvsUsed, m_rrSvsUsed;
    int m_iSkfIterations = 0;
    // GLONASS inter-channel biases from the last update's residuals.
    void UpdateGlnsIcBias();
    // The acceleration and clock drift rate from the state, for the next time update.
    void AdaptProcessNoise();
    uint8_t m_bFirstEpochMark = 0;
    double m_dPrevSpeed = 0, m_dPrevDrift = 0, m_dPrevHeight = 0;
    float m_fAccel = 0;
    uint32_t m_uBrakeLms = 0;
    uint8_t m_bBraking = 0;
    uint8_t m_bSlow = 0, m_bHold = 0;
    double m_dSpeedOut = 0;  // the filter's reported horizontal speed, m/s
    double m_dHwQ = 1e-20;
    double m_adSkfR[24] = {};

    // ---- residuals and covariance (zrpe_kfresid.cc) ----
    // |measured - predicted| of one pseudorange at the filter state carried to its time;
    // 1e7 m when it cannot be packed or modelled, so that it sorts last.
    double GetPrResidMetric(const ZrMeSigMeas* m, const ZrPeSvDoppler* d);
    // Measured minus predicted of one pseudorange at state x; the model's status.
    int PrResidualAt(const double* x, ZrPeSkfMeas* pr, bool unresolved, double* res);
    void ComputeAllResids();
    void UpdateP();
    void CheckCovReopen();
    // The whole milliseconds of a new pseudorange carried from the recorded one; -1 when
    // they cannot be carried.
    int32_t CarryPrIntegerMs(const ZrPeSvDoppler& fresh, int svId);
    int GetNdof() const;
    int32_t GetConfidence();
    void CheckFreqCalibration();
    void ForgetOscOffset();
    // The last solution as the residual and covariance routines read it.
    struct Solution {
        ZrPeLla lla;
        double filterAlt;  // m
        double speed;      // m/s
        double heading;    // rad
        double vertRate;   // m/s
        double avgAbsRes;  // m, the post-fit residuals of the last update
        double maxAbsRes;  // m
    };
    Solution m_sol = {{0, 0, 0}, 0, 0, 0, 0, 0, 0};
    uint32_t m_uLastUpdateLms = 0;
    uint8_t m_bMultipath = 0;
    uint8_t m_bTightConvergeFlag = 0;
    int8_t m_cCoasting = 0;
    float m_fDop = 99.0f;
    int32_t m_iReopenMark = 0;
    ZrUtlSet96 m_fdeExcluded;  // satellites excluded by fault detection
    float m_fOscUncPpb = 0;
    uint8_t m_ucOscCalMode = 1;  // 1-3, from the settings
    uint8_t m_ucMinPrForFixLow = 4;
    uint8_t m_bExtLocRemoved = 0;
    uint8_t m_bExtLocTrusted = 0;  // an external location was packed and is trusted
    uint32_t m_uSecondEpochLms = 0;
    uint8_t m_bOutputValid = 0;
    uint8_t m_bKfInitialized = 0;
    uint8_t m_bCalQuality = 0;
    uint32_t m_uFreqCalRuns = 0;  // calibrations the gate let through
    // The filter's start values of the oscillator; ForgetOscOffset sets them, and
    // InitFilterCore then prefers them to the oscillator manager's.
    int32_t m_iCfgDriftPpb = 0;
    int32_t m_iCfgDriftUncPpb = 0;
    uint8_t m_bCfgDriftSet = 0;
    uint32_t m_uLastFixLms = 0;

    // ---- position manager: reset, seeding, update list, support routines (zrpe_kfposmgr.cc) ----
    enum EpochFlag {
        KF_INITIALIZED_FLAG = 3,
        FIX_THIS_EPOCH_FLAG = 4,
        ALT_ASST_FROM_TERRAIN_FLAG = 7,
        LS_VEL_RESET_FLAG = 11,
        SEED_NOT_RECENT_FLAG = 13,
        XEV_ID_CHECK_FLAG = 14,
        FIRSTTIME_TIMEVALID_FLAG = 15,
        ROM_ALM_SETTING_DONE_FLAG = 17,
        SEED_TO_LAST_GOOD_FLAG = 19,
    };
    // The filter's starting state before any initialisation.
    void Reset();
    bool SeedFilter();
    bool CheckLsAgainstKf(double* dist);
    void ApplyAsstPos();
    bool SkfMgr();
    int BuildSkfMeasList(ZrPeSkfMeas* list, int n, int* nRr);
    int PackSkfMeas_PR(ZrPeSkfMeas* list, int budget);
    double GetPrPackKey(const ZrMeSigMeas& m, const ZrPeSvDoppler& d) const;
    void PackAltMeas(ZrPeSkfMeas* list, int* n);
    void SetupAltMeas(int nPr, int nGoodPr);
    // Out of (and through) a tunnel the altitude is held tight to where it was.
    void TunnelExitAltAiding();
    ZrPeSkfMeas MakeAltMeas(double lat, double lon);
    void TryAlMeas(int nPr);
    bool FDI();
    void UpdateDops();
    void CheckDopplerHdop(ZrPeSkfMeas* list, int* n, int nRr);
    void CheckOutputLimits();
    // Support routines.
    void UpdateTightConvergeFlag();
    void UpdateFlyingFlags();
    // Whether the receiver's dynamics let the power-mode manager enter low power (entry 1)
    // or keep it (entry 0): standing, walking, turning and braking are judged from the
    // reported solution. The entry question always logs its decision.
    bool IsLowPowerAllowed(uint8_t entry);
    // The multipath score (0-60) the question reads; below 6 counts as clean.
    int16_t m_sMpathScore = 0;
    // Dead reckoning's gyro heading calibration; clear until a calibrated gyro reports.
    uint8_t m_bGyroHeadingCalibrated = 0;
    double m_dLastHeadingDeg = 0;
    uint32_t m_uLastHeadingLms = 0;
    uint32_t m_uLastDynEventLms = 0;
    void UpdateGroundConfirmation();
    void SetMinPrForFix();
    void SetMinPrForFirstFix(int* nAl);
    void UpdateTimeOffsetSigma();
    int MakeTimeMeas(ZrPeSkfMeas* out);
    bool IsFixStale() const;
    void SetPosSource(uint32_t v);
    void SetSeedFromFix();
    double GetPosHistoryMedian(bool latitude) const;
    double QuantizeAccuracy(double v);
    void CheckOscCalibration();
    void ReportStartupType();
    // 0 cold, 1 warm with assistance, 2 warm, 3 hot: from the known time and position and
    // the classes of the aided satellites' orbits.
    int ComputeStartupType();
    // The analysis of what was known at the start, once per filter lifetime, at the first
    // fix; the time to that fix is taken once.
    void LogInitialDataAnalysis();
    // The range-aid set's satellites above the horizon, ascending, with their elevations.
    int GetVisibleAidSvs(int* ids, int* elev, int max) const;
    uint32_t m_uTtffMs = 0;      // log-clock ms from the engine's start to the first fix
    uint32_t m_uLogStartMs = 0;  // log-clock ms when the engine started
    uint8_t m_bTtffTaken = 0;
    // Integrity: the posterior residuals, the analysis and its decision.
    void PosteriorResids();
    bool intQAAnalysis();
    bool CheckIntQaDistance(const ZrPeInitPos& seed);
    bool DopResidChk();
    void ApplyIntQaResult(bool pass);
    // The epoch cycle (zrpe_kf_epoch.cc).
    void PosManagerKF();
    bool ProcessEpoch();
    void KFComputePosition(ZrPeSolution* s);
    void UpdateReportedSolution();
    void FinishReportedSolution();

    // ---- velocity filter, propagation and smoothing of the reported solution (zrpe_kfvel.cc) ----
    // What dead reckoning hands the velocity filter; all clear until it runs.
    struct DrView {
        uint8_t accStill = 0, gyroCalibrated = 0, calibrated = 0, extDataSeen = 0;
        double headingDeg = 0, headingErrVar = 0;  // degrees, rad^2
        uint8_t headingUsable = 0;
        double headingIn = 0, headingUnc = 0;  // degrees
        uint8_t speedUsable = 0;
        double speedIn = 0, speedUnc = 0;  // m/s
        uint8_t turnRateNew = 0;
        double turnRate = 0, turnRateUnc = 0;  // degrees/s
        int32_t turning = 0, motionState = 0;
        double type20 = 0;
    };
    DrView m_dr;
    struct ZrPeRtSol;

    // ---- external inputs (zrpe_kfextin.cc) ----
    // Each test clears the slot's usable flag and sets it again when the input passes.
    void CheckExtAltitude(uint32_t now);
    void CheckExtAlongTrackSpeed(uint32_t now);
    void CheckExtHeading(uint32_t now);
    void CheckExtCrossTrackSpeed(uint32_t now);
    void CheckExtTurnRate(uint32_t now);
    bool IsExtLocPresent() const;
    bool IsExtLocUsable() const;
    bool IsExtLocTrusted() const;
    bool NeedsExtLocVerification() const;
    bool CanUseExtLoc() const;
    bool HasPositionInput() const;
    bool IsExtLocFarFromFilter(double factor, bool scaled) const;
    bool PackExtLocLat(ZrPeSkfMeas* out) const;
    bool PackExtLocLon(ZrPeSkfMeas* out) const;
    bool PackExtLoc(ZrPeSkfMeas* out, int32_t kind, double value, double sigma) const;
    ZrPeLla ExtLocAtEpoch() const;
    int CheckExtLocDof();
    int FillExtInputRecord(ZrPeKfExtInputRecord* out) const;
    ZrPeDr m_drIn;
    // Dead reckoning's coupling (zrpe_kfextin.cc): its supervision and calibration once per
    // epoch, the view the velocity filter reads, the track it is given.
    void DrSupervise();
    void RefreshDrView();
    void DrAfterTrack(const ZrPeSpdTrk& sp, bool used);
    // The external location's disposal each epoch.
    void PrepareExtLoc();
    void ExtLocMeasQA();
    void InvalidateExtLoc();
    void RestoreExtLoc();
    void AfterFixHandOff();
    void UpdateExtOnlyFlag(int prCount);
    bool IsExtLocTight() const;
    // Dead reckoning's coupling-active byte while dead reckoning is enabled, else 0.
    uint8_t IsDrCouplingActive() const;
    // The external location's altitude as the altitude measurement, when it passes its test
    // and no better altitude measurement is at hand.
    void ChooseExtLocAlt();
    void SetAltMeasFromDr();
    uint8_t m_bExtLocEnabled = 1;    // the host may send external locations
    uint8_t m_bExtLocThisEpoch = 0;  // the location went into this epoch's measurements
    uint8_t m_bExtAltInUse = 0;      // the external altitude is the altitude measurement
    uint8_t m_bExtLocFed = 0;        // road aiding fed the location (it expires sooner)
    uint8_t m_bRoadAidUsed = 0;
    int16_t m_sExtOnlyCount = 0;
    ZrPeKfExtInputRecord m_extInputs = {};  // this epoch's, for the fix status
    ZrPeDrTrack m_drTrack;
    // Road aiding (zrpe_roadseg_kf.cc).
    uint8_t GetRoadSegPosition(const ZrPeLla& pos, ZrPeLla* out, uint8_t headingValid, double heading,
                               float* segHeading, uint8_t selector);
    void ApplyRoadSegPosition(const ZrPeLla& at, double segHeading);
    void ApplyRoadSegFix();
    double RoadHeadingForTravel(double h) const;
    void FeedRoadLocation(const ZrPeLla& at, double major, double minor);
    void FeedRoadHeading(double h, float unc);
    ZrPeRoadSegTable m_roadSegs;
    int32_t m_iRoadSeg = -1;
    int32_t m_aiRoadSegLast[2] = {-1, -1};
    double m_adDrTrackSteps[3] = {};  // rad, the smoothed track's last three steps
    uint8_t m_bDrValid = 0, m_bDrApplied = 0, m_ucDrMode = 0;
    uint8_t m_bExtInputsEnabled = 1;  // set at every filter reset
    uint8_t m_bVerifyExtLoc = 1;      // set at every filter reset
    uint8_t m_bLsLocHeld = 0;         // least squares holds the external location
    uint8_t m_ucUseFlags = 0;
    uint8_t m_ucSettingsDynMode = 0;
    void tSFilter();
    void AverageEarlySpdTrk();
    bool CheckVelSolution(const ZrPeLsVel& v, int n, int32_t* zPostSum);
    bool CheckTSFilterVel(ZrPeLsVel* v, int n, int32_t* zPostSum);
    int Rr2VelDropWorst(ZrPeSkfMeas* rr, int m, int prev, ZrPeLsVel* v, int* count);
    double UpdateTrack(double z, double R);
    void UpdateSpeed(double z, double R, double z0, double w, double dt);
    void UpdateHeadingHistory(const ZrPeSpdTrk& sp, bool used, ZrPeRtSol* r, int strong);
    void UpdateStraightFlags(bool lsOk, double g, int n, int strong);
    void GetTrackSpeedNoise(double dt, double* qh, double* qs) const;
    void PropagateTrackSpeedVar(ZrPeRtSol* r, double dt) const;
    struct Displacement {
        double dN, dE, varN, varE;
        uint32_t lms;
    };
    Displacement PredictDisplacement(const ZrPeRtSol& r, double dt) const;
    void PropPosWithTS(ZrPeRtSol* r, double dt) const;
    // A 2-D track-frame measurement: value, covariance {a, b, cross}.
    struct Meas2 {
        double x[2];
        double P[3];
        uint32_t lms;
    };
    void RotateHorizCov(int sign, double* cov) const;
    void MakeRtPosMeas(Meas2* out) const;
    bool MakeRtMotionMeas(const ZrPeRtSol& r, double dt, Meas2* out) const;
    void UpdateRtPosition(const Meas2& pos, const Meas2& motion);
    void SmoothAltAndSpeed();
    void SetRtHeading(double h);
    ZrPeLsVel m_stLSVel = {};
    uint32_t m_uLsVelLms = 0;          // the last accepted velocity
    int8_t m_cLsVelRr = 0;             // its range rates
    uint8_t m_ucLsVelStrong = 0;       // and strong ones
    uint32_t m_uTsVelLms = 0;          // the last velocity the filter took
    uint8_t m_ucReportStrong = 0;      // strong range rates, for the fix report
    uint8_t m_bLatchedTrack = 0;       // the fix report's latched-track flag
    uint8_t m_bTrackStored = 0;        // the fix report's track-stored flag
    int16_t m_sStrongRrDbm = -140;     // the weakest strong range rate, dBm
    float m_fHeadingNoiseRate = 0.1f;  // rad/s, city and driving
    float m_fGlideSpeed = 3.0f;        // m/s: slower is not slope-tested
    double m_dSmAlt = 0, m_dSmAltSigma = 0, m_dSmSpeed = 0;
    double m_dExtraAltSigma = 0;
    uint32_t m_uLastSmoothLms = 0;  // the time tag the last smoothing saw
    // The speed variance over the interval since the last update, before this epoch's
    // speed was taken: the along-track move over the interval is no better known than it.
    double m_dIntervalSpeedVar = 0;
    struct StartUp {
        ZrPeLsVel vel;
        double speedVar, speed, headingVar, heading;
        uint32_t count;
        uint8_t fresh;
    };
    StartUp m_startUp = {};
    void UpdateMpathAndDynClass();
    void SetOutputValidity();
    // The fix's position-source flags: 2 or 1 by the satellites used, 8 or 0x10 an external
    // or other altitude, 4 the external location took part (0x10000 and 0x8000 the other
    // sources); flag set: only whether an external location is at hand.
    uint32_t GetPosSrcFlags(uint8_t flag);
    void FillPosSolution(ZrPeSolution* s);

    // The reported solution, rebuilt from the filter after every update.
    struct ZrPeRtSol {
        uint32_t lms;
        double lat, lon, alt;  // degrees, m
        double varN, varE, covNE;
        double heading, headingVar;  // rad, rad^2
        double speed, speedVar;      // m/s
        double vn, ve, vd;
        uint8_t headingValid, speedValid;
        double estPosErr;  // m
        int32_t dts;       // ms
        uint8_t outputValid, output50, seedFromFix;
        ZrUtlSet96 posSvs, velSvs;
        double drift, driftSigma;  // m/s
        double elapsedS;
        // The velocity filter's part (zrpe_kfvel.cc).
        double rawSpeed;                    // m/s, the velocity solution's before the filter
        double entranceSpeed, entranceVar;  // kept when a velocity was last accepted
        uint32_t entranceLms;
        uint32_t hsLms;  // ms, of the heading and speed
        double smHeading;
        double hist[5];  // rad, -500 empty: the gain-smoothed heading and the four before it
        double headingChange;
        double hcov[3];  // the smoother's horizontal covariance: north, east, north-east (m^2)
        double smVn, smVe;
        double cosH, sinH, cachedH;
        uint8_t straight, velAccepted;
    };
    ZrPeRtSol m_rt = {}, m_rtPrev = {};
    ZrUtlSet96 m_epochFlags;
    uint32_t m_uInitSource = 0;  // the seed source the filter was initialised from, 0 never
    uint8_t m_bSeedRejected = 0;
    uint8_t m_bAwaitingFirstPr = 0;
    int m_iMaxPrSeen = 0;
    uint8_t m_bManyPrs = 0;
    uint8_t m_bUpdatedThisEpoch = 0;
    uint8_t m_bFewMeas = 0;
    uint8_t m_bSpeedLimit = 0;
    uint8_t m_bStrongDopplersOnly = 0;
    int16_t m_sIntQaFails = 0;
    uint8_t m_ucIntQaSteps = 0;
    ZrUtlSet96 m_intQaFailedSvs;
    uint32_t m_uPrevUpdateLms = 0;
    uint32_t m_uWellDeterminedLms = 0;
    uint32_t m_uLast4PrLms = 0;
    uint32_t m_uSmallErrFixes = 0;
    uint32_t m_uSpeedCms = 0;
    uint32_t m_uFirstFixLms = 0;
    int32_t m_iGroundConf = 0;
    uint8_t m_bLsSnapshotReq = 0;  // the filter's own least-squares-snapshot request
    int32_t m_iStartupType = -1;
    ZrPeSkfMeas m_altMeas = {0, 0, SKF_MEAS_NONE, 0, 0, 0, 0, 0, 0, 0};
    double m_dRemovedAltSigma = -1;
    double m_dTimeMeasSigma = 0;
    float m_fDopplerHdop = 99.0f;
    double m_dQuantLast = -1;
    int32_t m_iQuantRepeat = 0;
    struct OscCal {
        float offset, variance;
        uint32_t lms;
        uint8_t pending;
    };
    OscCal m_oscCal = {0, 0, 0, 0};
    uint8_t m_bOscFed = 0;
    double m_dCfgDtsVar = 10000.0;
    uint8_t m_bNoPropagation = 0;  // set: rt is rebuilt from the filter every epoch
    uint8_t m_bSeedFromDnav = 0;
    double m_dMaxPostRes = 0;
    // The filter's satellite aiding and the table it last published.
    ZrPeKfAid m_kfAid{this};
    ZrPeKfAidTable m_kfAidOut = {};

    // The least-squares fix is wanted: by the settings, or else by the filter's own request.
    bool IsLsFixWanted() const;

  private:
    friend class ZrPeKfAid;
    int BuildZrhPoint(const double* state, int mode, ZrPeZrhPoint* pt);
    bool EvaluateAt(int svId, uint32_t tx, double travel, bool cbee, ZrPeSatState* out);

    // The engine's settings, reached through the assistance container the filter was built
    // with; none in a filter built without one.
    const ZrSettings* Settings() const { return m_pAsst ? m_pAsst->m_pSettings : nullptr; }
    // The settings' least-squares bit (false without settings).
    bool LsEnabledBySettings() const;
    ZrPeAsstMgr* m_pAsst;
    ZrPeSatPos* m_pSatPos;
    ZrPeMsmtMgr* m_pMsmt;
    ZrPe_FixStatus* m_pFix = nullptr;
    ZrPeTimeManager* m_pTime = nullptr;
};

// One log line: head, then the satellite ids, each followed by a space.
void zrpe_log_sv_list(int code, const char* head, const int* ids, int n);
void zrpe_log_sv_set(int code, const char* head, const ZrUtlSet96& set);

// The mean of n values (n > 0) to the nearest integer, halves away from zero.
int32_t RoundedMean(int n, const double* values);
// The median of n values (n > 0); sorts them in place when n >= 3.
float zrpe_median(float* values, int n);
// The filter reaches the median through this object.
class ZrPeMedian {
  public:
    virtual ~ZrPeMedian() {}
    virtual float Median(float* values, int n) { return zrpe_median(values, n); }
};

// A satellite this far below the horizon from the seed rejects the seed.
bool zrpe_seed_el_rejects(double elDeg);

// a - b in [-pi, pi]; inputs outside [0, 2 pi] are brought in once and logged.
double AngleDiff(double a, double b);
// The largest magnitude of n values, 0 for none.
double zrpe_max_abs_element(const double* v, int n);
// The floor of the velocity's heading sigma (rad) for a heading change dh against the
// reported heading, the range-rate solution's success, count and largest residual (0.01 m/s).
double zrpe_heading_sigma_floor(double dh, bool lsOk, int n, double R);
// At a tunnel's exit: the solution's speed and variance blended with the entrance's.
void zrpe_blend_exit_speed(double* speed, double* var, double entrance, double entranceVar);
// One 2-D Kalman step: prior {x, P}, observation {z, R}; covariances {a, b, cross}.
void zrpe_update_2d(const double* x, const double* P, const double* z, const double* R, double* xo,
                    double* Po);

// The accuracy mask (m) for a request that asks for accuracy 0.
uint32_t GetDynamicAccyMask(ZrPeKF* kf, int32_t curAccy, uint32_t elapsedMs, int32_t goodFixes);

#endif

/*
 * Assistance data as the position engine sees it.
 *
 * These are the smallest forms of the assistance-data managers that the satellite
 * positions need: stores that the assistance code (or a test) fills, and the
 * queries the position engine makes of them. The GPS orbit computation is the full
 * IS-GPS-200 one. All objects live inside one ZrPeAsstMgr in fixed storage.
 */
#ifndef ZRPE_ASSTMGR_H
#define ZRPE_ASSTMGR_H

#include <stdint.h>

#include "timemgr/zrpe_timemgr.h"
#include "zrutl_log.h"
#include "zrutl_set.h"
#include "zrpe_inc/zrpe_geodesy.h"
#include "zrpe_inc/zrpe_satstate.h"
#include "zrutl_patch_base.h"
#include "asstmgr/zrpe_ephmgr.h"
#include "asstmgr/zrpe_ionomgr.h"
#include "asstmgr/zrpe_navmsgparser.h"
#include "asstmgr/zrpe_xeomgr.h"
#include "asstmgr/zrpe_xeoreader.h"
#include "asstmgr/zrpe_rangeaidgen.h"
#include "asstmgr/zrpe_aidstatus.h"
#include "asstmgr/zrpe_almmgr.h"
#include "asstmgr/zrpe_asstposmgr.h"
#include "asstmgr/zrpe_clkcalmgr.h"
#include "asstmgr/zrpe_glnephmgr.h"
#include "asstmgr/zrpe_glns_icbiasmgr.h"
#include "asstmgr/zrpe_glnsvstatusmgr.h"
#include "asstmgr/zrpe_oscmgr.h"
#include "asstmgr/zrpe_utcmgr.h"
#include "asstmgr/zrpe_waasmgr.h"

// The client-generated extended ephemeris (CBEE) store is carried on stand-by only: every
// operation reports no data.
class ZrPeEeMgr {
  public:
    ZrPeEeMgr() : m_uSpare(0) {}
    virtual int AddRecord(const void* record, u32 length);
    virtual ~ZrPeEeMgr() {}
    uint32_t GetSatStartTime(int svId) const { return 0; }
    int GetSatState(int svId) const { return 0; }
    int GetPointUse(int svId) const { return 0; }
    const void* GetSatRecord(int svId) const { return nullptr; }
    const void* GetPoint(int svId, int index) const { return nullptr; }
    int FindPointIndex(const void* rec, uint32_t gpsTime) const { return -1; }
    int Deserialize(ZrUtlSlogCodec* record) { return -1; }
    void Serialize(ZrUtlNvSink* sink) {}
    void Update() {}
    void StartRead() {}
    void DiscardRead() {}
    void NotePointUsed(int svId, int index) {}
    int GetValidSatSet(ZrUtlSet96* set) const {
        if (set) set->Clear();
        return 0;
    }
    ZrUtlSet96 GetSatSet() const { return ZrUtlSet96(); }
    bool ComputeSatState(const void* rec, int index, uint32_t gpsTime, ZrPeSatState* out) const {
        return false;
    }

    u8 m_uSpare;
};

class ZrNvMem;
class ZrPeKF;
class ZrSettings;
class ZrPeGlnTimeMgr;

// The assistance container: every manager lives here, built once in field order with
// the position engine; the engine objects it links them to are pointers it only stores.
class ZrPeAsstMgr : public ZrUtlPatchBase {
  public:
    ZrPeAsstMgr(ZrNvMem* nvmem, ZrPeTimeManager* time, ZrPeGlnTimeMgr* glnTime, ZrPeKF* kf,
                ZrSettings* settings, ZrPeRangeAidGen* rangeAid);

    // SV ids 1-32 GPS (0), 33-51 SBAS (1), 52-65 GLONASS (2, slot), 66-70 QZSS (3); else 5.
    bool ClassifySvId(int svId, int* constellation, int* number);
    // The SV id of a constellation's satellite number; 0 when there is none.
    int MakeSvId(int constellation, int number);
    // Nonzero when the satellite is above the horizon of the user position at lms.
    int IsSatVisible(int svId, uint32_t lms, const ZrPeEcef& user);
    void MarkEphUnverified(int svId);
    void ClearEph();
    void SerializeEph(bool force, ZrUtlNvSink* sink, const ZrUtlSet96* sources);
    // One stored record offered to the ephemeris managers by its type.
    void DeserializeEph(ZrUtlSlogCodec* record, int mode);
    void SetSubFrameMeas(const ZrMeGpsSubframe* meas);
    // The assistance status and request record, and its log block.
    void BuildAidStatus(ZrAsstRequest* r);
    void PrintAidRequest(const char* req, const char* cb, const ZrAsstRequest& r) const;

    ZrNvMem* m_pNvMem;
    ZrPeKF* m_pKF;
    ZrPeTimeManager* m_pTime;
    ZrPeGlnTimeMgr* m_pGlnTime;
    ZrPeRangeAidGen* m_pRangeAid;
    ZrSettings* m_pSettings;
    ZrPeAsstPosMgr m_asstPos;
    ZrPeEphMgr m_gpsEph;
    ZrPeEphMgr m_qzssEph;
    ZrPeGlnEphMgr m_glnEph;
    ZrPeXeoMgr m_xeo;
    ZrPeAlmMgr m_alm;
    ZrPeOscMgr m_osc;
    ZrPeIonoMgr m_ionoMgr;
    ZrPeUtcMgr m_utc;
    ZrPeGlnSvStatusMgr m_glnSvStatus;
    ZrPeGlnsIcBiasMgr m_glnsIcBias;
    ZrPeEeMgr m_ee;
    ZrUtlSet96 m_sigAidSet;  // the request manager's signal-aid list
    ZrPeWaasMgr m_waas;
    ZrPeClkCalibrateMgr m_clkCal;
    ZrPeNavMsgParser m_navMsg;

    // The filter's choice of ionospheric correction.
    uint8_t m_bWaasIonoAvailable;
    uint8_t m_bIonoEval;
    ZrPeIonoModel m_iono;
    uint8_t m_bNewIonoModel;
};

#endif

/*
 * Builds the assistance managers as one linked group and routes satellite-numbered work to them.
 * ClassifySvId and MakeSvId translate between flat SV ids and a constellation with its own number;
 * for GLONASS both depend on the slot and channel pairs m_glnSvStatus holds, so their answers
 * change as strings arrive and expire. Stored records leave through SerializeEph and come back one
 * at a time through DeserializeEph, which picks the manager by record type.
 */
#include "zrpe_asstmgr.h"

#include <math.h>
#include <string.h>

#include "poscomp/zrpe_kf.h"
#include "poscomp/zrpe_satpos.h"
#include "zrsettings.h"

static void zrpe_asstmgr_hook(void) {}

// ---- small managers --------------------------------------------------------------------------

int ZrPeEeMgr::AddRecord(const void*, u32) {
    ZR_LOG(4, "<EEMGR> CBEE ZRL_INCLUDE_CBEE NOT defined in zrl!!\n");
    return 0;
}

// ---- container -------------------------------------------------------------------------------

ZrPeAsstMgr::ZrPeAsstMgr(ZrNvMem* nvmem, ZrPeTimeManager* time, ZrPeGlnTimeMgr* glnTime, ZrPeKF* kf,
                         ZrSettings* settings, ZrPeRangeAidGen* rangeAid)
    : m_pNvMem(nvmem),
      m_pKF(kf),
      m_pTime(time),
      m_pGlnTime(glnTime),
      m_pRangeAid(rangeAid),
      m_pSettings(settings),
      m_asstPos(kf, time),
      m_gpsEph(0, time, settings, &m_asstPos, rangeAid, &m_alm, &m_xeo, &m_clkCal),
      m_qzssEph(3, time, settings, &m_asstPos, rangeAid, &m_alm, &m_xeo, &m_clkCal),
      m_glnEph(glnTime, &m_glnSvStatus, time, &m_asstPos, &m_xeo),
      m_alm(time, nvmem),
      m_osc(settings != nullptr ? settings->refClockAcc : 0.0, time),
      m_utc(time),
      m_glnSvStatus(this),
      m_waas(time),
      m_clkCal(time, settings),
      m_navMsg(&m_gpsEph, &m_qzssEph, &m_alm, &m_ionoMgr, &m_utc),
      m_bWaasIonoAvailable(0),
      m_bIonoEval(1),
      m_iono(),
      m_bNewIonoModel(0) {
    CheckPatch(zrpe_asstmgr_hook);
    // The ephemeris managers took the address of m_xeo in the initializer list, before it was
    // constructed; its own links back to them are set here, once every member exists.
    m_xeo.SetLinks(&m_alm, &m_gpsEph, &m_qzssEph, &m_clkCal);
    m_xeo.SetMoreLinks(&m_glnEph, &m_waas, &m_utc, glnTime);
}

// Both outputs are set on every path. A GLONASS id is a frequency channel, so id 56 (channel -3)
// yields constellation 2 even while its slot is unknown, with number 0 and result false.
bool ZrPeAsstMgr::ClassifySvId(int svId, int* constellation, int* number) {
    *constellation = 5;
    *number = 0;
    if (svId >= 1 && svId <= 32) {
        *constellation = 0;
        *number = svId;
    } else if (svId >= 33 && svId <= 51) {
        *constellation = 1;
        *number = svId - 32;
    } else if (svId >= 52 && svId <= 65) {
        *constellation = 2;
        *number = m_glnSvStatus.GetSlotForSvId(svId);
    } else if (svId >= 66 && svId <= 70) {
        *constellation = 3;
        *number = svId - 65;
    }
    return *number != 0;
}

int ZrPeAsstMgr::MakeSvId(int constellation, int number) {
    switch (constellation) {
        case 0:
            return number;
        case 1:
            return number + 32;
        case 2: {
            if (number < 1 || number > 24) return 0;
            // Channels -7 to 6 map to ids 52 to 65, so -3 gives 56; any other answer for the slot
            // becomes 0.
            const int k = m_glnSvStatus.GetChannelForSlot(number);
            return k >= -7 && k <= 6 ? k + 59 : 0;
        }
        case 3:
            return number + 65;
        default:
            return 0;
    }
}

// GPS and QZSS from their ephemerides; SBAS and GLONASS from the elevation of the state
// the filter's satellite-position code gives from broadcast data or almanac.
int ZrPeAsstMgr::IsSatVisible(int svId, uint32_t lms, const ZrPeEcef& user) {
    // Only the constellation decides the route: a GLONASS id whose slot is still unknown goes on,
    // since GetSatPos works from the SV id.
    int c = 5, n = 0;
    ClassifySvId(svId, &c, &n);
    if (c == 0) return m_gpsEph.IsVisible(n, lms, user, nullptr) ? 1 : 0;
    if (c == 3) return m_qzssEph.IsVisible(n, lms, user, nullptr) ? 1 : 0;
    if (c == 5) return 0;
    double travel = 0;
    if (svId >= 1 && svId <= 32)
        travel = 0.077;
    else if (svId >= 52 && svId <= 65)
        travel = 0.073;
    else if (svId >= 33 && svId <= 51)
        travel = 0.125;
    else if (svId >= 66 && svId <= 70)
        travel = 0.129;
    // The satellite is placed where it was at transmission: for SBAS id 40 the nominal travel time
    // of 0.125 s puts tx 125 ms before lms.
    const u32 tx = lms - u32(travel * 1000);
    // Starting below the horizon makes a missing filter, an unknown satellite position or a failed
    // conversion of the user position end as not visible.
    double el = -90, az = 0;
    ZrPeSatPos* sp = m_pKF != nullptr ? m_pKF->SatPos() : nullptr;
    ZrUtlSet96 sources;
    sources.Insert(1);
    sources.Insert(2);
    ZrPeSatState s;
    ZrPeLla lla;
    if (sp != nullptr && sp->GetSatPos(svId, tx, travel, &s, sources, false) && zrpe_ecef_to_lla(&user, &lla))
        sp->ComputeAzElRange(s, user, lla.lat, lla.lon, lla.alt, nullptr, nullptr, &az, &el, nullptr);
    return el > 0.0 ? 1 : 0;
}

void ZrPeAsstMgr::MarkEphUnverified(int svId) {
    if (svId >= 1 && svId <= 32)
        m_gpsEph.RemoveVerified(svId);
    else if (svId >= 66 && svId <= 70)
        m_qzssEph.RemoveVerified(svId - 65);
}

void ZrPeAsstMgr::ClearEph() {
    m_gpsEph.ClearSets();
    m_qzssEph.ClearSets();
}

void ZrPeAsstMgr::SerializeEph(bool force, ZrUtlNvSink* sink, const ZrUtlSet96* sources) {
    m_gpsEph.Serialize(force, sink, sources);
    m_qzssEph.Serialize(force, sink, sources);
    // The GLONASS and SBAS managers take no source filter, so their records go out whole, when
    // sources is null or holds 1.
    if (sources == nullptr || sources->IsMember(1)) {
        m_glnEph.Serialize(sink);
        m_waas.SerializeAll(sink);
    }
}

void ZrPeAsstMgr::DeserializeEph(ZrUtlSlogCodec* r, int mode) {
    ZR_ASSERT(r != nullptr);
    if (r->type == ZRPE_GLN_EPH_NV_TYPE) {
        m_glnEph.Deserialize(r, mode != 0);
        return;
    }
    if (r->type == ZRPE_SBAS_NV_TYPE) {
        m_waas.Deserialize(r, mode != 0);
        return;
    }
    if (r->type != ZRPE_EPH_NV_TYPE) return;
    // Both managers read the same record, so the cursor is put back to the first field before the
    // second one starts.
    const u16 first = r->cursor;
    m_gpsEph.Deserialize(r, mode);
    r->cursor = first;
    m_qzssEph.Deserialize(r, mode);
}

void ZrPeAsstMgr::SetSubFrameMeas(const ZrMeGpsSubframe* m) {
    m_navMsg.SetSubFrameMeas(m);
}

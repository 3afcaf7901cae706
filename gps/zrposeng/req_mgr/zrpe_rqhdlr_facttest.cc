// Factory test: tracks one GPS (or SBAS, QZSS) satellite and one GLONASS satellite and
// reports their power, frequency and word errors every epoch (FTS) and through the
// request's test-result callback; frequency-scan points go out as SPA.
#include <string.h>

#include "zrpe_healthrec.h"
#include "zrpe_nmeagen.h"
#include "zrpe_reqhdlr.h"
#include "zrrequest.h"
#include "zrutl_log.h"

namespace {

const u32 kLogNmea = 11;
const u32 kLogI = 6;

// Moves a state forward to step n; 0 and states above 5 never change.
bool Advance(ZrFactTestItem* it, u32 n) {
    if (it->state == 5) {
        it->state = n;
        return true;
    }
    if (it->state >= 1 && it->state <= 4 && n > it->state) {
        it->state = n;
        return true;
    }
    return false;
}

}  // namespace

ZrPeRqHdlrFactTest::ZrPeRqHdlrFactTest(ZrRequest* r, u32 nowMs, u16 id, const ZrSettings* settings,
                                       f64 calOffset)
    : ZrPeRqHdlr(r, nowMs, id, 0),
      m_ownDone(0),
      m_ownRidSent(0),
      m_settings(settings),
      m_calOffset(calOffset) {
    zrpe_facttest_item_reset(&m_cur[0], r->satellite);
    zrpe_facttest_item_reset(&m_prev[0], r->satellite);
    zrpe_facttest_item_reset(&m_cur[1], r->glonassSatellite);
    zrpe_facttest_item_reset(&m_prev[1], r->glonassSatellite);
}

void ZrPeRqHdlrFactTest::UpdateItem(ZrFactTestItem* it, const ZrPeHdlrEpoch* e) {
    it->averagesReady = 0;
    if (it->satellite == 255) return;
    const ZrPeHdlrMeas* m = e ? e->Find((u16)it->satellite) : nullptr;
    if (m && (m->flags & (1u << 1))) {
        if (m->state != 0) it->seen = 1;
        it->power = (f64)m->level - 4.0;
        it->calOffset = m_calOffset;
        it->signalPresent = 1;
        Advance(it, ZR_FACT_TEST_CN0);
        if (it->samples == 0) {
            it->windowEnd = (u32)((s32)(s16)m_req->averaging * 1000 - 1100) + e->timeTag;
            it->avgPower = 0;
        }
        it->avgPower += it->power;
        it->samples += 1;
        if (it->windowEnd < e->timeTag && it->samples > 0) {
            it->avgPower /= it->samples;
            it->samples = 0;
            it->averagesReady = 1;
        }
        it->level = it->power + 174.0;
        it->avgLevel = it->avgPower + 174.0;
        if (m->dopplerUnc < 1.5e-8) {
            Advance(it, ZR_FACT_TEST_FRQ);
            it->frqPresent = 1;
            it->frequency = -m->doppler;
            it->frqUnc = m->dopplerUnc;
        } else {
            it->frqPresent = 0;
        }
        if (m->flags & (1u << 8)) it->reportFlag = 1;
    } else {
        it->signalPresent = 0;
        it->frqPresent = 0;
        it->averagesReady = 0;
        if (it->seen) it->lostCount += 1;
    }
    if (m_req->testResultCb) m_req->testResultCb(m_req, it);
}

void ZrPeRqHdlrFactTest::SetSIGMeasuement(const ZrPeHdlrEpoch* e) {
    if (m_terminated) return;
    UpdateItem(&m_cur[0], e);
    UpdateItem(&m_cur[1], e);
}

void ZrPeRqHdlrFactTest::SetCntinMeas(u32 status, f64 offset, f64, f64) {
    if (m_terminated) return;
    for (auto& it : m_cur) {
        if (it.satellite == 255) continue;
        it.cntinStatus = (s32)status;
        it.cntinOk = status == 1;
        it.cntinOffset = offset;
    }
}

void ZrPeRqHdlrFactTest::SetSatStatus(const ZrPeHealthRec* h) {
    if (m_terminated || !h) return;
    for (auto& it : m_cur) {
        if (it.satellite == 255) continue;
        it.rtcFlag = h->rtcFlag;
        it.rtcValue = h->rtcValue;
        it.linkFlag = h->linkFlag;
        memcpy(&it.linkValue, &h->linkWord, sizeof it.linkValue);
        if (h->wordStatsValid) {
            it.words = (s32)h->linkB;
            it.wordErrors = (s32)h->linkA;
            it.werPresent = 1;
            it.state = ZR_FACT_TEST_WER;
        }
    }
}

void ZrPeRqHdlrFactTest::SetFrqScanResult(u16 svId, u8 final, f64 power, f64 frequency, f64 spread) {
    ZrFactTestItem& it = m_cur[0];
    it.cwPresent = (s16)svId;
    it.cwFrequency = frequency;
    it.cwSpread = spread;
    it.cwPower = power;
    it.state = 0;
    if (!final) {
        char buf[80];
        zrpe_nmeagen_spa(svId, power, frequency, buf, sizeof buf);
        Pass(buf, kLogNmea);
    } else {
        m_ownDone = 1;
    }
    if (m_req->testResultCb) m_req->testResultCb(m_req, &it);
}

u32 ZrPeRqHdlrFactTest::SendNmea(u32 kind, const ZrPe_FixStatus*, const char* text, u32 length) {
    if (m_terminated) return 0;
    if (m_req->nmeaCb) {
        if (!m_ownRidSent) {
            m_ownRidSent = 1;
            m_ridSent = 1;
            char buf[80];
            zrpe_nmeagen_rid(buf, sizeof buf);
            Pass(buf, kLogNmea);
        }
        m_req->nmeaCb(m_req, text, length);
        if (kind == ZRPE_NMEA_GGA) {
            for (int i = 0; i < 2; ++i) {
                ZrFactTestItem& it = m_cur[i];
                if (it.satellite == 255) continue;
                if (it.signalPresent) it.reported = 1;
                it.mode = (u32)m_req->testMode;
                char buf[120];
                zrpe_nmeagen_fts((!it.reported || it.signalPresent) ? it : m_prev[i], buf, sizeof buf);
                Pass(buf, kLogNmea);
            }
        }
        if (kind == ZRPE_NMEA_RMC) {
            // The first item (then the second) whose mode matches the test items, or once
            // timed out the first item with a satellite.
            const ZrFactTestItem* trigger = nullptr;
            for (auto& it : m_cur)
                if (!trigger && it.satellite != 255 && (s32)it.mode == m_req->testItems) trigger = &it;
            if (!trigger && m_timedOut)
                for (auto& it : m_cur)
                    if (!trigger && it.satellite != 255) trigger = &it;
            if (trigger && !m_firstFixSeen) {
                m_firstFixSeen = 1;
                char buf[120];
                zrpe_nmeagen_fix(zrpe_reqhdlr_clock_ms() - m_startTime, buf, sizeof buf);
                Pass(buf, kLogNmea);
            }
        }
    }
    m_prev[0] = m_cur[0];
    m_prev[1] = m_cur[1];
    return 1;
}

bool ZrPeRqHdlrFactTest::Complete(const ZrFactTestItem& it, s32 n) const {
    if (it.satellite == 255) return true;
    if (n < 0 || n > 5) return true;
    if (n == 0) return it.state == 0;
    if (n == 5) return false;
    return it.state >= 1 && it.state <= 4 && (s32)it.state >= n;
}

void ZrPeRqHdlrFactTest::Cleanup() {
    ZR_LOG(kLogI,
           "ZrPeRqHdlrFactTest::Cleanup() mode %d  Timeout %d  Terminated %d   Complete %d  (Item %d < Cur "
           "GPS:GNS "
           "%d:%d) %hd:%hd",
           (int)m_req->testMode, m_timedOut, m_terminated, m_ownDone, (int)m_req->testItems,
           (int)m_cur[0].state, (int)m_cur[1].state, m_cur[0].satellite, m_cur[1].satellite);
    if (m_req->testMode == ZR_FACT_TEST_ONCE && Complete(m_cur[0], m_req->testItems) &&
        Complete(m_cur[1], m_req->testItems))
        m_ownDone = 1;
    ZR_LOG(kLogI, " = Complete %d \n", m_ownDone);
    if (m_timedOut || m_terminated) m_ownDone = 1;
    if (m_ownDone) {
        SendFin();
        CallDone();
    }
}

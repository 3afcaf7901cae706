#include "zrpe_healthrec.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "zrutl_log.h"

namespace {
const u32 kLogW = 4;
}

ZrPeHealthRec::ZrPeHealthRec() {
    Clear();
    m_prevOscValid = 0;
    m_driftMeasured = 0;
    m_prevOsc = 0.0;
    m_maxHalfSq = 0.0;
    m_strongest = -180.0f;
    m_prevTx = m_prevRx = 0;
    m_prevLogMs = 0;
    m_markIn = m_markOut = -1;
    m_refLog = m_refLms = -1;
    m_windowSum = 0;
    nextEvalLms = 60000;
}

void ZrPeHealthRec::Clear() {
    halState = 0;
    txErr = rxErr = 0;
    latFastPct = latSlowPct = 0;
    txCnt = rxCnt = 0;
    dtMs = 0;
    dtInMax = dtOutMax = dtInSum = dtOutSum = 0;
    hatmd = 0;
    rfState = 0;
    maxLevel = -180;
    wordStatsValid = 0;
    wordErrPct = 0;
    linkA = linkB = 0;
    rtcTested = 0;
    oscDriftPpb = 0;
    rtcFlag = 0;
    rtcValue = 999.0f;
    rtcState = stoState = xevState = 0;
    swState = 1;
    linkFlag = 0;
    linkWord = 0;
    link = nullptr;
    nextEvalLms = 0;
    strongSats.Clear();
    wordCount = goodWordCount = 0;
    svCount = 0;
    memset(svList, 0, sizeof svList);
}

void ZrPeHealthRec::SetLink(const ZrPeHealthLink* s) {
    link = s;
    if (!s) return;
    linkFlag = s->linkFlag;
    linkWord = s->linkWord;
    linkA = s->linkA;
    linkB = s->linkB;
    wordStatsValid = linkB > 10;
    if (wordStatsValid) wordErrPct = (f32)linkA * 100.0f / (f32)linkB;
}

void ZrPeHealthRec::SetOsc(u32, f64 o, f64 u) {
    if (u < 2e-9) {
        if (m_prevOscValid) {
            m_driftMeasured = 1;
            f64 h = 0.5 * (o - m_prevOsc) * (o - m_prevOsc);
            if (h > m_maxHalfSq) m_maxHalfSq = h;
        }
        m_prevOsc = o;
        m_prevOscValid = 1;
    } else {
        m_prevOscValid = 0;
    }
    if (link) {
        rtcValue = link->rtcValue;
        rtcFlag = link->rtcFlag;
    }
}

void ZrPeHealthRec::Latency(u32 c, u32 w) {
    if (m_refLog >= 0 && m_refLms >= 0 && (s64)w > m_refLog && (s64)c > m_refLms) {
        s32 d = (s32)(((s64)w - m_refLog) - ((s64)c - m_refLms));
        hatmd += d;
        if ((c & 0xFFFF) > 64000) m_windowSum = 0;
        m_windowSum += d;
        if (abs(m_windowSum) > 3000)
            ZR_LOG(kLogW, "Warning: High latency detected, see HATMD in PZRQR,n,SIO sentence.\n");
    }
    m_refLog = w;
    m_refLms = c;
}

bool ZrPeHealthRec::Update(const ZrPeHealthSat* sats, u32 count, u32 lms, u32 logMs) {
    for (u32 i = 0; i < count; ++i) {
        if (sats[i].svId < 1 || sats[i].svId > 95) continue;
        if (sats[i].level > -135.0f) {
            strongSats.Insert(sats[i].svId);
            if (sats[i].level > m_strongest) m_strongest = sats[i].level;
        } else {
            strongSats.Remove(sats[i].svId);
        }
    }
    if (link) {
        txCnt = link->txCount - m_prevTx;
        rxCnt = link->rxCount - m_prevRx;
        m_prevTx = link->txCount;
        m_prevRx = link->rxCount;
    }
    Latency(lms, logMs);
    dtMs = logMs - m_prevLogMs;
    m_prevLogMs = logMs;
    if (link) {
        txErr = (s16)(link->txErr[0] + link->txErr[1]);
        rxErr = (s16)(link->rxErr[0] + link->rxErr[1]);
    }
    if (lms > nextEvalLms) {
        Evaluate();
        nextEvalLms = lms + 60000;
        return true;
    }
    return false;
}

void ZrPeHealthRec::Evaluate() {
    halState = 0;
    if (link && link->activity[0] && link->activity[1]) {
        u64 sum = 0, fast = 0, slow = 0;
        for (int i = 0; i < 9; ++i) sum += link->latencyBins[i];
        for (int i = 0; i < 5; ++i) fast += link->latencyBins[i];
        for (int i = 5; i < 9; ++i) slow += link->latencyBins[i];
        if (sum) {
            latFastPct = (s16)lround(100.0 * (f64)fast / (f64)sum);
            latSlowPct = (s16)lround(100.0 * (f64)slow / (f64)sum);
            halState = (latSlowPct == 0 && txErr < 2 && rxErr < 2) ? 1 : 2;
        }
    }
    maxLevel = (s16)lroundf(m_strongest);
    if (wordCount > 100) {
        wordStatsValid = 1;
        wordErrPct = (f32)(wordCount - goodWordCount) * 100.0f / (f32)wordCount;
    }
    if (m_driftMeasured) {
        rtcTested = 1;
        oscDriftPpb = (f32)(sqrt(m_maxHalfSq) * 1e9);
    }
    if (maxLevel <= -127)
        rfState = 2;
    else if (!wordStatsValid || !rtcTested)
        rfState = 0;
    else
        rfState = (wordCount == goodWordCount && oscDriftPpb < 2.0f) ? 1 : 2;
}

void ZrPeHealthRec::MarkOut(u32 t) {
    if (m_markIn >= 0) {
        u32 d = t - (u32)m_markIn;
        dtOutSum += d;
        if (d > dtOutMax) dtOutMax = d;
    } else {
        dtOutMax = dtOutSum = 0;
    }
    m_markOut = t;
}

void ZrPeHealthRec::MarkIn(u32 t) {
    if (m_markOut >= 0) {
        u32 d = t - (u32)m_markOut;
        dtInSum += d;
        if (d > dtInMax) dtInMax = d;
    }
    m_markIn = t;
}

void ZrPeHealthRec::EndEpoch() {
    m_markIn = m_markOut = -1;
    dtInMax = dtInSum = 0;
}

void ZrPeHealthRec::CountWords(u16 svId, const u32 words[10]) {
    if (svId < 1 || svId > 95 || !strongSats.IsMember(svId)) return;
    for (int i = 0; i < 10; ++i) {
        if (words[i] & (1u << 30)) continue;
        ++wordCount;
        if (!(words[i] & (1u << 31))) ++goodWordCount;
    }
}

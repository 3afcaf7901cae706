/*
 * Finds GPS subframe starts in raw navigation bits, to confirm a satellite's time of week. Lms
 * ties the epoch count to LMS and enables the search; Bit stores received bits and gaps in the
 * satellite's slot, then runs Search. Search slides a 64-bit window over the buffer, scores it
 * against predicted words and records matches in the slot, where IsTowValid reads them. Each
 * stored bit stands for 20 ms, so firstEpoch plus 20 times the index dates any bit, and all buffer
 * changes must keep that true.
 */
#include "asstmgr/zrpe_ltsmgr.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "asstmgr/zrpe_bitaidmgr.h"
#include "timemgr/zrpe_timemgr.h"
#include "zrutl_log.h"

// Search and IsTowValid compare with this value for equality, so an empty matchRatio must be set
// from this constant and not from zero.
const float LtsSlots::kNoMatch = -3.4028230607370965e+38f;

namespace {

// Bit 0 is the most significant bit of w[0]; bit 33 is bit 30 of w[1].
u32 GetBit(const u32* w, u32 i) {
    return (w[i / 32] >> (31 - i % 32)) & 1u;
}

void PutBit(u32* w, u32 i, u32 b) {
    w[i / 32] = (w[i / 32] & ~(1u << (31 - i % 32))) | ((b & 1u) << (31 - i % 32));
}

// Drops the first n bits of a buffer of `have` bits.
void DropFront(u32* w, u32 have, u32 n) {
    // Ascending order makes the in-place move work: each source bit is read before it is
    // overwritten.
    for (u32 i = 0; i + n < have; i++) PutBit(w, i, GetBit(w, i + n));
}

// Turns milliseconds into whole bits and absorbs small timing offsets: 909 gives 45, 9 gives 0 and
// 10 gives 1.
s32 RoundDiv20(s32 v) {
    return (s32)lround(v / 20.0);
}

}  // namespace

LtsSlots::LtsSlots(ZrPeTimeManager* time) : m_pTime(time), m_aSlot(), m_aMap(), m_aOrder() {
    m_array.Init(m_aSlot, sizeof(LtsSlot), 1, m_aMap, 32, m_aOrder, 12);
}

// Also clears the LMS reference and searchEnabled, so a slot reset by Bit or Search still collects
// bits but is not searched until Lms is called again.
void LtsSlots::Init(LtsSlot* s, int svId) {
    ZR_LOG(79, "<LtsSlots::Init>[ucSvId=%i]\n", svId);
    memset(s, 0, sizeof *s);
    s->svId = (u8)svId;
    s->matchRatio = kNoMatch;
}

// With readOnly set, a missing satellite gives null and nothing is created. Otherwise a new slot
// is inserted, evicting one when all 12 are in use. Do not keep the pointer across calls that may
// create slots, since the storage can pass to another satellite.
LtsSlot* LtsSlots::GetSlot(int svId, bool readOnly) {
    if (svId < 1 || svId > 32) {
        ZR_LOG(79, "<LtsSlots::Invalid SVID>[ucSvId=%i][Handle=%i]\n", svId, -1);
        return nullptr;
    }
    LtsSlot* s = (LtsSlot*)m_array.Find((u32)svId);
    if (s != nullptr) {
        ZR_ASSERT(s->svId == svId);
        ZR_LOG(79, "<LtsSlots::Exist>[ucSvId=%i][Handle=%i]\n", svId, (int)(s - m_aSlot));
        return s;
    }
    if (readOnly) {
        ZR_LOG(79, "<LtsSlots::Failed>[ucSvId=%i][Handle=%i][ReadOnly=%c]\n", svId, -1, 'T');
        return nullptr;
    }
    int used = 0;
    LtsSlot* oldest = nullptr;
    for (int id = 1; id <= 32; id++) {
        LtsSlot* o = (LtsSlot*)m_array.Find((u32)id);
        if (o == nullptr) continue;
        used++;
        // A slot that has had bits but no Lms call has refLms 0 and so goes first. On a tie the
        // lowest SV id is evicted.
        if (oldest == nullptr || o->refLms < oldest->refLms) oldest = o;
    }
    if (used >= 12 && oldest != nullptr) {
        ZR_LOG(79, "<LtsSlots::Remove>[ucSvId=%i][Handle=%i]\n", (int)oldest->svId, (int)(oldest - m_aSlot));
        m_array.Remove(oldest->svId);
    }
    s = (LtsSlot*)m_array.Insert((u32)svId);
    if (s == nullptr) {
        ZR_LOG(79, "<LtsSlots::Failed>[ucSvId=%i][Handle=%i]\n", svId, -1);
        ZR_ASSERT(s != nullptr);
        return nullptr;
    }
    Init(s, svId);
    ZR_LOG(79, "<LtsSlots::New>[ucSvId=%i][Handle=%i]\n", svId, (int)(s - m_aSlot));
    return s;
}

// The time uncertainty is tested on each call and not stored, so a confirmed match hidden by a
// large uncertainty counts again once that shrinks.
bool LtsSlots::IsTowValid(int svId) {
    bool valid = false;
    LtsSlot* s = nullptr;
    if (m_pTime != nullptr && m_pTime->m_state.unc < 3000000u) {
        s = GetSlot(svId, true);
        valid = s != nullptr && s->matchRatio != kNoMatch && s->towValid;
    }
    ZR_LOG(79,
           "<LtsSlots::IsTowValid>[ucSvId=%i][m_fEstMatchCnt=%f][TowValid=%c][EpCntRd=%i/%i][Handle=%i]\n",
           svId, s ? (double)s->matchRatio : 0.0, valid ? 'T' : 'F', s ? (int)s->searchEpoch : 0,
           s ? (int)s->firstEpoch : 0, s ? (int)(s - m_aSlot) : -1);
    return valid;
}

// Both pointers may be null: without a time manager Search does nothing, and without a bit-aid
// manager it uses the markers for unknown fields.
LtsMgr::LtsMgr(ZrPeBitAidMgr* bitAid, ZrPeTimeManager* time)
    : m_pBitAid(bitAid), m_pTime(time), m_slots(time) {}

void LtsMgr::Lms(int svId, u32 refLms, u32 refEpoch) {
    LtsSlot* s = m_slots.GetSlot(svId, false);
    if (s == nullptr) {
        ZR_LOG(79, "<LtsMgr::Lms INVALID>[ucSvId=%i][m_ulLastRefLms=%i][m_ulLastRefEpochCnt=%i][potLTS=0]\n",
               svId, (int)refLms, (int)refEpoch);
        return;
    }
    s->searchEnabled = 1;
    s->refLms = refLms;
    s->refEpoch = refEpoch;
    ZR_LOG(79, "<LtsMgr::Lms>[ucSvId=%i][m_ulLastRefLms=%i][m_ulLastRefEpochCnt=%i][potLTS=%i]\n", svId,
           (int)refLms, (int)refEpoch, (int)(refLms - refEpoch));
}

// Takes the low n bits of data and mask, highest first, with n at most 32. On overflow the oldest
// bits go and firstEpoch moves with them: 600 bits held plus 32 new drops 24 and adds 480 ms.
// searchEpoch is pulled up if it pointed into the dropped part, as Search asserts that it is never
// before firstEpoch.
void LtsMgr::Append(LtsSlot* s, u32 n, u32 data, u32 mask) {
    if (s->nBits + n > (u32)LtsSlot::kBits) {
        const u32 drop = s->nBits + n - LtsSlot::kBits;
        DropFront(s->data, s->nBits, drop);
        DropFront(s->mask, s->nBits, drop);
        s->nBits = (u16)(s->nBits - drop);
        s->firstEpoch += 20u * drop;
        if ((s32)(s->searchEpoch - s->firstEpoch) < 0) s->searchEpoch = s->firstEpoch;
    }
    for (u32 i = 0; i < n; i++) {
        PutBit(s->data, s->nBits + i, (data >> (n - 1 - i)) & 1u);
        PutBit(s->mask, s->nBits + i, (mask >> (n - 1 - i)) & 1u);
    }
    s->nBits = (u16)(s->nBits + n);
}

void LtsMgr::StoreRx(LtsSlot* s, u32 nBits, const u32* words) {
    ZR_LOG(79, "<LtsMgr::StoreRx>[ucSvId=%i][m_ulBitBufEpCnt=%i][usNbRxBits=%i]\n", (int)s->svId,
           (int)s->firstEpoch, (int)nBits);
    for (u32 done = 0; done < nBits;) {
        const u32 k = nBits - done > 32 ? 32 : nBits - done;
        u32 v = 0;
        for (u32 i = 0; i < k; i++) v = v << 1 | GetBit(words, done + i);
        // A full word needs its own case because shifting a 32-bit value by 32 is undefined.
        Append(s, k, v, k == 32 ? 0xFFFFFFFFu : (1u << k) - 1u);
        done += k;
    }
}

void LtsMgr::StoreGap(LtsSlot* s, u32 nBits) {
    ZR_LOG(79, "<LtsMgr::StoreGap>[ucSvId=%i][m_ulBitBufEpCnt=%i][usNbGapBits=%i]\n", (int)s->svId,
           (int)s->firstEpoch, (int)nBits);
    // A gap longer than the buffer leaves nothing of what was held.
    if (nBits > (u32)LtsSlot::kBits) {
        // Keeps the end of the buffer at the same epoch. With 100 bits held and a gap of 1000, the
        // start moves on 492 bits (9840 ms) and 608 unreceived bits follow.
        s->firstEpoch += 20u * (s->nBits + nBits - LtsSlot::kBits);
        s->nBits = 0;
        if ((s32)(s->searchEpoch - s->firstEpoch) < 0) s->searchEpoch = s->firstEpoch;
        nBits = LtsSlot::kBits;
    }
    for (u32 done = 0; done < nBits;) {
        const u32 k = nBits - done > 32 ? 32 : nBits - done;
        // Missing bits are stored as zeros with a zero mask, so later bits keep their place in
        // time and the gap is not taken for data.
        Append(s, k, 0, 0);
        done += k;
    }
}

void LtsMgr::Bit(int svId, u32 nBits, const u32* words, u32 epoch) {
    if (nBits == 0) return;
    ZR_ASSERT(words != nullptr);
    const u32 w0 = words[0], w1 = nBits > 32 ? words[1] : 0;
    LtsSlot* s = m_slots.GetSlot(svId, false);
    if (s == nullptr) {
        ZR_LOG(
            79,
            "<LtsMgr::Bit::INVALID HANDLE>[ucSvId=%i][ulEpCnt=%i][aulBitWrd[0..1]=%08x,%08x][usNumBits=%i]\n",
            svId, (int)epoch, (unsigned)w0, (unsigned)w1, (int)nBits);
        return;
    }
    const u32 end = s->firstEpoch + 20u * s->nBits;
    // A report that starts before the end of the stored bits restarts the slot with the new bits
    // alone. The signed difference keeps the test right when the epoch counter wraps.
    if (s->nBits > 0 && (s32)(epoch - end) < 0) {
        ZR_LOG(79, "<LtsMgr::Bit::Reset>[ucSvId=%i][ulEpCnt=%i][aulBitWrd[0..1]=%08x,%08x][usNumBits=%i]\n",
               svId, (int)epoch, (unsigned)w0, (unsigned)w1, (int)nBits);
        m_slots.Init(s, svId);
    } else {
        ZR_LOG(79, "<LtsMgr::Bit::Ok>[ucSvId=%i][ulEpCnt=%i][aulBitWrd[0..1]=%08x,%08x][usNumBits=%i]\n",
               svId, (int)epoch, (unsigned)w0, (unsigned)w1, (int)nBits);
    }
    u32 skip = 0;
    // Only an empty slot skips bits here; with bits already held, Append drops the oldest itself.
    // The start epoch moves on by the skipped bits to keep the dating right.
    if (s->nBits == 0) {
        if (nBits > (u32)LtsSlot::kBits) skip = nBits - LtsSlot::kBits;
        s->firstEpoch = epoch + 20u * skip;
        s->searchEpoch = s->firstEpoch;
    } else {
        // With 40 bits held from epoch 10000 the next is due at 10800, so a report at 10900 stores
        // a gap of 5 bits.
        const s32 gap = RoundDiv20((s32)(epoch - s->firstEpoch - 20u * s->nBits));
        if (gap > 0) StoreGap(s, (u32)gap);
    }
    if (skip == 0) {
        StoreRx(s, nBits, words);
    } else {
        // The newest bits only: copied down to the start of a scratch area.
        u32 tail[LtsSlot::kWords] = {};
        for (u32 i = 0; i < nBits - skip; i++) PutBit(tail, i, GetBit(words, skip + i));
        StoreRx(s, nBits - skip, tail);
    }
    Search(s);
}

void LtsMgr::Search(LtsSlot* s) {
    if (m_pTime == nullptr || !m_pTime->HasTime() || !s->searchEnabled) return;
    const s32 n0 = RoundDiv20((s32)(s->searchEpoch - s->firstEpoch));
    ZR_ASSERT(n0 >= 0);
    u32 n = (u32)n0;
    // Needs the 64 bits of the window and one more to shift in; with fewer, the search waits for
    // the next report.
    if (n + 65 > s->nBits) return;
    // LMS of the window's first bit: with refLms 4000000, refEpoch 0, firstEpoch 200 and n = 3 it
    // is 4000260.
    u32 L = s->refLms + s->firstEpoch - s->refEpoch + 20u * n;
    ZrPeGpsTime g;
    m_pTime->GetCorrectedGpsTime(L, &g, nullptr, nullptr);
    u32 ms = g.msOfWeek;
    // Rounds to the nearest 6 s subframe boundary, with the end of the week becoming 0: 345602400
    // gives 345600000.
    u32 nearest = (u32)lround(ms / 6000.0) * 6000u;
    if (nearest >= 604800000u) nearest -= 604800000u;
    ZR_LOG(79,
           "<LtsMgr%i::Lms2Gps>[TimeOfPosition(EP=%i,LMS=%i)][usGpsWeek=%i][ulWeekMs=%i][NearestTowAtPos=%i,%"
           "i][ulPrecUsec=%i]\n",
           (int)s->svId, (int)(s->firstEpoch + 20u * n), (int)L, (int)g.week, (int)ms, (int)nearest,
           (int)(nearest / 6000u), (int)g.unc);
    const int sv = s->svId;
    ctXps xps;
    const u32 tlm = m_pBitAid ? m_pBitAid->GetTlmMessage(sv) : 0x4000u;
    const u32 res = m_pBitAid ? m_pBitAid->GetTlmReserved(sv) : 4u;
    const u32 alert = m_pBitAid ? m_pBitAid->GetAlert(sv) : 2u;
    const u32 as = m_pBitAid ? m_pBitAid->GetAntiSpoof(sv) : 2u;
    // When BuildXP reports that not all fields could be predicted, a single match needs a higher
    // score to be believed.
    const float threshold = xps.BuildXP(nearest, tlm, res, alert, as) ? 0.8f : 0.89f;

    u32 win[2] = {0, 0}, msk[2] = {0, 0};
    for (u32 i = 0; i < 64; i++) {
        const u32 w = i / 32, b = 31 - i % 32;
        win[w] |= GetBit(s->data, n + i) << b;
        msk[w] |= GetBit(s->mask, n + i) << b;
    }
    while (n + 64 < s->nBits) {
        // The HOW carries the count of the next subframe start, hence the added 1: 345602400 ms
        // rounds to 57600 and gives 57601. The loop wraps at the end of the week, so 604799000 ms
        // gives 1.
        u32 t = (u32)lround(ms / 6000.0) + 1u;
        while (t > 100799u) t -= 100800u;
        // The buffer spans 12.16 s, so a sliding window crosses at most two 6 s rounding points
        // and three candidates cover it.
        int idx = -1;
        for (int c = 0; c < 3; c++)
            if (xps.GetCandidateTow((u32)c) == t) idx = c;
        if (idx < 0) {
            ZR_LOG(4, "<LtsMgr%i::Search> Reset search (ulNearestTow 0x%lx tow(0) 0x%lx)\n", sv,
                   (unsigned long)t, (unsigned long)xps.GetCandidateTow(0));
            m_slots.Init(s, sv);
            return;
        }
        const float r = xps.Xorr((u32)idx, win, msk);
        if (r > 0.71f) {
            // The predicted pattern begins with the last two bits of the previous subframe, so the
            // TLM word starts 40 ms into the window.
            const u32 lms = L + 40u;
            bool log = true;
            if (s->matchRatio == LtsSlots::kNoMatch) {
                s->matchCount = 1;
                s->towValid = r > threshold;
                s->matchLms = lms;
                // Steps back from the HOW count to the subframe that starts here; 0 wraps to
                // 100799, the last of the week.
                s->matchTow = t == 0 ? 100799u : t - 1u;
                s->matchWords[0] = win[0];
                s->matchWords[1] = win[1];
                // A distance with a remainder of at most 1 after division by 6000 confirms the
                // time of week even when both scores are under the threshold. The stored LMS, TOW
                // and ratio remain those of the earlier match.
                s->matchRatio = r;
            } else if (abs((s32)(lms - s->matchLms) % 6000) <= 1) {
                s->towValid = 1;
                if (s->matchCount < 255) s->matchCount++;
            } else if (r > s->matchRatio) {
                if (s->matchCount < 255) s->matchCount++;
                s->towValid = r > threshold;
                s->matchLms = lms;
                s->matchTow = t == 0 ? 100799u : t - 1u;
                s->matchWords[0] = win[0];
                s->matchWords[1] = win[1];
                s->matchRatio = r;
            } else {
                log = false;
            }
            if (log)
                ZR_LOG(
                    7,
                    "<LtsMgr%i::Match#%i> (DblChk=%c) (Tow=%i) (Lms=%i) (EpCnt=%i,%i) (MatCnt=%f) (FrmId=%i) "
                    "(DcdTLM=%08x) (DcdHOW=%08x)\n",
                    sv, (int)s->matchCount, s->towValid ? 'F' : 'T', (int)s->matchTow, (int)s->matchLms,
                    (int)(s->firstEpoch + 20u * n), (int)s->searchEpoch, (double)r,
                    (int)SubframeIdFromTow(s->matchTow + 1u), (unsigned)win[0], (unsigned)win[1]);
        }
        // One bit on.
        const u32 nd = GetBit(s->data, n + 64), nm = GetBit(s->mask, n + 64);
        // The high word must take the low word's top bit before the low word is shifted.
        win[0] = win[0] << 1 | win[1] >> 31;
        win[1] = win[1] << 1 | nd;
        msk[0] = msk[0] << 1 | msk[1] >> 31;
        msk[1] = msk[1] << 1 | nm;
        n++;
        L += 20u;
        ms += 20u;
        if (ms >= 604800000u) ms -= 604800000u;
        // Kept in the slot so that the next call resumes at the first unscored position. With 100
        // bits and n = 0, 36 windows are scored and searchEpoch advances 720 ms.
        s->searchEpoch += 20u;
    }
    ZR_ASSERT((s32)(s->firstEpoch + 20u * s->nBits - s->searchEpoch) >= 0);
}

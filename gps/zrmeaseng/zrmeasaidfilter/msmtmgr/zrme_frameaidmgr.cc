/*
 * Turns word sightings into subframe phases and answers from them which TOW a boundary near a
 * given time carries. FoundTLM and FoundHOW convert a time tag and a bit count with Phase, then
 * file the result in a slot that Consistent accepts or, failing that, in a rotating one. BestPair
 * looks for a single TLM and HOW pair that agree and have the highest HOW votes; its slots are
 * spared from replacement, and GetAiding extrapolates from them. Slots, rotating indices and votes
 * are shared state, so a report from one channel changes the answer for the others.
 */
#include "zrme_frameaidmgr.h"

#include <math.h>

#include "zrutl_log.h"

static void zrme_frameaidmgr_hook(void) {}

// Marks an empty slot; Consistent refuses it on either side.
static const u32 kNone = 0xFFFFFFFF;

ZrMeFrameAidMgr::ZrMeFrameAidMgr(ZrMePeIf* mePeIf) : m_pMePeIf(mePeIf) {
    CheckPatch(zrme_frameaidmgr_hook);
    Reset();
}

void ZrMeFrameAidMgr::Reset() {
    m_ucTlmIdx = m_ucHowIdx = 0;
    m_cSearching = 0;
    for (u32 i = 0; i < 3; ++i) {
        m_aulTlmMs[i] = m_aulHowMs[i] = m_aulHowTow[i] = kNone;
        m_acHowVotes[i] = 0;
    }
    ZR_LOG(111, "ZrMeFrameAidMgr::Reset()\n");
}

// A count, not a flag: every caller that reports true must later report false once, or IsSearching
// stays set.
void ZrMeFrameAidMgr::SetSearching(bool searching) {
    m_cSearching = (s8)(m_cSearching + (searching ? 1 : -1));
}

bool ZrMeFrameAidMgr::IsSearching() const {
    return m_cSearching != 0;
}

// The second modulo brings negative input into range: -1 gives 100799. 100800 is the number of 6 s
// subframes in a week.
u32 ZrMeFrameAidMgr::WrapTow(s64 tow) const {
    return (u32)(((tow % 100800) + 100800) % 100800);
}

// For example, 10.0 s and 30 bits give 10000 - 600 = 9400 ms.
u32 ZrMeFrameAidMgr::Phase(double timeSec, u32 bits) const {
    u32 t = (u32)(s64)(timeSec * 1000.0);
    u32 m = BitsToMs(bits);
    // A time tag earlier than the bits it covers wraps by one subframe.
    if (t <= m) return t + 6000 - (m % 6000);
    return t - m;
}

// Separation of two phases in bits within one subframe, signed, and the error allowed for it. The
// tolerance grows with age: phases 100000 ms apart give 1 + 23 = 24 ms, rounded up to 2 bits.
void ZrMeFrameAidMgr::Diff(u32 e1, u32 e2, s32& bits, s32& toleranceBits) const {
    u32 d = e1 >= e2 ? e1 - e2 : e2 - e1;
    bits = (s32)(MsToBits(d) % 300);
    if (e1 < e2) bits = -bits;
    // 13 ppm of drift plus 23 ms.
    toleranceBits = (s32)MsToBits((u32)lround((double)d * 13.0 / 1e6) + 23);
}

bool ZrMeFrameAidMgr::Consistent(u32 e1, u32 e2, bool& aligned, bool& near) const {
    aligned = near = false;
    if (e1 == kNone || e2 == kNone) return false;
    s32 r, x;
    Diff(e1, e2, r, x);
    s32 a = r < 0 ? -r : r;
    // Measured to the nearest multiple of 300, so a remainder of 298 bits is 2 bits off and still
    // aligned.
    aligned = (a < 300 - a ? a : 300 - a) < 3;
    // The tolerance reaches 3 bits when the phases are about 22 minutes apart; beyond that the
    // pair is too old to use.
    near = x < 3;
    return aligned && near;
}

// The outputs count only when true is returned. Two equal best pairs give false, even when they
// share the same HOW slot; a later pair with more votes makes the result unique again.
bool ZrMeFrameAidMgr::BestPair(u32& tlm, u32& how) const {
    bool unique = false;
    s32 best = -1000;
    for (u32 i = 0; i < 3; ++i) {
        for (u32 j = 0; j < 3; ++j) {
            bool aligned, near;
            if (!Consistent(m_aulTlmMs[i], m_aulHowMs[j], aligned, near)) continue;
            if (m_acHowVotes[j] > best) {
                best = m_acHowVotes[j];
                tlm = i;
                how = j;
                unique = true;
            } else if (m_acHowVotes[j] == best) {
                unique = false;
            }
        }
    }
    return unique;
}

void ZrMeFrameAidMgr::LogAiding(double timeSec) {
    u32 tow = 0;
    s32 bits = 0, tol = 0;
    bool ok = GetAiding(timeSec, tow, bits, tol);
    ZR_LOG(111, "%s == FrameAidMgr::GetAiding(%g, %lu, %d, %d)\n", ok ? "true" : "false", timeSec,
           (unsigned long)tow, (int)bits, (int)tol);
}

void ZrMeFrameAidMgr::FoundTLM(double timeSec, u32 bits) {
    u32 phase = Phase(timeSec, bits);
    bool found = false;
    // Four tries over three slots: without a match the index ends one past where it began, so
    // successive strangers replace the slots in turn.
    for (u32 k = 0; k < 4 && !found; ++k) {
        bool aligned, near;
        if (Consistent(m_aulTlmMs[m_ucTlmIdx], phase, aligned, near)) {
            found = true;
        } else {
            ZR_LOG(111, "ZrMeFrameAidMgr::UpdateAiding bumping TLM index\n");
            m_ucTlmIdx = (u8)((m_ucTlmIdx + 1) % 3);
        }
    }
    u32 i, j;
    // Never overwrite the candidate that the best pair relies on.
    if (!found && BestPair(i, j) && i == m_ucTlmIdx) {
        ZR_LOG(111, "ZrMeFrameAidMgr::UpdateAiding bumping TLM index\n");
        m_ucTlmIdx = (u8)((m_ucTlmIdx + 1) % 3);
    }
    m_aulTlmMs[m_ucTlmIdx] = phase;
    ZR_LOG(111, "ZrMeFrameAidMgr::FoundTLM %d %lu %lu %lu\n", m_ucTlmIdx,
           (unsigned long)(m_aulTlmMs[0] % 6000), (unsigned long)(m_aulTlmMs[1] % 6000),
           (unsigned long)(m_aulTlmMs[2] % 6000));
    LogAiding(timeSec);
}

void ZrMeFrameAidMgr::FoundHOW(double timeSec, u32 bits, u32 tow) {
    u32 phase = Phase(timeSec, bits);
    bool found = false;
    for (u32 k = 0; k < 4 && !found; ++k) {
        u8 c = m_ucHowIdx;
        bool aligned, near;
        if (Consistent(m_aulHowMs[c], phase, aligned, near)) {
            s64 d = (s64)phase - (s64)m_aulHowMs[c];
            // The stored TOW advanced by whole subframes. From phase 4000 with TOW 100799, a HOW
            // at 10010 is 6010 ms later, rounds to 1 subframe and is predicted as TOW 0.
            u32 predicted = WrapTow((s64)llround((double)d / 6000.0) + m_aulHowTow[c]);
            if (predicted == tow) {
                // Another channel reading the same subframe lies within 3000 ms and earns no vote;
                // only a later or earlier subframe does.
                if ((d < 0 ? -d : d) > 3000 && m_acHowVotes[c] < 127) ++m_acHowVotes[c];
                m_aulHowTow[c] = tow;
                m_aulHowMs[c] = phase;
            } else if (m_acHowVotes[c] > -3) {
                --m_acHowVotes[c];
            } else {
                m_acHowVotes[c] = 0;
                m_aulHowTow[c] = tow;
                m_aulHowMs[c] = phase;
            }
            found = true;
        } else {
            // A slot that is empty or too old loses its votes, while one that is merely misaligned
            // keeps them.
            if (!near) m_acHowVotes[c] = 0;
            ZR_LOG(111, "ZrMeFrameAidMgr::UpdateAiding bumping HOW index\n");
            m_ucHowIdx = (u8)((m_ucHowIdx + 1) % 3);
        }
    }
    if (!found) {
        u32 i, j;
        if (BestPair(i, j) && j == m_ucHowIdx) {
            ZR_LOG(111, "ZrMeFrameAidMgr::UpdateAiding bumping HOW index\n");
            m_ucHowIdx = (u8)((m_ucHowIdx + 1) % 3);
        }
        m_acHowVotes[m_ucHowIdx] = 0;
        m_aulHowTow[m_ucHowIdx] = tow;
        m_aulHowMs[m_ucHowIdx] = phase;
    }
    ZR_LOG(111, "ZrMeFrameAidMgr::FoundHOW %d %lu.%d %lu.%d %lu.%d\n", m_ucHowIdx,
           (unsigned long)(m_aulHowMs[0] % 6000), m_acHowVotes[0], (unsigned long)(m_aulHowMs[1] % 6000),
           m_acHowVotes[1], (unsigned long)(m_aulHowMs[2] % 6000), m_acHowVotes[2]);
    LogAiding(timeSec);
}

bool ZrMeFrameAidMgr::GetAiding(double timeSec, u32& tow, s32& bitsToBoundary, s32& toleranceBits) {
    u32 i, j;
    if (!BestPair(i, j)) return false;
    // The newer of the two phases gives the smaller drift tolerance; the signed difference picks
    // it.
    u32 e = (s32)(m_aulTlmMs[i] - m_aulHowMs[j]) > 0 ? m_aulTlmMs[i] : m_aulHowMs[j];
    u32 t = (u32)(s64)(timeSec * 1000.0);
    s32 r, x;
    Diff(t, e, r, x);
    if (r < 0) r += 300;
    // Rounds the distance from the HOW phase to the boundary to whole subframes. With the HOW at
    // 4000 and TOW 7, time 17000 gives r = 50, a span of 13000 + 3000 - 1000 = 15000 and q = 2, so
    // TOW 9 at 16000.
    s64 span = (s64)t - (s64)m_aulHowMs[j] + 3000 - (s64)BitsToMs((u32)r);
    s64 q = span >= 0 ? span / 6000 : -((-span + 5999) / 6000);
    tow = WrapTow(q + m_aulHowTow[j]);
    bitsToBoundary = r;
    toleranceBits = x;
    // The outputs are already written when the tolerance is too wide, so callers must go by the
    // result.
    return x < 3;
}

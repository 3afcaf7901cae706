/*
 * Gathers words 3 to 10 of GPS subframes 1 to 3 over repeated broadcasts until they form one
 * consistent ephemeris. AddSubframe passes each word to AddWord, which tests parity and votes it
 * into a current or alternate slot; CheckIod then looks for a change of data issue, and ChainCheck
 * links neighbouring words through their parity bits. A slot holds 24 data bits in bits 31-8, four
 * carry bits in 7-4 (the previous word's D29 and D30, then its own) and a sighting count in 3-0. A
 * count above 1 means confirmed, and the confirmed and chain masks must follow changes to current
 * slots.
 */
#include "zrpe_ephstitch.h"

#include <string.h>

#include "zrutl_log.h"

namespace {

// Data-bit masks of the six parity equations (D1 in bit 29 ... D24 in bit 6), D25-D30
// without their D29* / D30* term.
u32 Bits(const int* d, int n) {
    u32 m = 0;
    for (int i = 0; i < n; i++) m |= 1u << (30 - d[i]);
    return m;
}

const int kP25[] = {1, 2, 3, 5, 6, 10, 11, 12, 13, 14, 17, 18, 20, 23};
const int kP26[] = {2, 3, 4, 6, 7, 11, 12, 13, 14, 15, 18, 19, 21, 24};
const int kP27[] = {1, 3, 4, 5, 7, 8, 12, 13, 14, 15, 16, 19, 20, 22};
const int kP28[] = {2, 4, 5, 6, 8, 9, 13, 14, 15, 16, 17, 20, 21, 23};
const int kP29[] = {1, 3, 5, 6, 7, 9, 10, 14, 15, 16, 17, 18, 21, 22, 24};
const int kP30[] = {3, 5, 6, 8, 9, 10, 11, 13, 15, 19, 22, 23, 24};

#define ZRPE_N(a) (int)(sizeof(a) / sizeof((a)[0]))

// Yields the previous word's D29 or D30 as implied by this equation, not a pass or fail flag,
// because that term is the only one left out of the sum.
u32 Syndrome(u32 raw, const int* d, int n, int parityBit) {
    // parityBit: 25..30, found in raw bit 30 - parityBit.
    return ZrPeEphStitchMgr::Parity((raw & Bits(d, n)) | (raw & (1u << (30 - parityBit))));
}

// Bit w is slot w. 0xF1 leaves slots 1 to 3 of the first subframe optional.
const u8 kRequired[3] = {0xF1, 0xFF, 0xFF};

}  // namespace

u32 ZrPeEphStitchMgr::Parity(u32 v) {
    v ^= v >> 16;
    v ^= v >> 8;
    v ^= v >> 4;
    v ^= v >> 2;
    v ^= v >> 1;
    return v & 1;
}

void ZrPeEphStitchMgr::ClearWords() {
    memset(m_cur, 0, sizeof m_cur);
    memset(m_alt, 0, sizeof m_alt);
    memset(m_confirmed, 0, sizeof m_confirmed);
    m_chainChecked = 0;
}

void ZrPeEphStitchMgr::Reset(u32 t) {
    ClearWords();
    m_startLms = t;
    memset(m_seen, 0, sizeof m_seen);
    m_iodKnown = 0;
    m_iodMatch = 0;
}

// The same word received with inverted polarity has all four carry bits flipped while its data
// stays equal, so carry 0x4 also matches 0xB. An empty slot matches nothing.
bool ZrPeEphStitchMgr::MatchWord(u32 entry, u32 m) {
    if (Count(entry) == 0) return false;
    if ((entry & 0xFFFFFF00u) != (m & 0xFFFFFF00u)) return false;
    const u32 pe = (entry >> 4) & 0xF, pm = (m >> 4) & 0xF;
    return pe == pm || pe == (pm ^ 0xF);
}

void ZrPeEphStitchMgr::UpdateConfirmed(u32 s, u32 w) {
    if (Count(m_cur[s][w]) > 1) {
        m_confirmed[s] = (u8)(m_confirmed[s] | (1u << w));
    } else {
        m_confirmed[s] = (u8)(m_confirmed[s] & ~(1u << w));
        m_chainChecked = (u8)(m_chainChecked & ~(1u << s));
    }
}

void ZrPeEphStitchMgr::SetWordCount(u32* entry, u32 count, u32 s, u32 w, bool current) {
    *entry = (*entry & ~0xFu) | (count & 0xF);
    if (current) UpdateConfirmed(s, w);
}

void ZrPeEphStitchMgr::IncWordCount(u32 s, u32 w, bool certain) {
    u32& c = m_cur[s][w];
    ZR_ASSERT(!(Count(c) == 0 && (m_chainChecked & (1u << s)) && !(s == 0 && w >= 1 && w <= 3)));
    // One certain sighting adds 2 and so confirms a word at once; uncertain ones need two. The
    // count saturates at 15 because it has only four bits.
    u32 n = Count(c) + (certain ? 2 : 1);
    if (n > 15) n = 15;
    SetWordCount(&c, n, s, w, true);
}

void ZrPeEphStitchMgr::DecWordCount(u32 s, u32 w) {
    const u32 n = Count(m_cur[s][w]);
    SetWordCount(&m_cur[s][w], n ? n - 1 : 0, s, w, true);
}

// Keeps the data but caps counts at 1, so one more sighting confirms a word again. Current words
// seen in this frame keep their votes; alternates are always capped.
void ZrPeEphStitchMgr::UnconfirmWords(const u32* unseen) {
    for (u32 s = 0; s < 3; s++)
        for (u32 w = 0; w < 8; w++) {
            const u32 key = (s << 4) | w;
            if ((unseen[key / 32] >> (key % 32)) & 1) {
                const u32 n = Count(m_cur[s][w]);
                SetWordCount(&m_cur[s][w], n < 1 ? n : 1, s, w, true);
            }
            const u32 a = Count(m_alt[s][w]);
            SetWordCount(&m_alt[s][w], a < 1 ? a : 1, s, w, false);
        }
}

void ZrPeEphStitchMgr::AddWord(u32 s, u32 w, u32 raw) {
    ZR_ASSERT(w <= 7);
    if (raw & 0x80000000u) return;
    const u32 a = Syndrome(raw, kP25, ZRPE_N(kP25), 25), b = Syndrome(raw, kP27, ZRPE_N(kP27), 27),
              c = Syndrome(raw, kP30, ZRPE_N(kP30), 30);
    const u32 d = Syndrome(raw, kP26, ZRPE_N(kP26), 26), e = Syndrome(raw, kP28, ZRPE_N(kP28), 28),
              f = Syndrome(raw, kP29, ZRPE_N(kP29), 29);
    // Equations 25, 27 and 30 share the previous D29, and 26, 28 and 29 share its D30.
    // Disagreement within a group means a bit error, and the word is dropped before any slot
    // changes.
    if (a != b || a != c || d != e || d != f) return;
    const u32 p = (a << 1) | d;
    u32 h = (p << 2) | (raw & 3);
    // The word before slot 0 ends in two zero bits, as does slot 7 itself, which fixes the
    // polarity at both ends. With p = 3 and last bits 01, h is 0xD and flips to 0x2, which passes;
    // p = 1 or 2 fails either way.
    if (w == 0) {
        if (p != 0) h ^= 0xF;
        if ((h >> 2) != 0) return;
    } else if (w == 7) {
        if ((h & 3) != 0) h ^= 0xF;
        if ((h & 3) != 0) return;
    }
    const u32 m = ((raw << 2) & 0xFFFFFF00u) | (h << 4);
    const bool certain = (raw & 0x40000000u) == 0;
    u32& cur = m_cur[s][w];
    u32& alt = m_alt[s][w];
    if (Count(cur) == 0) {
        cur = m;
        // Must precede IncWordCount, which asserts that an empty slot is not in a chain-checked
        // subframe.
        m_chainChecked = (u8)(m_chainChecked & ~(1u << s));
        IncWordCount(s, w, certain);
    } else if (MatchWord(cur, m)) {
        IncWordCount(s, w, certain);
    } else if (certain) {
        // The displaced word keeps its count as alternate, so a single further sighting can bring
        // it back if it had any votes.
        alt = cur;
        cur = m;
        m_chainChecked = (u8)(m_chainChecked & ~(1u << s));
        IncWordCount(s, w, true);
    } else {
        if (!MatchWord(alt, m)) alt = m;
        const u32 n = Count(alt) + 1;
        SetWordCount(&alt, n > 15 ? 15 : n, s, w, false);
        // A first uncertain sighting only waits as alternate and is not marked seen; the second
        // swaps it in, whatever count the current word has.
        if (Count(alt) <= 1) return;
        const u32 t = cur;
        cur = alt;
        alt = t;
        m_chainChecked = (u8)(m_chainChecked & ~(1u << s));
        UpdateConfirmed(s, w);
    }
    const u32 key = (s << 4) | w;
    m_seen[key / 32] |= 1u << (key % 32);
}

int ZrPeEphStitchMgr::CheckIod() {
    // Slots whose top eight data bits carry the issue number: word 8 of subframe 1, word 3 of
    // subframe 2, word 10 of subframe 3.
    static const u32 kSub[3] = {0, 1, 2}, kIdx[3] = {5, 0, 7};
    bool anyConfirmed = false;
    for (int i = 0; i < 3; i++) {
        const u32 e = m_cur[kSub[i]][kIdx[i]];
        if (Count(e) <= 1) continue;
        anyConfirmed = true;
        const u8 iod = (u8)(e >> 24);
        if (m_iodKnown) {
            if (iod != m_iod) {
                // Forgetting the old number lets the caller's second call adopt the new one, once
                // stale words have been unconfirmed.
                m_iodKnown = 0;
                return 1;
            }
        } else {
            m_iodKnown = 1;
            m_iod = iod;
            return 1;
        }
    }
    // Single sightings count only when no issue word is confirmed, and then two of them must
    // agree.
    if (anyConfirmed) return 0;
    u32 e[3];
    for (int i = 0; i < 3; i++) e[i] = m_cur[kSub[i]][kIdx[i]];
    static const int kPairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    bool inPair[3] = {false, false, false};
    bool found = false;
    u8 cand = 0;
    for (const auto& pr : kPairs) {
        const u32 x = e[pr[0]], y = e[pr[1]];
        if (Count(x) > 0 && Count(y) > 0 && (x >> 24) == (y >> 24)) {
            inPair[pr[0]] = inPair[pr[1]] = true;
            cand = (u8)(x >> 24);
            found = true;
        }
    }
    if (!found) return 0;
    u32 weight = 0;
    for (int i = 0; i < 3; i++)
        if (inPair[i]) weight += Count(e[i]);
    if (weight < 2) return 0;
    if (!m_iodKnown) {
        m_iodKnown = 1;
        m_iod = cand;
        return 1;
    }
    if (m_iod != cand) {
        m_iodKnown = 0;
        return 1;
    }
    return 0;
}

void ZrPeEphStitchMgr::ChainCheck(u32 s) {
    if ((m_confirmed[s] & kRequired[s]) != kRequired[s] || (m_chainChecked & (1u << s))) return;
    u32 v = 0;
    // Walks backwards from the known zero ending of slot 7, flipping a word's polarity where
    // needed. If slot 7 has carry 0xC, slot 6 must end in 11; its 0x4 becomes 0xB, and slot 5 must
    // then end in 10.
    for (int n = 7; n >= 0; n--) {
        u32& c = m_cur[s][n];
        if (Count(c) <= 1) break;
        if (((c >> 4) & 3) != v) {
            c ^= 0xF0;
            if (((c >> 4) & 3) != v) {
                DecWordCount(s, (u32)n);
                for (int k = n; Count(m_cur[s][k]) == 0 && k < 7; k++) DecWordCount(s, (u32)(k + 1));
                m_chainChecked = (u8)(m_chainChecked & ~(1u << s));
                return;
            }
        }
        v = (c >> 6) & 3;
    }
    // The walk may have flipped slot 0 or stopped at an optional slot, so both ends are tested
    // again; failure costs every word one vote.
    if (((m_cur[s][7] >> 4) & 3) != 0 || ((m_cur[s][0] >> 6) & 3) != 0) {
        for (u32 w = 0; w < 8; w++) DecWordCount(s, w);
        m_chainChecked = (u8)(m_chainChecked & ~(1u << s));
    } else {
        m_chainChecked = (u8)(m_chainChecked | (1u << s));
    }
}

int ZrPeEphStitchMgr::AddSubframe(const ZrMeGpsSubframe* meas, u32 now) {
    ZR_ASSERT(meas != nullptr);
    ZR_ASSERT(meas->m_ucSubframeId >= 1 && meas->m_ucSubframeId <= 3);
    const u32 s = meas->m_ucSubframeId - 1u;
    // Removing the 6 s spacing gives subframes of one 30 s frame the same number: 66, 72 and 78
    // all give 2.
    const u32 frame = (meas->m_ulTowSec - 6 * s) / 30;
    const u32 r = meas->m_aulWords[s == 0 ? 7 : (s == 1 ? 2 : 9)];
    const s32 since = (s32)(now - m_startLms);
    // The signed difference survives counter wrap; words collected from six hours ago or more are
    // discarded.
    if (since > 21599999 || since < -21599999) Reset(now);
    if (frame != m_frame) {
        memset(m_seen, 0, sizeof m_seen);
        m_iodMatch = 0;
        m_frame = frame;
    }
    for (u32 w = 0; w < 8; w++) AddWord(s, w, meas->m_aulWords[w + 2]);
    if (CheckIod()) {
        u32 unseen[3];
        // m_seen protects words already received in this frame, since they belong with the new
        // issue.
        for (int i = 0; i < 3; i++) unseen[i] = ~m_seen[i];
        UnconfirmWords(unseen);
        memset(m_seen, 0, sizeof m_seen);
        m_startLms = now;
        CheckIod();
    }
    ChainCheck(s);
    // The issue number must also have been received in the current frame, so a complete but old
    // set is not reported by itself.
    if ((r & 0x80000000u) == 0 && ((r >> 22) & 0xFF) == m_iod) m_iodMatch = 1;
    return m_iodMatch && (m_confirmed[0] & 0xF1) == 0xF1 && m_confirmed[1] == 0xFF &&
                   m_confirmed[2] == 0xFF && (m_chainChecked & 7) == 7
               ? 1
               : 0;
}

/*
 * Finds GLONASS navigation strings in the 10 ms symbols of two streams, FLL in report a and PLL in
 * report b, checks their parity and passes them on with a time of day. Update is the entry:
 * SearchManCoded looks for the time mark in stored plus new symbols, and once it is known, report
 * pairs flagged as wiped off go through ProcessWipedOff as 20 ms bits. Both paths end in Deliver,
 * which reads the time from string 1 and carries it on to later strings. The timing found also
 * feeds GetWipeoffBits. The search state sits in m_otData, which SetState clears.
 */
#include "zrme_glonassframemgr.h"

#include <string.h>

#include "zrutl_log.h"
#include "zrutl_str_format.h"

static void zrme_glonassframemgr_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/msmtmgr/zrme_glonassframemgr";

namespace {

// The first symbol is the highest bit, so the 30 mark symbols fill the top and the low two bits
// belong to the next string. A match therefore ends 20 ms after that string began.
const u32 kTm32 = 0xF8DD4259;  // the time mark, then the symbols 0, 1 of the next string
// Bit k is set where symbols k and k+1 differ: kTm32 ^ (kTm32 >> 1) is 0x84B3E375, used without
// its top bit. An inverted stream gives the same value.
const u32 kTmt = 0x04B3E375;   // its 31 transitions
// The time mark in order of transmission.
const char kTimeMark[] = "111110001101110101000010010110";
// 256 symbols fill the eight words that SaveBits writes back, enough for one 200-symbol string and
// part of the next.
const u32 kMaxHist = 256;
// 100 is the limit that Update puts on the symbols of a report; more would overrun the arrays in
// Lin.
const u32 kLin = kMaxHist + 100;

// The eight check sums C1-C7 and C-sigma over string bits 84-1 in decoded form.
const u32 kMasks[8][3] = {
    {0xAAAAB555, 0x55556AAA, 0xD5B01000}, {0xCCCCD999, 0x9999B333, 0x66D02000},
    {0x0F0F1E1E, 0x1E1E3C3C, 0x78E04000}, {0x0FF01FE0, 0x1FE03FC0, 0x7F008000},
    {0xF0001FFF, 0xE0003FFF, 0x80010000}, {0x00001FFF, 0xFFFFC000, 0x00020000},
    {0xFFFFE000, 0x00000000, 0x00040000}, {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFF000},
};
// The 84 string positions of the decoded form (bits 11-0 of word 2 hold none).
const u32 kPosMask[3] = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFF000};
const u32 kNumPos = 84;

// Position 0 is the highest bit of word 0; position 33 is word 1, shift 30.
u32 get_bit(const u32* w, u32 i) {
    return (w[i / 32] >> (31 - i % 32)) & 1;
}
void put_bit(u32* w, u32 i, u32 v) {
    u32 m = 1u << (31 - i % 32);
    if (v)
        w[i / 32] |= m;
    else
        w[i / 32] &= ~m;
}

// One stream's stored symbols followed by the report's, in time order.
struct Lin {
    // Entries 0 to hist - 1 are stored symbols and the next n are new; lm holds the flag bit that
    // goes with each symbol. epoch is the end of the last new symbol.
    u8 sym[kLin];
    u8 lm[kLin];
    u32 hist;
    u32 n;
    u32 epoch;
    void Build(const u32* bits, const u32* lmag, u32 epCnt, u32 cnt, const ZrMeChanMeasRpt& r, u32 rn) {
        epoch = r.m_ulEpochCnt;
        n = rn;
        // The epoch counts milliseconds at the end of a block. 100 symbols ending at 5000 began at
        // 4000, so the history is used only if it ended at exactly 4000.
        bool continuous = cnt && r.m_ulEpochCnt - 10 * rn == epCnt;
        hist = continuous ? cnt : 0;
        for (u32 i = 0; i < hist; ++i) {
            sym[i] = (u8)get_bit(bits, i);
            lm[i] = (u8)get_bit(lmag, i);
        }
        for (u32 i = 0; i < rn; ++i) {
            sym[hist + i] = (u8)get_bit(r.m_aulBits, i);
            lm[hist + i] = (u8)get_bit(r.m_aulBits2, i);
        }
    }
};

// Transition terms of a register pair (symbols r, weak flags g): +weight for a
// transition, -weight for none, weight 2 for strong symbols.
void terms(u32 r, u32 g, bool pll, s32 out[31]) {
    // Bit k compares symbol k with the one received just before it. Bit 31 has no partner, which
    // is why only 31 terms exist.
    u32 t = r ^ (r >> 1);
    for (u32 k = 0; k < 31; ++k) {
        // The PLL stream is strong only if both symbols of the pair have a clear flag; for the FLL
        // stream the later symbol's flag decides alone.
        bool strong = pll ? !((g >> k) & 3) : !((g >> k) & 1);
        s32 w = strong ? 2 : 1;
        out[k] = ((t >> k) & 1) ? w : -w;
    }
}

// Gives 1 when an odd number of the bits selected by the mask is set, which is a failed check.
u32 parity3(const u32* a, const u32* m) {
    return (u32)(__builtin_parity(a[0] & m[0]) ^ __builtin_parity(a[1] & m[1]) ^
                 __builtin_parity(a[2] & m[2]));
}

// Per-position syndromes (the column of the check sums, C-sigma in bit 7), the position
// of each syndrome, and for each even syndrome X the positions q that pair with a higher
// position of syndrome syn(q) ^ X.
struct GlnsCode {
    // The last mask covers all 84 positions, so bit 7 is set in each single syndrome and clear in
    // the XOR of two. That is why 128 entries are enough for pairs.
    u8 syn[kNumPos];
    s8 posOf[256];
    u32 pairs[128][3];
    GlnsCode() {
        memset(posOf, -1, sizeof posOf);
        memset(pairs, 0, sizeof pairs);
        for (u32 m = 0; m < kNumPos; ++m) {
            u32 v = 0;
            for (u32 r = 0; r < 8; ++r) v |= get_bit(kMasks[r], m) << r;
            syn[m] = (u8)v;
            // The lowest position keeps a syndrome; -1 stays where no single position produces it.
            if (posOf[v] < 0) posOf[v] = (s8)m;
        }
        // h starts above q, so a pair is stored once, under its lower position.
        for (u32 x = 1; x < 128; ++x)
            for (u32 q = 0; q < kNumPos; ++q)
                for (u32 h = q + 1; h < kNumPos; ++h)
                    if ((u32)(syn[q] ^ syn[h]) == x) put_bit(pairs[x], q, 1);
    }
};
const GlnsCode& glns_code() {
    // Built on the first call and only read afterwards.
    static const GlnsCode code;
    return code;
}

void log_bits(u32 code, const char* title, const u32* w, u32 n) {
    if (!zrutl_log_enabled(code)) return;
    zrutl_log->Printf(code, "%s", title);
    for (u32 i = 0; i < n; ++i) zrutl_log->Printf(code, "%u", (unsigned)get_bit(w, i));
    zrutl_log->Printf(code, "\n");
}

void log_words(u32 code, const char* title, const u32* w, u32 n) {
    if (!zrutl_log_enabled(code)) return;
    zrutl_log->Printf(code, "%s", title);
    for (u32 i = 0; i < n; ++i) zrutl_log->Printf(code, "%08lx ", (unsigned long)w[i]);
    zrutl_log->Printf(code, "\n");
}

}  // namespace

ZrMeGlonassFrameMgr::ZrMeGlonassFrameMgr(u8 sv, ZrMePeIf* mePeIf)
    : m_eState(0), m_ucSvId(sv), m_pMePeIf(mePeIf) {
    CheckPatch(zrme_glonassframemgr_hook);
    SetState(0);
    ZR_LOG(111, "SearchState called from constructor\n");
}

// Setting a state is also a full reset, even when the state does not change: stored symbols,
// string timing, time of day and wipe-off windows all become zero. The memory is cleared in place,
// so references to m_otData stay valid.
void ZrMeGlonassFrameMgr::SetState(u32 state) {
    if (state >= 2) zrutl_assert_failed(kUnit, 62);
    m_eState = state;
    memset(&m_otData, 0, sizeof m_otData);
}

ZrMeGlnsSearchData& ZrMeGlonassFrameMgr::GetSearchData() {
    if (m_eState != 0) zrutl_assert_failed(kUnit, 69);
    return m_otData;
}

ZrMeGlnsSearchData& ZrMeGlonassFrameMgr::GetSyncedData() {
    if (m_eState != 1) zrutl_assert_failed(kUnit, 75);
    return m_otData;
}

// Position 0 of the decoded form is string bit 84. The masks leave out the low 12 bits of word 2,
// so their content does not affect the result.
bool ZrMeGlonassFrameMgr::CheckParity(const u32 s[3]) const {
    for (auto& m : kMasks)
        if (parity3(s, m)) return false;
    return true;
}

// Treats the unknown positions as erasures and solves the eight parity equations for them; if
// equations are left over and fail, it may also flip one candidate position. s can be changed even
// when the result is false, so a caller that still needs it must pass a copy.
bool ZrMeGlonassFrameMgr::SolveErasures(u32 s[3], const u32 unknown[3], const u32 candidates[3]) const {
    const GlnsCode& code = glns_code();
    u32 rows[8][3];
    memcpy(rows, kMasks, sizeof rows);
    u32 un[3], k[3];
    for (u32 j = 0; j < 3; ++j) {
        un[j] = unknown[j] & kPosMask[j];
        k[j] = candidates[j] & kPosMask[j];
    }
    // Elimination: each unknown position gets a pivot row of its own that no other row
    // shares.
    u32 pivotPos[8];
    // x gathers the XOR of the syndromes of the unknown positions, and later of the flipped one,
    // for the test against other solutions at the end.
    u32 np = 0, x = 0;
    for (s32 w = 2; w >= 0; --w) {
        for (u32 b = 0; b < 32; ++b) {
            if (!((un[w] >> b) & 1)) continue;
            // Turns bit b of word w into a position: word 2, bit 12 gives 64 + 31 - 12 = 83, the
            // last one.
            u32 m = (u32)w * 32 + 31 - b;
            x ^= code.syn[m];
            u32 r = np;
            while (r < 8 && !((rows[r][w] >> b) & 1)) ++r;
            // No unused row holds this position, so the unknowns depend on each other or number
            // more than eight and cannot be determined. Leaving here also keeps pivotPos within
            // its eight entries.
            if (r == 8) return false;
            if (r != np)
                for (u32 j = 0; j < 3; ++j) {
                    u32 t = rows[r][j];
                    rows[r][j] = rows[np][j];
                    rows[np][j] = t;
                }
            for (u32 o = 0; o < 8; ++o)
                if (o != np && ((rows[o][w] >> b) & 1))
                    for (u32 j = 0; j < 3; ++j) rows[o][j] ^= rows[np][j];
            pivotPos[np++] = m;
        }
    }
    // Unknown bits start as zero, so an odd pivot row later means that its own unknown must be
    // one.
    for (u32 j = 0; j < 3; ++j) s[j] &= ~un[j];
    u32 cand[3] = {k[0], k[1], k[2]};
    s32 flipped = -1;
    u32 odd = 0;
    // Rows run downwards so that those without unknowns are judged first, and an error is flipped
    // before the pivot rows derive bits that depend on it.
    for (s32 row = 7; row >= 0; --row) {
        u32 par = parity3(s, rows[row]);
        if ((u32)row >= np) {
            // Rows free of unknowns: odd ones point at the one error among the candidates.
            if (par) {
                if (flipped >= 0) return false;
                ++odd;
                // A single wrong bit lies in every odd row and in no even one, so each row narrows
                // the candidates. Unknown positions drop out here, because elimination has removed
                // them from these rows.
                for (u32 j = 0; j < 3; ++j) cand[j] &= rows[row][j];
            } else {
                for (u32 j = 0; j < 3; ++j) cand[j] &= ~rows[row][j];
            }
            if ((u32)row == np && odd) {
                u32 n = (u32)(__builtin_popcount(cand[0]) + __builtin_popcount(cand[1]) +
                              __builtin_popcount(cand[2]));
                // With none left, no single flip explains the failed rows; with several, the rows
                // cannot tell them apart.
                if (n != 1) return false;
                u32 m = 0;
                while (!get_bit(cand, m)) ++m;
                put_bit(s, m, !get_bit(s, m));
                x ^= code.syn[m];
                flipped = (s32)m;
                odd = 0;
                // The flipped bit was in all the odd free rows and in no even one, so these rows
                // are now even and the second pass can go on to the pivot rows.
                row = 7;  // the loop steps on to row 6
            }
        } else if (par) {
            // This position occurs in no other row, so setting it repairs this row and leaves the
            // rest as they were.
            put_bit(s, pivotPos[row], 1);
        }
    }
    // Another string that fits as well as this one leaves it unsolved.
    s32 q = code.posOf[x & 0xFF];
    if (x && q >= 0) return !(get_bit(k, (u32)q) && !get_bit(un, (u32)q));
    // A clear bit 7 means that x came from an even number of positions. No single position can
    // match it then, so pairs are tried.
    if (x && !(x & 0x80)) {
        const u32* ps = code.pairs[x];
        for (u32 p = 0; p < kNumPos; ++p) {
            if (!get_bit(ps, p)) continue;
            for (u32 h = p + 1; h < kNumPos; ++h) {
                if ((u32)(code.syn[p] ^ code.syn[h]) != x) continue;
                bool inBoth = (get_bit(k, p) || get_bit(un, p)) && (get_bit(k, h) || get_bit(un, h));
                bool outside = (get_bit(k, p) && !get_bit(un, p) && (s32)p != flipped) ||
                               (get_bit(k, h) && !get_bit(un, h) && (s32)h != flipped);
                if (inBoth && outside) return false;
            }
        }
    }
    return true;
}

// Serves the log only: it votes the candidates into one string and tries to repair it, but the
// outcome is neither stored nor delivered.
void ZrMeGlonassFrameMgr::Diagnose(const u32 cand[4][3], const u32 candLm[4][3], const bool have[4]) const {
    u32 hist[17] = {0};
    u32 comb[3] = {0, 0, 0};
    u32 mask[5][3];
    u32 count[5] = {0};
    memset(mask, 0, sizeof mask);
    for (u32 m = 0; m < kNumPos; ++m) {
        s32 v = 0;
        for (u32 c = 0; c < 4; ++c) {
            if (!have[c]) continue;
            s32 t = get_bit(cand[c], m) ? 1 : -1;
            v += get_bit(candLm[c], m) ? 2 * t : t;
        }
        // Four candidates with at most 2 each keep v between -8 and 8, which the offset maps to 0
        // to 16.
        ++hist[v + 8];
        if (v > 0) put_bit(comb, m, 1);
        u32 a = (u32)(v < 0 ? -v : v);
        // The sets are nested: mask[i] holds the positions whose vote is at most i in either
        // direction. A vote of -2 enters masks 2, 3 and 4, and mask 0 holds the ties.
        for (u32 i = 0; i < 5; ++i)
            if (a <= i) {
                put_bit(mask[i], m, 1);
                ++count[i];
            }
    }
    if (zrutl_log_enabled(111)) {
        zrutl_log->Printf(111, "Scores: ");
        for (u32 i = 0; i < 17; ++i) zrutl_log->Printf(111, "%2d ", (int)hist[i]);
        zrutl_log->Printf(111, "\n");
    }
    ZR_LOG(111, "Data Bits %08lx%08lx%08lx\n", (unsigned long)comb[0], (unsigned long)comb[1],
           (unsigned long)comb[2]);
    for (u32 i = 0; i < 5; ++i)
        ZR_LOG(111, "LMag Bits %08lx%08lx%08lx %d\n", (unsigned long)mask[i][0], (unsigned long)mask[i][1],
               (unsigned long)mask[i][2], (int)count[i]);
    if (!count[0] && CheckParity(comb)) {
        ZR_LOG(111, "Combined word passed parity!\n");
        return;
    }
    // Takes the least certain positions as unknown and the next wider set as candidates for one
    // wrong bit, widening both until SolveErasures accepts a result.
    for (u32 i = 0; i < 4; ++i) {
        u32 t[3] = {comb[0], comb[1], comb[2]};
        if (!SolveErasures(t, mask[i], mask[i + 1])) continue;
        ZR_LOG(111, "solved %08lx%08lx%08lx %d %d\n", (unsigned long)t[0], (unsigned long)t[1],
               (unsigned long)t[2], (int)i, (int)CheckParity(t));
        return;
    }
}

// Appends a report to one stream's history, newest symbol last. A gap in the epochs drops the old
// symbols, and so does a report whose count Update set to zero once time has moved on. epCnt takes
// the report's epoch in either case.
void ZrMeGlonassFrameMgr::SaveBits(u32* bits, u32* lmag, u32& epCnt, u16& cnt, const u32* rBits,
                                   const u32* rLMag, u32 rEpCnt, u32 rCnt) {
    if (rCnt > 100) rCnt = 100;
    if (rEpCnt - 10 * rCnt != epCnt) cnt = 0;
    // The oldest symbols give way: 200 stored plus 100 new drops 44 and keeps 156 + 100 = 256.
    u32 drop = cnt + rCnt > kMaxHist ? cnt + rCnt - kMaxHist : 0;
    // The result is built aside because bits and lmag are still being read while their symbols
    // move down.
    u32 nb[8] = {0}, nl[8] = {0};
    u32 k = 0;
    for (u32 i = drop; i < cnt; ++i, ++k) {
        put_bit(nb, k, get_bit(bits, i));
        put_bit(nl, k, get_bit(lmag, i));
    }
    for (u32 i = 0; i < rCnt; ++i, ++k) {
        put_bit(nb, k, get_bit(rBits, i));
        put_bit(nl, k, get_bit(rLMag, i));
    }
    memcpy(bits, nb, sizeof nb);
    memcpy(lmag, nl, sizeof nl);
    cnt = (u16)k;
    epCnt = rEpCnt;
}

// Both reports must belong to this satellite. They are copied because the symbol counts are
// limited and may be zeroed below.
void ZrMeGlonassFrameMgr::Update(const ZrMeChanMeasRpt& a0, const ZrMeChanMeasRpt& b0) {
    if (a0.m_usSvId != m_ucSvId || b0.m_usSvId != m_ucSvId) zrutl_assert_failed(kUnit, 81);
    ZrMeChanMeasRpt a(a0), b(b0);
    if (a.m_ucNumBits > 100) a.m_ucNumBits = 100;
    if (b.m_ucNumBits > 100) b.m_ucNumBits = 100;
    if (zrutl_log_enabled(111)) {
        char t[64];
        zrutl_snprintf(t, sizeof t, "GLN[I,%02d,B,F,%ld,%ld] ", m_ucSvId, (long)a.m_ulEpochCnt,
                       (long)a.m_ulSysCnt);
        log_words(111, t, a.m_aulBits, (a.m_ucNumBits + 31u) / 32);
        zrutl_snprintf(t, sizeof t, "GLN[I,%02d,B,P,%ld,%ld] ", m_ucSvId, (long)b.m_ulEpochCnt,
                       (long)b.m_ulSysCnt);
        log_words(111, t, b.m_aulBits, (b.m_ucNumBits + 31u) / 32);
        zrutl_snprintf(t, sizeof t, "GLN[I,%02d,L,F,%ld,%ld] ", m_ucSvId, (long)a.m_ulEpochCnt,
                       (long)a.m_ulSysCnt);
        log_words(111, t, a.m_aulBits2, (a.m_ucNumBits + 31u) / 32);
        zrutl_snprintf(t, sizeof t, "GLN[I,%02d,L,P,%ld,%ld] ", m_ucSvId, (long)b.m_ulEpochCnt,
                       (long)b.m_ulSysCnt);
        log_words(111, t, b.m_aulBits2, (b.m_ucNumBits + 31u) / 32);
    }
    // Done after the logging above, so the log still shows the symbols received. With a count of
    // zero the epochs move on but no symbols are used.
    if (!a.m_otFlags.IsMember(ZRME_RPT_GOOD)) a.m_ucNumBits = 0;
    if (!b.m_otFlags.IsMember(ZRME_RPT_GOOD)) b.m_ucNumBits = 0;
    if (m_eState == 0) {
        // Wiped-off bits can only be placed in a string when the timing is known, and both streams
        // must have that form; any other pair goes to the time mark search.
        if (m_otData.m_bTmKnown && a.m_otFlags.IsMember(ZRME_RPT_WIPED) &&
            b.m_otFlags.IsMember(ZRME_RPT_WIPED))
            ProcessWipedOff(a, b);
        else
            SearchManCoded(a, b);
    } else if (m_eState == 1) {
        SyncedUpdate(a, b);
    } else {
        zrutl_assert_failed(kUnit, 129);
    }
    if (m_eState == 0 && zrutl_log_enabled(111)) {
        char t[64];
        const ZrMeGlnsSearchData& d = m_otData;
        zrutl_snprintf(t, sizeof t, "GLN[S,%02d,B,F,%ld] ", m_ucSvId, (long)d.m_ulFllEpCnt);
        log_words(111, t, d.m_aulFllBits, (d.m_usFllCnt + 31u) / 32);
        zrutl_snprintf(t, sizeof t, "GLN[S,%02d,B,P,%ld] ", m_ucSvId, (long)d.m_ulPllEpCnt);
        log_words(111, t, d.m_aulPllBits, (d.m_usPllCnt + 31u) / 32);
        zrutl_snprintf(t, sizeof t, "GLN[S,%02d,L,F,%ld] ", m_ucSvId, (long)d.m_ulFllEpCnt);
        log_words(111, t, d.m_aulFllLMag, (d.m_usFllCnt + 31u) / 32);
        zrutl_snprintf(t, sizeof t, "GLN[S,%02d,L,P,%ld] ", m_ucSvId, (long)d.m_ulPllEpCnt);
        log_words(111, t, d.m_aulPllLMag, (d.m_usPllCnt + 31u) / 32);
    } else if (m_eState > 1) {
        zrutl_assert_failed(kUnit, 157);
    }
}

// dec is the 84-position decoded form, and e is the time in ms from the start of the string to the
// end of the block in chosen. Apart from sending the string, this keeps the time of day that
// GetStringSync hands out.
void ZrMeGlonassFrameMgr::Deliver(const u32 dec[3], const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& chosen,
                                  u32 e, bool wiped) {
    ZrMeGlnsSearchData& d = m_otData;
    ZrMeGlnsString s;
    s.m_usSvId = m_ucSvId;
    s.m_cFcn = (s8)(zrme_is_glonass(m_ucSvId) ? (s32)m_ucSvId - 59 : -8);
    // Becomes 0 when the string began before the system count did, where the subtraction would
    // wrap.
    s.m_usStartSysMs = (u16)(e < chosen.m_ulSysCnt ? chosen.m_ulSysCnt - e : 0);
    // The bits move down one place to make room for string bit 85, which is zero. The mask keeps
    // 85 - 64 = 21 bits of the last word; strings from SearchWipedOff carry leftovers behind them.
    s.m_aulWords[0] = dec[0] >> 1;
    s.m_aulWords[1] = (dec[1] >> 1) | (dec[0] << 31);
    s.m_aulWords[2] = ((dec[2] >> 1) | (dec[1] << 31)) & ~0x7FFu;
    u32 num = dec[0] >> 28;
    u32 start = chosen.m_ulEpochCnt - e;
    if (num == 1) {
        // String 1 holds the time at which its frame began, as five bits of hours, six of minutes
        // and one of half minutes: 10:15:30 gives 36930000 ms.
        u32 h = (dec[0] >> 19) & 0x1F, m = (dec[0] >> 13) & 0x3F, half = (dec[0] >> 12) & 1;
        s.m_usTimeValid |= 1;
        s.m_ulTodMs = ((h * 60 + m) * 60 + (half ? 30 : 0)) * 1000;
        // Not set on the wiped-off path, since ProcessWipedOff may just have dropped the timing as
        // noisy and still deliver a string from the same report.
        if (!wiped) d.m_bTmKnown = 1;
        d.m_bTodKnown = 1;
        d.m_ulSyncEpCnt = start;
        d.m_ulSyncTodMs = s.m_ulTodMs;
        if (wiped)
            ZR_LOG(
                135,
                "Found string1 in wipedoff bits [svid%d,chan%d][systimecnt %lu, systime %lu][endofblk epcnt "
                "%lu,Epochs %d]\n",
                m_ucSvId, a.m_ucChan, (unsigned long)s.m_usStartSysMs, (unsigned long)s.m_ulTodMs,
                (unsigned long)a.m_ulEpochCnt, (int)e);
        else
            ZR_LOG(111,
                   "Found string1 in nonwipedoff bits [svid%d,chan%d][epcnt %lu, systime %lu][endofblk epcnt "
                   "%lu,Epochs %d]\n",
                   m_ucSvId, a.m_ucChan, (unsigned long)d.m_ulSyncEpCnt, (unsigned long)d.m_ulSyncTodMs,
                   (unsigned long)a.m_ulEpochCnt, (int)e);
    } else if (d.m_bTodKnown) {
        // Adds the epochs passed since the last string 1, 2000 ms for each string. The difference
        // is unsigned, so it survives a wrap of the epoch counter.
        u32 t = d.m_ulSyncTodMs + (start - d.m_ulSyncEpCnt);
        // Past the end of the third hour the time of day is not trusted any more.
        if (t < 10799000 || d.m_ulSyncTodMs > 10799000) {
            s.m_usTimeValid |= 1;
            // A time of day, so it wraps at the end of the day.
            s.m_ulTodMs = t % 86400000;
        } else {
            // This string goes out without a time from here, and the next report must find the
            // time mark again. Finding it clears m_bTodKnown, so the time then waits for a new
            // string 1.
            d.m_bTmKnown = 0;
        }
    }
    s.WriteSlog(a.m_dTimeStampSecs - e / 1000.0);
    ZR_LOG(111, "GLN[O,%02d] %08lx %08lx %08lx %d\n", m_ucSvId, (unsigned long)s.m_aulWords[0],
           (unsigned long)s.m_aulWords[1], (unsigned long)s.m_aulWords[2], (int)num);
    if (m_pMePeIf) m_pMePeIf->SetGlnsString(s);
}

// Walks both streams in time order, tests for a time mark ending at each new symbol and decodes
// the string before it. Stored symbols are needed because a report holds at most 100 of a string's
// 200 symbols.
void ZrMeGlonassFrameMgr::SearchManCoded(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) {
    ZR_LOG(111, "Regular Search in ManCodedbits [svid%d,chan%d]\n", a.m_usSvId, a.m_ucChan);
    ZrMeGlnsSearchData& d = m_otData;
    // An empty report, or an epoch that repeats or goes back, restarts the search; this report is
    // then searched without history. The signed difference still works when the counter wraps.
    if (a.m_otFlags.IsMember(ZRME_RPT_EMPTY) || b.m_otFlags.IsMember(ZRME_RPT_EMPTY) ||
        (s32)(a.m_ulEpochCnt - d.m_ulFllEpCnt) <= 0 || (s32)(b.m_ulEpochCnt - d.m_ulPllEpCnt) <= 0)
        SetState(0);
    // Static and so shared by all instances: calls must not overlap. Both entries are rebuilt on
    // each call, so nothing carries over.
    static Lin lin[2];
    lin[0].Build(d.m_aulFllBits, d.m_aulFllLMag, d.m_ulFllEpCnt, d.m_usFllCnt, a, a.m_ucNumBits);
    lin[1].Build(d.m_aulPllBits, d.m_aulPllLMag, d.m_ulPllEpCnt, d.m_usPllCnt, b, b.m_ucNumBits);
    u32 reg[2] = {0, 0}, lm[2] = {0, 0}, cnt[2] = {0, 0}, unread[2] = {lin[0].n, lin[1].n};
    for (u32 s = 0; s < 2; ++s) {
        // 31 old symbols are one short of a full window, so the first new symbol completes it and
        // a mark that was already tested is not found again.
        u32 pre = lin[s].hist < 31 ? lin[s].hist : 31;
        for (u32 i = lin[s].hist - pre; i < lin[s].hist; ++i) {
            reg[s] = (reg[s] << 1) | lin[s].sym[i];
            lm[s] = (lm[s] << 1) | lin[s].lm[i];
        }
        cnt[s] = pre;
    }
    bool done = false;
    while (!done && (unread[0] || unread[1])) {
        // Start epochs of the next unread symbols. The earlier stream moves alone until the two
        // are level, then both move together.
        u32 t0 = lin[0].epoch - 10 * unread[0], t1 = lin[1].epoch - 10 * unread[1];
        bool adv[2] = {unread[0] && (!unread[1] || (s32)(t0 - t1) <= 0),
                       unread[1] && (!unread[0] || (s32)(t1 - t0) <= 0)};
        for (u32 s = 0; s < 2; ++s) {
            if (!adv[s]) {
                // A stream that waits or has run out must collect 32 symbols again, so that the
                // joint votes compare windows of the same time.
                cnt[s] = 0;
                continue;
            }
            u32 i = lin[s].hist + lin[s].n - unread[s];
            reg[s] = (reg[s] << 1) | lin[s].sym[i];
            lm[s] = (lm[s] << 1) | lin[s].lm[i];
            --unread[s];
            if (cnt[s] < 32) ++cnt[s];
        }
        // The stream may be inverted as a whole, so the complement of the mark counts too.
        bool f = cnt[0] == 32 && (reg[0] == kTm32 || reg[0] == ~kTm32);
        bool p = cnt[1] == 32 && (reg[1] == kTm32 || reg[1] == ~kTm32);
        bool c = false, dd = false;
        if (cnt[0] == 32 && cnt[1] == 32) {
            s32 tf[31], tp[31];
            terms(reg[0], lm[0], false, tf);
            terms(reg[1], lm[1], true, tp);
            u32 v2 = 0;
            // A strong FLL transition (+2) outvotes a weak PLL pair without one (-1); a sum of
            // zero counts as no transition.
            for (u32 k = 0; k < 31; ++k)
                if (tf[k] + tp[k] > 0) v2 |= 1u << k;
            c = v2 == kTmt;
            // The same stream one string (200 symbols) earlier votes too.
            u32 old[2], oldLm[2];
            bool haveOld = true;
            for (u32 s = 0; s < 2 && haveOld; ++s) {
                u32 last = lin[s].hist + lin[s].n - unread[s] - 1;
                // The older window covers last - 231 to last - 200, so it needs 231 symbols before
                // the current one.
                haveOld = last >= 200 + 31;
                old[s] = oldLm[s] = 0;
                for (u32 q = 0; haveOld && q < 32; ++q) {
                    old[s] = (old[s] << 1) | lin[s].sym[last - 200 - 31 + q];
                    oldLm[s] = (oldLm[s] << 1) | lin[s].lm[last - 200 - 31 + q];
                }
            }
            if (haveOld) {
                s32 of[31], op[31];
                terms(old[0], oldLm[0], false, of);
                terms(old[1], oldLm[1], true, op);
                u32 v4 = 0;
                for (u32 k = 0; k < 31; ++k)
                    if (tf[k] + tp[k] + of[k] + op[k] > 0) v4 |= 1u << k;
                dd = v4 == kTmt;
            }
        }
        if (!f && !p && !c && !dd) continue;
        ZR_LOG(111, "Found Time Mark!!! %d %d %d %d, TM32Ends:%d\n", f, p, c, dd, (int)(100 - unread[0]));
        if (!d.m_bTmKnown) {
            d.m_bTmKnown = 1;
            // The window ends two symbols into the new string: with a's epoch at 50000 and 8
            // symbols unread it ends at 49920, so the string began at 49900.
            d.m_ulSyncEpCnt = a.m_ulEpochCnt - 10 * (unread[0] + 2);
            // The time of day was kept for the old string start: it waits for string 1 now.
            d.m_bTodKnown = 0;
        }
        // The 200 symbols that end with the time mark, of each stream that holds them.
        u32 cand[4][3];
        u32 candLm[4][3];
        u32 candStart[4];
        bool have[4] = {false, false, false, false};
        for (u32 s = 0; s < 2; ++s) {
            u32 consumed = lin[s].hist + lin[s].n - unread[s];
            // Needs a whole string plus the two symbols after its mark. A string that began before
            // epoch zero is skipped, since start would wrap.
            if (consumed < 202 || 10 * (unread[s] + 202) > lin[s].epoch) continue;
            u32 first = consumed - 202;
            u32 start = lin[s].epoch - 10 * (unread[s] + 202);
            // Each bit spans two symbols; h picks the first or the second half, which gives two
            // readings per stream.
            for (u32 h = 0; h < 2; ++h) {
                u32* w = cand[2 * s + h];
                u32* g = candLm[2 * s + h];
                // Cleared because only 84 positions are filled, while the vote below compares
                // whole words.
                w[0] = w[1] = w[2] = g[0] = g[1] = g[2] = 0;
                for (u32 m = 0; m < 84; ++m) {
                    u32 i = first + 2 * m + h;
                    // XORs the same half of neighbouring bits, which undoes the differential
                    // coding and cancels an inversion. The highest index is first + 2 * 83 + 1 + 2
                    // = first + 169, the last symbol before the mark.
                    put_bit(w, m, lin[s].sym[i] ^ lin[s].sym[i + 2]);
                    put_bit(g, m, lin[s].lm[i] | lin[s].lm[i + 1] | lin[s].lm[i + 2]);
                }
                have[2 * s + h] = true;
                candStart[2 * s + h] = start;
                if (zrutl_log_enabled(111)) {
                    u32 hh = (w[0] >> 19) & 0x1F, mm = (w[0] >> 13) & 0x3F, ss = (w[0] >> 12) & 1 ? 30 : 0;
                    char t[48];
                    zrutl_snprintf(t, sizeof t,
                                   s ? "Pll Data: %d %02d:%02d:%02d " : "Fll Data: %d %02d:%02d:%02d ",
                                   (int)(w[0] >> 28), (int)hh, (int)mm, (int)ss);
                    log_bits(111, t, w, 84);
                    log_bits(111, s ? "Pll LMag: " : "Fll LMag: ", g, 84);
                }
            }
            if (zrutl_log_enabled(111)) {
                zrutl_log->Printf(111, s ? "Pll String: %d %d " : "Fll String: %d %d ", (int)200, (int)200);
                for (u32 i = 0; i < 200; ++i) zrutl_log->Printf(111, "%d", lin[s].sym[first + i]);
                zrutl_log->Printf(111, "\n");
            }
        }
        // The two readings of a stream are filled together, so entries 0 and 2 stand for both.
        // With neither present, the timing set above is kept and the walk goes on.
        if (!have[0] && !have[2]) continue;
        bool par[4];
        for (u32 k = 0; k < 4; ++k) par[k] = have[k] && CheckParity(cand[k]);
        ZR_LOG(111, "GLONASS Parity %d %d %d %d\n", par[0], par[1], par[2], par[3]);
        if (!par[0] && !par[1] && !par[2] && !par[3]) Diagnose(cand, candLm, have);
        s32 best = -1, count = 0;
        for (u32 k = 0; k < 4; ++k) {
            if (!par[k]) continue;
            if (best < 0) {
                best = (s32)k;
                count = 1;
            } else if (!memcmp(cand[k], cand[best], sizeof cand[k])) {
                ++count;
                best = (s32)k;
            } else if (count > 0) {
                --count;
            } else {
                best = (s32)k;
            }
        }
        // One candidate that passes parity is not enough: a count of 2 needs at least two equal
        // ones. The start is measured against a even if a PLL reading won, to match the report
        // passed along.
        if (best >= 0 && count >= 2) Deliver(cand[best], a, a, a.m_ulEpochCnt - candStart[best], false);
        // A report spans at most 1 s and a string 2 s, so no second string can end in it.
        done = true;
    }
    // Comes last because Build needed the history without this report.
    SaveBits(d.m_aulFllBits, d.m_aulFllLMag, d.m_ulFllEpCnt, d.m_usFllCnt, a.m_aulBits, a.m_aulBits2,
             a.m_ulEpochCnt, a.m_ucNumBits);
    SaveBits(d.m_aulPllBits, d.m_aulPllLMag, d.m_ulPllEpCnt, d.m_usPllCnt, b.m_aulBits, b.m_aulBits2,
             b.m_ulEpochCnt, b.m_ucNumBits);
}

// Places 20 ms bits in a window of 100 positions, 0 to 84 for the string and 85 to 99 for the time
// mark, going by the sync epoch alone. A string may build up over several calls; out and elapsedMs
// are written only when one is complete.
void ZrMeGlonassFrameMgr::SearchWipedOff(const ZrMeChanMeasRpt& r, u32 out[3], u32& elapsedMs, u8& found,
                                         bool fll) {
    ZrMeGlnsSearchData& d = m_otData;
    u32* w = fll ? d.m_aulFllStrWin : d.m_aulPllStrWin;
    u32* m = fll ? d.m_aulFllStrValid : d.m_aulPllStrValid;
    u8& tmCheck = fll ? d.m_bFllTmCheck : d.m_bPllTmCheck;
    u8& noisy = fll ? d.m_bFllTmNoisy : d.m_bPllTmNoisy;
    s32& sum = fll ? d.m_lFllXsitSum : d.m_lPllXsitSum;
    s32& cnt = fll ? d.m_lFllXsitCnt : d.m_lPllXsitCnt;
    const char* name = fll ? "FLL" : "PLL";
    found = 0;
    ZR_LOG(135, "Search in WipedOffbits [svid%d,chan%d], syncEpCnt:%lu, %s\n", r.m_usSvId, r.m_ucChan,
           (unsigned long)d.m_ulSyncEpCnt, name);
    if (fll) {
        // The stored symbols do not continue into wiped-off bits, so a later mark search starts
        // without them. The epoch is still kept for the check on stale reports.
        d.m_usFllCnt = 0;
        d.m_ulFllEpCnt = r.m_ulEpochCnt;
    } else {
        d.m_usPllCnt = 0;
        d.m_ulPllEpCnt = r.m_ulEpochCnt;
    }
    u32 n = r.m_ucNumBits;
    // Position of the report's first bit, counted back from its end: 600 ms into a string is
    // position 30, so 50 bits began at 100 + 30 - 50 = 80 of the string before.
    u32 p = (100 + ((r.m_ulEpochCnt - d.m_ulSyncEpCnt) % 2000) / 20 - n % 100) % 100;
    // From position 85 on, the data part of this string ended in an earlier block, so it must not
    // be reported again.
    bool fresh = p < 85;
    u32 read = 0;
    while (read < n) {
        if (p == 100) {
            bool all = true;
            for (u32 k = 85; k < 100; ++k) all = all && get_bit(m, k);
            if (all && tmCheck) {
                u32 t = 0, x = 0;
                for (u32 k = 85; k < 100; ++k) t = (t << 1) | get_bit(w, k);
                // Proper wipe-off leaves the 15 mark bits alike, so transitions, at most 14, show
                // wrong timing or noise.
                for (u32 k = 85; k < 99; ++k) x += get_bit(w, k) ^ get_bit(w, k + 1);
                sum += (s32)x;
                cnt += 1;
                ZR_LOG(135, "TM bits [svid%d,chan%d] %s:[%08lx]", r.m_usSvId, r.m_ucChan, name,
                       (unsigned long)t);
                ZR_LOG(135, " [%d %d %d %d]\n", (int)x, (int)sum, (int)cnt, (int)(sum / cnt));
                // Judged after five marks, with integer division: a sum of 29 gives 5 and passes,
                // 30 gives 6 and is noisy.
                if (cnt > 4) {
                    if (sum / cnt > 5) {
                        noisy = 1;
                        ZR_LOG(135, "Found %d>%d avg Xsitions in wipedoff TM bits [svid%d,chan%d] %s\n",
                               (int)(sum / cnt), 5, r.m_usSvId, r.m_ucChan, name);
                    }
                    sum = cnt = 0;
                }
            }
            p = 0;
            // Only the valid flags are cleared; old bits stay in w but do not count until they are
            // rewritten.
            m[0] = m[1] = m[2] = m[3] = 0;
            ZR_LOG(135, "checkTm xsitions true[svid%d,chan%d]\n", r.m_usSvId, r.m_ucChan);
            fresh = true;
            tmCheck = 1;
            continue;
        }
        u32 k = n - read;
        if (k > 32) k = 32;
        if (k > 100 - p) k = 100 - p;
        for (u32 i = 0; i < k; ++i) {
            put_bit(w, p + i, get_bit(r.m_aulBits, read + i));
            put_bit(m, p + i, 1);
        }
        p += k;
        read += k;
        bool tmSeen = false;
        for (u32 q = 85; q < 100; ++q) tmSeen = tmSeen || get_bit(m, q);
        // Mark bits from a report not flagged strong would spoil the statistics, so this mark is
        // left out; the check comes back on when the window wraps.
        if (tmSeen && !r.m_otFlags.IsMember(ZRME_RPT_STRONG) && tmCheck) {
            tmCheck = 0;
            ZR_LOG(135, "checkTm xsitions false[svid%d,chan%d]\n", r.m_usSvId, r.m_ucChan);
        }
        if (fresh && p > 84) {
            bool all = true;
            for (u32 q = 0; q < 85; ++q) all = all && get_bit(m, q);
            fresh = false;
            found = all;
            if (all) {
                // XORs neighbouring bits across the word borders, giving the same decoded form as
                // SearchManCoded. Positions after 83 hold leftovers.
                for (u32 j = 0; j < 3; ++j) out[j] = w[j] ^ ((w[j] << 1) | (w[j + 1] >> 31));
                ZR_LOG(135, "GLONASS wipedoff bits:%s diff encoded bits [%08lx %08lx %08lx %08lx]\n", name,
                       (unsigned long)w[0], (unsigned long)w[1], (unsigned long)w[2], (unsigned long)w[3]);
                // Unread bits plus the window position: a report of 50 bits that began at position
                // 40 ends at 90, so the string started 90 * 20 = 1800 ms before its end.
                elapsedMs = (n - read + p) * 20;
            }
        }
    }
}

void ZrMeGlonassFrameMgr::ProcessWipedOff(const ZrMeChanMeasRpt& a, const ZrMeChanMeasRpt& b) {
    ZrMeGlnsSearchData& d = m_otData;
    // A reset leaves the mark checks at zero, so they are switched on with the first wiped-off
    // pair after it.
    if (!d.m_bWipeInit) {
        d.m_bWipeInit = 1;
        d.m_bFllTmCheck = d.m_bPllTmCheck = 1;
    }
    if (a.m_otFlags.IsMember(ZRME_RPT_EMPTY) || b.m_otFlags.IsMember(ZRME_RPT_EMPTY) ||
        (s32)(a.m_ulEpochCnt - d.m_ulFllEpCnt) <= 0 || (s32)(b.m_ulEpochCnt - d.m_ulPllEpCnt) <= 0)
        SetState(0);
    u32 f[3] = {0, 0, 0}, p[3] = {0, 0, 0}, e = 0;
    u8 ff = 0, pf = 0;
    SearchWipedOff(a, f, e, ff, true);
    SearchWipedOff(b, p, e, pf, false);
    // The timing is dropped only if both streams turn noisy in the same call; the line below
    // forgets a verdict from just one.
    if (d.m_bFllTmNoisy && d.m_bPllTmNoisy) {
        d.m_lFllXsitSum = d.m_lPllXsitSum = d.m_lFllXsitCnt = d.m_lPllXsitCnt = 0;
        d.m_bTmKnown = 0;
        SetState(0);
        ZR_LOG(135, "Stop wipeoff, too many xsitions in TM section[svid%d,chan%d]\n", a.m_usSvId, a.m_ucChan);
    }
    if (d.m_bFllTmNoisy || d.m_bPllTmNoisy) d.m_bFllTmNoisy = d.m_bPllTmNoisy = 0;
    bool fp = ff && CheckParity(f), pp = pf && CheckParity(p);
    const u32* chosen;
    const ZrMeChanMeasRpt* r;
    if (fp && pp) {
        if (f[0] != p[0] || f[1] != p[1] || (f[2] & ~0x7FFu) != (p[2] & ~0x7FFu)) {
            ZR_LOG(135,
                   "GLONASS wipedoff bits:FLL and PLL bits do not match after passing parity, do not send "
                   "bits to "
                   "PE\n");
            return;
        }
        // When both streams agree the FLL string is used. r must be the report the string came
        // from, since Deliver subtracts e from its counters.
        chosen = f;
        r = &a;
    } else if (fp) {
        chosen = f;
        r = &a;
    } else if (pp) {
        chosen = p;
        r = &b;
    } else {
        return;
    }
    ZR_LOG(135, "GLONASS wipedoff bits:diff decoded bits [%08lx %08lx %08lx],string num:%d\n",
           (unsigned long)chosen[0], (unsigned long)chosen[1], (unsigned long)chosen[2],
           (int)(chosen[0] >> 28));
    Deliver(chosen, a, *r, e, true);
}

// Returns whether todMs is valid; it is the time of day at epochCnt. timingKnown covers the string
// timing alone, which is known before string 1 arrives. In state 1 the outputs are left untouched.
u8 ZrMeGlonassFrameMgr::GetStringSync(u32& epochCnt, u32& todMs, u8& timingKnown) {
    if (m_eState == 1) return 0;
    if (m_eState != 0) zrutl_assert_failed(kUnit, 183);
    epochCnt = m_otData.m_ulSyncEpCnt;
    todMs = m_otData.m_ulSyncTodMs;
    timingKnown = m_otData.m_bTmKnown;
    return m_otData.m_bTodKnown;
}

// Predicts the 160 symbols that start lookAhead symbols after epochCnt, with zero data bits
// assumed. In state 1 out is left untouched.
void ZrMeGlonassFrameMgr::GetWipeoffBits(u32 epochCnt, u8 lookAhead, ZrMeGlnsWipeoffBits& out) {
    if (m_eState == 1) return;
    if (m_eState != 0) zrutl_assert_failed(kUnit, 249);
    const ZrMeGlnsSearchData& d = m_otData;
    out.m_bKnown = d.m_bTmKnown;
    if (!out.m_bKnown) {
        memset(out.m_aulSymbols, 0, sizeof out.m_aulSymbols);
        out.m_bAligned20ms = 0;
        return;
    }
    u32 t = epochCnt + 10u * lookAhead;
    // Symbol number within the 200-symbol string at t. 30 ms before the sync epoch gives 200 - 3 =
    // 197; a whole number of strings before it gives 200, which the next line turns into 0.
    u32 phase = t < d.m_ulSyncEpCnt ? 200 - (((d.m_ulSyncEpCnt - t) / 10) % 200) : (t - d.m_ulSyncEpCnt) / 10;
    phase %= 200;
    memset(out.m_aulSymbols, 0, sizeof out.m_aulSymbols);
    for (u32 k = 0; k < 160; ++k) {
        u32 q = (phase + k) % 200;
        // The data part alternates 0, 1 and the mark takes the last 30 symbols. With phase 165, k
        // = 5 is the first mark symbol and k = 35 starts the next string.
        u32 v = q < 170 ? (q & 1) : (u32)(kTimeMark[q - 170] - '0');
        // Packed lowest bit first, the opposite of get_bit and put_bit.
        if (v) out.m_aulSymbols[k / 32] |= 1u << (k % 32);
    }
    out.m_ucBitIdx = (u8)phase;
    // Set when the last FLL block ended an even number of symbols from a string start, which is on
    // a 20 ms bit edge.
    out.m_bAligned20ms = (u8)((((d.m_ulFllEpCnt - d.m_ulSyncEpCnt) / 10) % 2) == 0);
}

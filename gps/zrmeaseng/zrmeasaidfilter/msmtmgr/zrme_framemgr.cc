/*
 * Finds the subframes in one satellite's navigation bits, follows them and reports the time of
 * week they carry. In SEARCH, Search shifts stream 0 through a register until a TLM and a TOW fit
 * together, and DeclareSync replays the kept bits of both streams. In SYNCED, FeedBit cuts each
 * stream into words, Queue holds them, Merge pairs them by epoch, AddBestWord settles on one value
 * and SendSubFrame passes ten of them on. A step deep in that chain can fall back to SEARCH and
 * clear the shared state, which is why callers test m_eState or a false result before going on.
 * GetTowMeas reads the subframe count that this path maintains.
 */
#include "zrme_framemgr.h"

#include <math.h>
#include <string.h>

#include "zrutl_log.h"
#include "zrutl_slog_codec.h"
#include "zrutl_str_format.h"

static void zrme_framemgr_hook(void) {}

static const char kUnit[] = "zrmeaseng/zrmeasaidfilter/msmtmgr/zrme_framemgr";

static u32 zrme_parity32(u32 v) {
    return (u32)__builtin_parity(v);
}
static u32 zrme_popcount(u32 v) {
    return (u32)__builtin_popcount(v);
}
// Bit 0 is the oldest and sits in the top bit of the first word.
static u32 zrme_rpt_bit(const u32* w, u32 i) {
    return (w[i / 32] >> (31 - i % 32)) & 1;
}

// Keeps the latest bits of one stream, with a mask of the strong ones, for DeclareSync to replay.
// endEpoch is the end of this bit, so the epochs of the earlier bits can be counted back from it.
void ZrMeFrameSrchWin::Append(u32 bit, u32 strong, u32 endEpoch) {
    if (m_usCount == BITS) {
        // Drop the oldest word of bits.
        for (u32 i = 0; i + 1 < BITS / 32; ++i) {
            m_aulBits[i] = m_aulBits[i + 1];
            m_aulStrong[i] = m_aulStrong[i + 1];
        }
        // Dropping 32 bits at once keeps the rest aligned to words, so a full window shifts only
        // once per 32 bits.
        m_usCount = (u16)(m_usCount - 32);
    }
    u32 i = m_usCount++;
    u32 m = 1u << (31 - i % 32);
    // A word may hold old bits after the shift above, so it is cleared when its first bit arrives.
    if (i % 32 == 0) m_aulBits[i / 32] = m_aulStrong[i / 32] = 0;
    if (bit) m_aulBits[i / 32] |= m;
    if (strong) m_aulStrong[i / 32] |= m;
    m_ulEndEpoch = endEpoch;
}

ZrMeFrameMgr::ZrMeFrameMgr(u8 sv, ZrMeFrameAidMgr* frameAid, const ZrMeTimeAid* timeAid,
                           ZrMeAidListener* werStats, bool noEpochCheck)
    : m_eState(SYNCED),
      m_pTimeAid(timeAid),
      m_pFrameAid(frameAid),
      m_pWerStats(werStats),
      m_ucSvId(sv),
      m_bNoEpochCheck(noEpochCheck) {
    CheckPatch(zrme_framemgr_hook);
    // The initial SYNCED makes this count as a change, so the shared aid manager learns of one
    // more searcher. Starting out in SEARCH would skip that, and the first sync would take its
    // count one too low.
    SetState(SEARCH);
}

void ZrMeFrameMgr::ResetSearch() {
    m_aotSrchWin[0].Clear();
    m_aotSrchWin[1].Clear();
    m_ulReg = 0;
    m_ulRegCount = 0;
    // -1 stands for nothing found yet.
    m_lTlmEpoch = m_lTlmTow = m_lHowEpoch = m_lHowTow = -1;
    // Zero means that no packet of the stream has been taken, which switches off the order and gap
    // checks in Synced.
    m_ulLastEpoch[0] = m_ulLastEpoch[1] = 0;
}

void ZrMeFrameMgr::ResetHistory() {
    // An issue of data has eight bits, so 0xFFFF matches none and the first one read counts as
    // new.
    m_ulIod = m_ulPendingIod = 0xFFFF;
    memset(m_aacSoftBits, 0, sizeof m_aacSoftBits);
    memset(m_aulLastWords, 0xF0, sizeof m_aulLastWords);
}

// Entering SYNCED clears confirmation and word assembly; entering SEARCH clears the windows and
// the repair history as well. The aid manager is told only on a real change, which keeps its count
// of searchers balanced when SEARCH is set twice.
void ZrMeFrameMgr::SetState(u32 state) {
    ZR_ASSERT(state <= SYNCED);
    bool changed = state != m_eState;
    m_eState = state;
    if (state == SEARCH) {
        ResetSearch();
        m_ulWordCount = 0;
        m_bTowSuspect = false;
        if (changed && m_pFrameAid) m_pFrameAid->SetSearching(true);
    } else {
        m_ulWordCount = 0;
        m_bTowConfirmed = false;
        m_bTowSuspect = false;
        m_ucHowConfirms = 0;
        m_bConfirmCounted = false;
        m_ulLastConfirmedEpoch = 0xFFFFFFFF;
        m_aotAsm[0].Clear();
        m_aotAsm[1].Clear();
        if (changed && m_pFrameAid) m_pFrameAid->SetSearching(false);
    }
    // A new synchronisation starts without repair history.
    if (state == SEARCH) {
        ResetHistory();
        m_ucTlmRepair = m_ucHowRepair = 0;
        m_ulSavedTlm = m_ulSavedHow = m_ulSavedRawTlm = 0;
    }
}

// A word is 32 bits: the last two of the previous word on top, then its own 30. Each mask must
// select an even number of ones. Each mask has sixteen bits, so a word and its complement get the
// same verdict and an inverted stream passes too.
bool ZrMeFrameMgr::CheckParity(u32 w) const {
    static const u32 kMasks[6] = {0xBB1F34A0, 0x5D8F9A50, 0xAEC7CD08, 0x5763E684, 0x2BB1F342, 0xCB7A89C1};
    for (u32 m : kMasks)
        if (zrme_parity32(w & m)) return false;
    return true;
}

// Ten bits are compared: the previous word's two end bits, which must be 0, and the eight-bit
// preamble. 0x22C00000 >> 22 is 0x8B; the complement covers an inverted stream.
bool ZrMeFrameMgr::IsTlm(u32 w) const {
    return (w >> 22) == 0x8B || ((~w) >> 22) == 0x8B;
}

// tow is written even when the check fails, so go by the result.
bool ZrMeFrameMgr::CheckHow(u32 w, u32& tow) const {
    // A HOW ends in two zero bits, so 11 shows an inverted stream.
    if ((w & 3) == 3) w = ~w;
    // A previous word ending in 1 means the 24 data bits were sent inverted; the parity bits are
    // left as they are.
    if (w & 0x40000000) w ^= 0x3FFFFFC0;
    tow = (w >> 13) & 0x1FFFF;
    u32 id = (w >> 8) & 7;
    // The TOW names the start of the next subframe and thereby fixes the subframe number: TOW 1
    // goes with subframe 1, TOW 5 and TOW 0 with subframe 5.
    return (w & 3) == 0 && tow < 100800 && ((tow + 4) % 5) + 1 == id;
}

// Checks the end bits of word k, counted from 0, without regard to polarity: two bits may both
// agree or both be inverted, but a mix is refused.
bool ZrMeFrameMgr::CheckWordEnds(u32 w, u32 k, u32 prevEnds, bool prevPassed) const {
    if (!(prevPassed && k == 2) && k > 0) {
        u32 x = (prevEnds ^ (w >> 30)) & 3;
        if (x != 0 && x != 3) return false;
    }
    // The second and tenth words end in two zeros. These bits are seen at the bottom of words 1
    // and 9 and again at the top of words 2 and 0.
    if (k != 0 && k != 1 && k != 2 && k != 9) return true;
    u32 two = (k & 1) ? (w & 3) : ((w >> 30) & 3);
    return two == 0 || two == 3;
}

void ZrMeFrameMgr::Update(const ZrMeChanMeasRpt& p) {
    if (p.m_usSvId != m_ucSvId) zrutl_assert_failed(kUnit, 180);
    ZR_LOG(143, "ZrMeFrameMgr::Update: SvId = %hu, state = %s", (unsigned short)m_ucSvId,
           m_eState == SEARCH ? "SEARCH\n" : "SYNCED\n");
    u32 n = p.m_ucNumBits;
    // Keeps the bit loops within the ZRME_RPT_WORDS words of a report.
    if (n > ZRME_RPT_WORDS * 32) n = ZRME_RPT_WORDS * 32;
    if (zrutl_log_enabled(143)) {
        zrutl_log->Printf(143, "ZrMeFrameMgr[I,B,%02d,%c,%c,%3d,%ld] ", m_ucSvId,
                          p.m_otFlags.IsMember(ZRME_RPT_A) ? 'F' : 'P',
                          p.m_otFlags.IsMember(ZRME_RPT_GOOD) ? 'D' : '?', (int)n, (long)p.m_ulEpochCnt);
        for (u32 i = 0; i < (n + 31) / 32; ++i)
            zrutl_log->Printf(143, "%08lx ", (unsigned long)p.m_aulBits[i]);
        zrutl_log->Printf(143, "\n");
    }
    // The packet is still passed on without its bits, since its flags and time tag matter to the
    // state.
    if (!p.m_otFlags.IsMember(ZRME_RPT_GOOD)) n = 0;
    if (m_eState == SEARCH)
        Search(p, n);
    else
        Synced(p, n);
    if (m_eState == SYNCED && zrutl_log_enabled(143)) {
        zrutl_log->Printf(143, "ZrMeFrameMgr[S,%02d,%ld] ", m_ucSvId, (long)m_ulWordCount);
        for (u32 i = 0; i < m_ulWordCount; ++i)
            zrutl_log->Printf(143, "%08lx ", (unsigned long)m_aulWords[i]);
        zrutl_log->Printf(143, "\n");
    }
}

// Both streams are collected, but only stream 0 is searched for words; stream 1 waits in its
// window for the replay.
void ZrMeFrameMgr::Search(const ZrMeChanMeasRpt& p, u32 n) {
    if (p.m_otFlags.IsMember(ZRME_RPT_EMPTY)) {
        ZR_LOG(143,
               "ZrMeFrameMgr::Search: SvId %hu ZRME_DSPDATABIT_EPOCH_CNT_WILL_RESET -> SetState(SEARCH)\n",
               (unsigned short)m_ucSvId);
        ResetSearch();
        return;
    }
    if (n == 0) return;
    u32 s = p.m_otFlags.IsMember(ZRME_RPT_A) ? 0 : 1;
    u32 end = p.m_ulEpochCnt;
    u32 first = end - BitsToMs(n);
    ZrMeFrameSrchWin& win = m_aotSrchWin[s];
    if (win.m_usCount && win.m_ulEndEpoch != first) {
        // A gap: the bits before it cannot be part of a word after it.
        win.Clear();
        // The register must refill as well, or a word could be pieced together across the gap.
        if (s == 0) m_ulRegCount = 0;
    }
    // The whole packet enters the window before the search, because a sync found in mid-packet
    // returns at once and the replay has to supply the remaining bits.
    for (u32 i = 0; i < n; ++i)
        win.Append(zrme_rpt_bit(p.m_aulBits, i), !zrme_rpt_bit(p.m_aulBits2, i), first + BitsToMs(i + 1));
    if (s != 0) return;
    bool gps = zrme_is_gps(m_ucSvId);
    for (u32 i = 0; i < n; ++i) {
        m_ulReg = (m_ulReg << 1) | zrme_rpt_bit(p.m_aulBits, i);
        if (m_ulRegCount < 32) ++m_ulRegCount;
        // Until 32 bits have come in, the two end bits or part of the word are missing and parity
        // means nothing.
        if (m_ulRegCount < 32 || !CheckParity(m_ulReg)) continue;
        // Bits of the packet that follow this one; end minus b + 30 bits is where the current word
        // began.
        u32 b = n - 1 - i;
        u32 how = 0;
        if (IsTlm(m_ulReg)) {
            u32 start = end - BitsToMs(b + 30);
            m_lTlmEpoch = start;
            m_lTlmTow = -1;
            if (gps && m_pFrameAid) m_pFrameAid->FoundTLM(p.m_dTimeStampSecs, b + 30);
            // An earlier HOW whole subframes back gives this TLM its TOW: a HOW with TOW 7 at
            // 12000 and a TLM at 18000 make TOW 8.
            if (m_lHowEpoch >= 0 && (s32)(start - (u32)m_lHowEpoch) >= 0 &&
                (start - (u32)m_lHowEpoch) % 6000 == 0) {
                m_lTlmTow = m_pFrameAid ? m_pFrameAid->WrapTow(m_lHowTow + (start - (u32)m_lHowEpoch) / 6000)
                                        : (u32)((m_lHowTow + (start - (u32)m_lHowEpoch) / 6000) % 100800);
            } else if (gps && m_pFrameAid) {
                u32 tow;
                s32 r, x;
                if (m_pFrameAid->GetAiding(p.m_dTimeStampSecs, tow, r, x)) {
                    // Compares this channel's distance to its boundary with the aided one. With b
                    // + 30 = 340, r = 39 and x = 2, d is 301, k is 1 and 1 bit remains; that fits,
                    // and the boundary lies one subframe earlier, so its TOW is tow - 1.
                    s32 d = (s32)(b + 30) - r;
                    s32 k = (d >= 0 ? d + 150 : d - 150) / 300;
                    s32 off = d - 300 * k;
                    if ((off < 0 ? -off : off) <= x) m_lTlmTow = m_pFrameAid->WrapTow((s64)tow - k);
                }
            }
        } else if (CheckHow(m_ulReg, how)) {
            // The HOW is the second word, so its subframe began 60 bits before the end of the HOW.
            u32 start = end - BitsToMs(b + 60);
            if (m_lTlmEpoch == (s64)start && m_lTlmTow >= 0) {
                DeclareSync(p, start, (u32)m_lTlmTow);
                return;
            }
            m_lHowEpoch = start;
            m_lHowTow = how;
            if (gps && m_pFrameAid) m_pFrameAid->FoundHOW(p.m_dTimeStampSecs, b + 60, how);
            // A TLM at this very subframe start, or whole subframes earlier, backs the HOW.
            if (m_lTlmEpoch >= 0 && (s32)(start - (u32)m_lTlmEpoch) >= 0 &&
                (start - (u32)m_lTlmEpoch) % 6000 == 0) {
                DeclareSync(p, start, how);
                return;
            }
        }
        // True when the TLM ending at this very bit has just been given a TOW, from an earlier HOW
        // or from aiding.
        if (m_lTlmTow >= 0 && m_lTlmEpoch == (s64)(end - BitsToMs(b + 30))) {
            DeclareSync(p, (u32)m_lTlmEpoch, (u32)m_lTlmTow);
            return;
        }
    }
}

void ZrMeFrameMgr::DeclareSync(const ZrMeChanMeasRpt& p, u32 start, u32 tow) {
    ZR_LOG(79, "ZrMeFrameMgr[L,%02d] GOT SYNC!!!\n", m_ucSvId);
    // The windows are replayed from a copy: a bad TLM or HOW in them can drop the sync.
    ZrMeFrameSrchWin win[2] = {m_aotSrchWin[0], m_aotSrchWin[1]};
    // Comes before the fields below are set, and gives empty assemblies and an unconfirmed TOW for
    // the replay.
    SetState(SYNCED);
    m_ulTow = tow % 100800;
    m_ulSubframeStart = start;
    // A HOW's TOW is the time of the next subframe's start, so that is the epoch it is kept at.
    m_ulTowMs = (u32)(s64)(p.m_dTimeStampSecs * 1000.0) - p.m_ulEpochCnt + start + 6000;
    m_dFirstSyncSec = p.m_dTimeStampSecs;
    m_dCurTag = p.m_dTimeStampSecs;
    m_ulCurEnd = p.m_ulEpochCnt;
    ZR_LOG(111, "Gotsync TowLms %u FirstBlock %d, (databits %f epochcount  %u sync epoch cnt %u\n", m_ulTowMs,
           (int)m_ulTow, p.m_dTimeStampSecs, p.m_ulEpochCnt, start);
    for (u32 s = 0; s < 2; ++s) {
        m_bSeen[s] = win[s].m_usCount != 0;
        for (u32 i = 0; i < win[s].m_usCount && m_eState == SYNCED; ++i) {
            u32 t = win[s].m_ulEndEpoch - BitsToMs(win[s].m_usCount - i);
            // Two bits before the start are kept: they are the previous word's ends, which the
            // first word needs for its parity.
            if ((s32)(t - (start - BitsToMs(2))) < 0) continue;
            FeedBit(s, t, win[s].Bit(i), win[s].Strong(i));
        }
        // Lets Synced recognise the next packet as adjoining rather than as following a gap.
        if (win[s].m_usCount) m_ulLastEpoch[s] = win[s].m_ulEndEpoch;
    }
    if (m_eState == SYNCED) Merge(false);
}

// Places the bit that starts at epoch t in its word. The top two bits of a word come from the word
// before it; m_ulMask1 marks the bits received and m_ulMask2 the strong ones.
void ZrMeFrameMgr::FeedBit(u32 s, u32 t, u32 bit, u32 strong) {
    if (m_eState != SYNCED) return;
    ZrMeFrameWordAsm& a = m_aotAsm[s];
    s32 off = (s32)(t - m_ulSubframeStart);
    // Rounds down for bits before the start too: an offset of -40 ms gives q = -2 and position
    // 298, the last but one of a subframe.
    s32 q = off >= 0 ? off / 20 : -((-off + 19) / 20);
    u32 pos = (u32)(((q % 300) + 300) % 300);
    u32 bi = pos % 30;
    u32 wordEpoch = t - BitsToMs(bi);
    // The bit belongs to another word, so bits were lost; the unfinished word is queued with the
    // holes showing in its mask.
    if (a.m_bActive && a.m_ulEpoch != wordEpoch) Queue(s);
    // Queue can lose the sync through Merge, and the assembly has then been cleared.
    if (m_eState != SYNCED) return;
    if (!a.m_bActive) {
        a.m_bActive = true;
        a.m_ulEpoch = wordEpoch;
        a.m_ulValue = a.m_ulMask1 = a.m_ulMask2 = 0;
        // Only a directly adjoining word lends its end bits. Otherwise the top mask bits stay 0
        // and the word does not count as complete.
        if (a.m_bHavePrev && a.m_ulPrevEpoch + 600 == wordEpoch) {
            a.m_ulValue = (a.m_ulPrevValue & 3) << 30;
            a.m_ulMask1 = (a.m_ulPrevMask1 & 3) << 30;
            a.m_ulMask2 = (a.m_ulPrevMask2 & 3) << 30;
        }
    }
    u32 m = 1u << (29 - bi);
    if (bit) a.m_ulValue |= m;
    a.m_ulMask1 |= m;
    if (strong) a.m_ulMask2 |= m;
    a.m_ulNextBitEpoch = t + 20;
    if (bi == 29) Queue(s);
}

void ZrMeFrameMgr::Queue(u32 s) {
    ZrMeFrameWordAsm& a = m_aotAsm[s];
    // A full queue no longer waits for the other stream: the flush hands on whatever is there.
    // False means that the sync was lost and the word with it.
    if (a.m_ucQueued == ZrMeFrameWordAsm::QUEUE && !Merge(true)) return;
    if (a.m_ucQueued == ZrMeFrameWordAsm::QUEUE) return;
    u32 k = a.m_ucQueued++;
    a.m_aulQEpoch[k] = a.m_ulEpoch;
    a.m_aulQValue[k] = a.m_ulValue;
    a.m_aulQMask1[k] = a.m_ulMask1;
    a.m_aulQMask2[k] = a.m_ulMask2;
    // Kept apart from the queue, since Merge may already have taken the word when the next one
    // needs its end bits.
    a.m_bHavePrev = true;
    a.m_ulPrevEpoch = a.m_ulEpoch;
    a.m_ulPrevValue = a.m_ulValue;
    a.m_ulPrevMask1 = a.m_ulMask1;
    a.m_ulPrevMask2 = a.m_ulMask2;
    a.m_bActive = false;
}

static void zrme_pop(ZrMeFrameWordAsm& a) {
    for (u32 i = 1; i < a.m_ucQueued; ++i) {
        a.m_aulQEpoch[i - 1] = a.m_aulQEpoch[i];
        a.m_aulQValue[i - 1] = a.m_aulQValue[i];
        a.m_aulQMask1[i - 1] = a.m_aulQMask1[i];
        a.m_aulQMask2[i - 1] = a.m_aulQMask2[i];
    }
    --a.m_ucQueued;
}

// Takes words from both queues in order of epoch and hands on those of the same epoch together.
// With flush it does not wait for the missing partner. Returns false once the sync is lost.
bool ZrMeFrameMgr::Merge(bool flush) {
    while (m_eState == SYNCED) {
        ZrMeFrameWordAsm& A = m_aotAsm[0];
        ZrMeFrameWordAsm& B = m_aotAsm[1];
        if (!A.m_ucQueued && !B.m_ucQueued) break;
        u32 e;
        // The signed difference keeps the order right when the epoch count wraps.
        if (A.m_ucQueued && B.m_ucQueued)
            e = (s32)(A.m_aulQEpoch[0] - B.m_aulQEpoch[0]) <= 0 ? A.m_aulQEpoch[0] : B.m_aulQEpoch[0];
        else
            e = A.m_ucQueued ? A.m_aulQEpoch[0] : B.m_aulQEpoch[0];
        bool hasA = A.m_ucQueued && A.m_aulQEpoch[0] == e;
        bool hasB = B.m_ucQueued && B.m_aulQEpoch[0] == e;
        if (!flush && !(hasA && hasB)) {
            // Wait for the other stream unless it has moved past this word or never came.
            ZrMeFrameWordAsm& o = hasA ? B : A;
            u32 so = hasA ? 1 : 0;
            // A word queued in the other stream must be a later one here, because e is the
            // earliest epoch. A word still being built counts once its next bit lies past the end
            // of this one.
            bool passed =
                !m_bSeen[so] || o.m_ucQueued || (o.m_bActive && (s32)(o.m_ulNextBitEpoch - (e + 600)) > 0);
            if (!passed) break;
        }
        u32 a = hasA ? A.m_aulQValue[0] : 0, a1 = hasA ? A.m_aulQMask1[0] : 0,
            a2 = hasA ? A.m_aulQMask2[0] : 0;
        u32 b = hasB ? B.m_aulQValue[0] : 0, b1 = hasB ? B.m_aulQMask1[0] : 0,
            b2 = hasB ? B.m_aulQMask2[0] : 0;
        // Copied out and popped first, because AddBestWord may enter SEARCH, which clears both
        // assemblies.
        if (hasA) zrme_pop(A);
        if (hasB) zrme_pop(B);
        if (!AddBestWord(e, a, a1, a2, b, b1, b2)) return false;
    }
    return m_eState == SYNCED;
}

// How far the time tag may run from the epoch count between two packets (ms).
static const double kMaxTagSlipMs = 100.0;

// Checks that a packet continues the tracked count before its bits are used. The order check is
// kept per stream, since both streams may report the same epochs.
void ZrMeFrameMgr::Synced(const ZrMeChanMeasRpt& p, u32 n) {
    u32 s = p.m_otFlags.IsMember(ZRME_RPT_A) ? 0 : 1;
    u32 end = p.m_ulEpochCnt;
    // The time tag runs on the chip's time: when it moves on by more than the epoch count
    // did, the track was lost and found again on a continuing count.
    const double slip = (p.m_dTimeStampSecs - m_dCurTag) * 1000.0 - (double)(s32)(end - m_ulCurEnd);
    if (n && m_ulLastEpoch[s] && (s32)(end - m_ulLastEpoch[s]) <= 0) {
        // A count gone back while the time tag moved on is a new track on a restarted count:
        // the subframes counted on the old one say nothing of its epochs.
        if (!(fabs(slip) < kMaxTagSlipMs)) {
            ZR_LOG(111, "ZrMeFrameMgr[U,%02d] epoch count restarted (%ld after %ld) -> SetState(SEARCH)\n",
                   m_ucSvId, (long)end, (long)m_ulLastEpoch[s]);
            SetState(SEARCH);
            // The packet already belongs to the new track, so its bits start the new search.
            Search(p, n);
            return;
        }
        if (!m_bNoEpochCheck)
            ZR_LOG(143, "SvId=%d expected %ld <= %ld\n", m_ucSvId, (long)m_ulLastEpoch[s], (long)end);
        // A repeated or late packet is dropped whole; the tag and count of the last good one stay
        // in force.
        return;
    }
    if (!(fabs(slip) < kMaxTagSlipMs)) DropTowConfirmation("time tag");
    m_dCurTag = p.m_dTimeStampSecs;
    m_ulCurEnd = end;
    if (n) {
        m_bSeen[s] = true;
        u32 first = end - BitsToMs(n);
        // Subframes counted across a gap (a lost and found track) are not known to be right:
        // the next HOW must confirm the time of week again.
        if (m_ulLastEpoch[s] && first != m_ulLastEpoch[s]) DropTowConfirmation("gap");
        for (u32 i = 0; i < n && m_eState == SYNCED; ++i)
            FeedBit(s, first + BitsToMs(i), zrme_rpt_bit(p.m_aulBits, i), !zrme_rpt_bit(p.m_aulBits2, i));
        m_ulLastEpoch[s] = end;
        if (m_eState == SYNCED) Merge(false);
    }
    if (m_eState == SYNCED && p.m_otFlags.IsMember(ZRME_RPT_EMPTY)) {
        ZR_LOG(143,
               "ZrMeFrameMgr::Synced: SvId %hu ZRME_DSPDATABIT_EPOCH_CNT_WILL_RESET -> SetState(SEARCH)\n",
               (unsigned short)m_ucSvId);
        // The count is about to restart, so whatever is queued is used now and a partial subframe
        // goes out, padded to ten words. A false Merge has already returned to SEARCH.
        if (Merge(true) && m_ulWordCount) {
            while (m_ulWordCount < 10) m_aulWords[m_ulWordCount++] = ZRME_WORD_NONE;
            SendSubFrame();
        }
        SetState(SEARCH);
    }
}

// Settles on one word for epoch e from both streams; a and b are values, a1 and b1 the received
// bits, a2 and b2 the strong ones, with 0 for a missing stream. Returns false when the sync was
// given up.
bool ZrMeFrameMgr::AddBestWord(u32 e, u32 a, u32 a1, u32 a2, u32 b, u32 b1, u32 b2) {
    ZR_LOG(143, "ZrMeFrameMgr::AddBestWord: PRN %hu\n", (unsigned short)m_ucSvId);
    bool pA = a1 && CheckParity(a), pB = b1 && CheckParity(b);
    if (m_pWerStats) m_pWerStats->WordStats(pA || pB, 1);
    if (a1 || b1) ZR_LOG(55, "ZrMeFrameMgr::AddBestWord: WER %d %d %d\n", pA, pB, m_ucSvId);
    s32 off = (s32)(e - m_ulSubframeStart);
    // The bits in front of the first subframe only carry the previous word's ends.
    if (off < 0) return true;
    // The word belongs to a later subframe, so the unfinished one is sent before the count moves.
    // An offset of 13200 gives n = 2: TOW goes up by 2, the start by 12000, and the 1200 left make
    // this word 2.
    if (off >= 6000) {
        if (m_ulWordCount) {
            while (m_ulWordCount < 10) m_aulWords[m_ulWordCount++] = ZRME_WORD_NONE;
            if (!SendSubFrame()) return false;
        }
        u32 n = (u32)off / 6000;
        m_ulTow = (m_ulTow + n) % 100800;
        m_ulSubframeStart += 6000 * n;
        m_ulTowMs += 6000 * n;
        m_ulWordCount = 0;
        ZR_LOG(111, "Synced TOWLms updated to %u\n", m_ulTowMs);
        off = (s32)(e - m_ulSubframeStart);
    }
    u32 idx = (u32)off / 600;
    // This place is already filled, so a late word is ignored.
    if (idx < m_ulWordCount) return true;
    while (m_ulWordCount < idx) m_aulWords[m_ulWordCount++] = ZRME_WORD_NONE;
    u32 w;
    u32 sfId = ((m_ulTow + 4) % 5) + 1;
    // Subframes 1 to 3 repeat their data words, so votes from earlier repetitions can help there.
    // TLM, HOW and the other subframes depend on the present bits alone.
    if (sfId <= 3 && idx >= 2 && (a1 || b1)) {
        u32 prev = m_ulWordCount ? m_aulWords[m_ulWordCount - 1] : ZRME_WORD_NONE;
        bool prevOk = IsValidWord(prev) && CheckParity(prev);
        // Without a previous word there are no ends to compare with.
        bool pv = IsValidWord(prev);
        w = ChooseWordErasures(sfId - 1, idx, prev, a, a1, a2, pA,
                               a1 && CheckWordEnds(a, idx, pv ? (prev & 3) : (a >> 30), prevOk), b, b1, b2,
                               pB, b1 && CheckWordEnds(b, idx, pv ? (prev & 3) : (b >> 30), prevOk));
    } else if (a1 == 0xFFFFFFFF) {
        w = a;
        // Two complete words that differ by more than inversion are judged by parity, then by the
        // number of strong bits, then by their ends. If that leaves a tie, the word is ambiguous.
        if (b1 == 0xFFFFFFFF && b != a && b != ~a) {
            if (!pA)
                w = pB ? b : ZRME_WORD_NONE;
            else if (!pB)
                w = a;
            else {
                u32 cA = zrme_popcount(a2), cB = zrme_popcount(b2);
                if (cA != cB)
                    w = cA > cB ? a : b;
                else {
                    u32 prev = m_ulWordCount ? m_aulWords[m_ulWordCount - 1] : ZRME_WORD_NONE;
                    bool prevOk = IsValidWord(prev) && CheckParity(prev);
                    bool pv = IsValidWord(prev);
                    bool eA = CheckWordEnds(a, idx, pv ? (prev & 3) : (a >> 30), prevOk),
                         eB = CheckWordEnds(b, idx, pv ? (prev & 3) : (b >> 30), prevOk);
                    w = eA == eB ? ZRME_WORD_AMBIG : (eA ? a : b);
                }
            }
        }
    } else {
        w = b1 == 0xFFFFFFFF ? b : ZRME_WORD_NONE;
    }
    m_aulWords[m_ulWordCount++] = w;
    ZR_LOG(111, "ZrMeFrameMgr[A,%02d,%ld,%02d,%02d,%c,%c,%ld] %08lx %08lx %08lx %08lx %08lx %08lx %d %d\n",
           m_ucSvId, (long)m_ulTow, (int)(((m_ulTow + 4) % 5) + 1), (int)idx, pA ? 'P' : 'F', pB ? 'P' : 'F',
           (long)e, (unsigned long)a, (unsigned long)a1, (unsigned long)a2, (unsigned long)b,
           (unsigned long)b1, (unsigned long)b2, (int)zrme_popcount(a2), (int)zrme_popcount(b2));
    bool gps = zrme_is_gps(m_ucSvId);
    // Counted to the end of the newest packet, because that is the moment m_dCurTag describes. A
    // negative difference turns into a huge unsigned value and fails the tests against 300 below.
    u32 bitsToEnd = (u32)(s32)(m_ulCurEnd - m_ulSubframeStart) / 20;
    if (idx == 0 && gps && m_pFrameAid && IsValidWord(w) && CheckParity(w) && IsTlm(w) && bitsToEnd < 300)
        m_pFrameAid->FoundTLM(m_dCurTag, bitsToEnd);
    // TLM and HOW are both present, so the count can be checked. A first agreement confirms it; a
    // different TOW is adopted and left unconfirmed, so that the next subframe has to agree with
    // it.
    if (m_ulWordCount == 2) {
        u32 tlm = m_aulWords[0], how = m_aulWords[1], tow = 0;
        bool howOk = IsValidWord(how) && CheckHow(how, tow) && CheckParity(how);
        if (howOk && gps && m_pFrameAid && bitsToEnd < 300) m_pFrameAid->FoundHOW(m_dCurTag, bitsToEnd, tow);
        // A good TLM and HOW with another time of week than the count: the count lost its
        // way (a track lost and found again on a continuing epoch count), the HOW holds.
        if (m_bTowConfirmed && howOk && tow != m_ulTow && IsValidWord(tlm) && CheckParity(tlm) && IsTlm(tlm))
            DropTowConfirmation("HOW");
        if (!m_bTowConfirmed) {
            // Without a confirmed TOW, a subframe that does not open with a good TLM and HOW is
            // taken for a false sync.
            if (!IsValidWord(tlm) || !CheckParity(tlm) || !IsTlm(tlm) || !howOk) {
                ZR_LOG(111, "ZrMeFrameMgr[L,%02d] %08lx\n", m_ucSvId, (unsigned long)how);
                ZR_LOG(143, "ZrMeFrameMgr::AddBestWord: SvId %hu bad HOW or TLM -> SetState(SEARCH)\n",
                       (unsigned short)m_ucSvId);
                SetState(SEARCH);
                return false;
            }
            if (tow != m_ulTow)
                m_ulTow = tow;
            else
                m_bTowConfirmed = true;
            m_bTowSuspect = false;
        }
        if (m_bTowConfirmed && howOk && tow == m_ulTow) {
            // Lets GetTowMeas count this subframe as one more confirmation.
            m_bConfirmCounted = false;
            m_ulLastConfirmedEpoch = e;
        }
    }
    if (m_ulWordCount == 10) return SendSubFrame();
    return true;
}

// Decides a data word from its history and from both streams. Votes are kept on transitions
// between neighbouring bits, which an inverted stream leaves unchanged. A soft word is rebuilt
// from the votes and a hard word taken from a stream; each needs further support before it is
// returned.
u32 ZrMeFrameMgr::ChooseWordErasures(u32 f, u32 i, u32 prev, u32 a, u32 a1, u32 a2, bool pA, bool eA, u32 b,
                                     u32 b1, u32 b2, bool pB, bool eB) {
    // f runs from 0 to 2 and i from 2 to 9, which gives 24 rows: f = 2 with i = 9 is row 23.
    u32 k = 8 * f + i - 2;
    s8* c = m_aacSoftBits[k];
    bool prevOk = IsValidWord(prev) && CheckParity(prev);
    bool prevValid = IsValidWord(prev);
    // Transition votes of this repetition added to the earlier ones.
    u32 dA = a ^ (a >> 1), dB = b ^ (b >> 1);
    u32 s0 = 0;
    char text[31 * 4 + 1];
    u32 tl = 0;
    for (u32 j = 0; j < 31; ++j) {
        s32 v = c[j];
        // A transition counts only when both of its bits were received.
        if (((a1 >> j) & 3) == 3) {
            s32 wgt = ((a2 >> j) & 1) ? 2 : 1;
            v += ((dA >> j) & 1) ? wgt : -wgt;
        }
        if (((b1 >> j) & 3) == 3) {
            s32 wgt = ((b2 >> j) & 3) == 3 ? 2 : 1;
            v += ((dB >> j) & 1) ? wgt : -wgt;
        }
        // The limit keeps old repetitions from outweighing new ones for long: at +3, two opposing
        // votes of weight 2 already give -1.
        if (v > 3) v = 3;
        if (v < -3) v = -3;
        c[j] = (s8)v;
        // A transition at j inverts bit j and the bits below it, so the word is built up from its
        // changes with bit 31 at 0.
        if (v > 0) s0 ^= (2u << j) - 1;
    }
    for (u32 j = 31; j-- > 0 && tl + 4 < sizeof text;)
        tl += (u32)zrutl_snprintf(text + tl, sizeof text - tl, "%2ld ", (long)c[j]);
    text[tl] = 0;
    // Erasures: flip the least sure transitions until one choice alone passes.
    u32 soft = ZRME_WORD_NONE, n = 0, lastSet = 0xFFFFFFFF;
    // First only the tied votes are open, then those up to 1 and up to 2. Two or more passing
    // choices end the search without a soft word, since widening would not make them fewer.
    for (s32 t = 0; t <= 2; ++t) {
        u32 unsure[31], set = 0;
        n = 0;
        for (u32 j = 0; j < 31; ++j)
            if (c[j] >= -t && c[j] <= t) {
                unsure[n++] = j;
                set |= 1u << j;
            }
        // The same set of open transitions would fail again.
        if (t > 0 && set == lastSet) continue;
        lastSet = set;
        // At most 64 combinations are tried; with more open transitions a chance parity match
        // becomes likely.
        if (n > 6) break;
        u32 found = 0, pick = 0;
        for (u32 combo = 0; combo < (1u << n) && found < 2; ++combo) {
            u32 w = s0;
            for (u32 q = 0; q < n; ++q)
                if ((combo >> q) & 1) w ^= (2u << unsure[q]) - 1;
            // Without a valid previous word, the word's own top bits are passed, so the comparison
            // cannot fail.
            if (CheckWordEnds(w, i, prevValid ? (prev & 3) : (w >> 30), prevOk) && CheckParity(w)) {
                ++found;
                pick = w;
            }
        }
        if (found == 1) soft = pick;
        if (found) break;
    }
    // Hard choice between the streams.
    bool uA = a1 == 0xFFFFFFFF && pA && eA, uB = b1 == 0xFFFFFFFF && pB && eB;
    s32 cA = (s32)zrme_popcount(a2), cB = (s32)zrme_popcount(b2);
    u32 hard = ZRME_WORD_NONE;
    s32 hc = 0;
    if (uA && uB) {
        s32 diff = cA > cB ? cA - cB : cB - cA;
        // Two good but different words need a clear lead in strong bits: 30 against 20 decides
        // nothing, 30 against 12 takes the 30.
        if (!(a != b && a != ~b && diff < 16)) {
            hard = cA >= cB ? a : b;
            hc = cA >= cB ? cA : cB;
        }
    } else if (uA) {
        hard = a;
        hc = cA;
    } else if (uB) {
        hard = b;
        hc = cB;
    }
    u32 last = m_aulLastWords[k];
    u32 out = ZRME_WORD_NONE;
    if (IsValidWord(hard)) {
        // A good stream word still wants a second witness: the last repetition, the other stream,
        // more than 24 strong bits, or the soft word.
        if (last == hard || last == ~hard || a == b || a == ~b || hc > 24 ||
            (IsValidWord(soft) && (soft == hard || soft == ~hard)))
            out = hard;
    } else if (IsValidWord(soft) && (last == soft || last == ~soft || n <= 2)) {
        out = soft;
    }
    if (IsValidWord(out))
        m_aulLastWords[k] = out;
    else if (IsValidWord(hard))
        m_aulLastWords[k] = hard;
    else if (IsValidWord(soft))
        m_aulLastWords[k] = soft;
    // A bit that neither stream received leaves the word unsure, whatever the history says.
    if ((a1 | b1) != 0xFFFFFFFF) out = ZRME_WORD_NONE;
    ZR_LOG(111, "FrameMgr[E,%02d,%02d,%02d,%08lx,%08lx,%02d,%02d,%c,%c,%08lx,%08lx,%08lx,%08lx] %s\n",
           m_ucSvId, (int)(f + 1), (int)(i + 1), (unsigned long)dA, (unsigned long)dB, (int)n, (int)hc,
           uA ? 'P' : 'F', uB ? 'P' : 'F', (unsigned long)soft, (unsigned long)hard, (unsigned long)prev,
           (unsigned long)out, text);
    // Issue of data: a new one clears the history once it is sure.
    if (IsValidWord(out) && ((f == 0 && i == 7) || (f == 1 && i == 2) || (f == 2 && i == 9))) {
        u32 x = (NormalizeWord(out) >> 22) & 0xFF;
        if (x != m_ulIod) {
            // Sure means no open transitions, and either more than 30 strong bits or the same
            // value as the one pending.
            if (n == 0 && (cA > 30 || cB > 30 || x == m_ulPendingIod)) {
                // The first issue keeps the votes gathered so far, as there is no older data for
                // them to be mixed with.
                if (m_ulIod != 0xFFFF) {
                    memset(m_aacSoftBits, 0, sizeof m_aacSoftBits);
                    memset(m_aulLastWords, 0xF0, sizeof m_aulLastWords);
                }
                m_ulIod = x;
                m_ulPendingIod = 0xFFFF;
            } else {
                m_ulPendingIod = x;
                // Held back until the change is certain, so that old and new data are not mixed.
                if (m_ulIod != 0xFFFF) out = ZRME_WORD_NONE;
            }
        }
    }
    return out;
}

// Withdraws a confirmed TOW while the sync stays. GetTowMeas refuses a suspect count until a good
// TLM and HOW have been read again. An unconfirmed count needs nothing here, since its next HOW is
// checked anyway.
void ZrMeFrameMgr::DropTowConfirmation(const char* why) {
    if (!m_bTowConfirmed) return;
    ZR_LOG(111, "ZrMeFrameMgr[U,%02d] TOW %ld not confirmed (%s)\n", m_ucSvId, (long)m_ulTow, why);
    m_bTowConfirmed = false;
    m_bTowSuspect = true;
    m_ucHowConfirms = 0;
    m_bConfirmCounted = false;
    m_ulLastConfirmedEpoch = 0xFFFFFFFF;
    // The repair history holds the old count's words: nothing is rebuilt from it.
    m_ucTlmRepair = m_ucHowRepair = 0;
}

u32 ZrMeFrameMgr::RebuildHow(u32 rawTlm) const {
    // The HOW as sent behind that TLM: its data upright, inverted when the TLM ends in D30
    // = 1, with the two solved bits and the parity that make D29 = D30 = 0.
    u32 id = ((m_ulTow + 4) % 5) + 1;
    // TOW and subframe number come from the count, and the two bits between them from the last
    // good HOW.
    u32 data = (m_ulTow << 13) | (m_ulSavedHow & 0x1800) | (id << 8);
    if (rawTlm & 1) data ^= 0x3FFFFF00;
    data |= (rawTlm & 3) << 30;
    // Steps of 4 hold the last two bits at 0, which leaves 64 trials for the two solved bits and
    // the first four parity bits.
    for (u32 low = 0; low < 256; low += 4) {
        u32 w = data | low;
        if (CheckParity(w)) return NormalizeWord(w) & 0x3FFFFFFF;
    }
    return ZRME_WORD_AMBIG;
}

// Brings the ten words to one polarity, marks the bad ones, repairs TLM and HOW and hands the
// subframe to the position engine. In the result, bit 31 without bit 30 means failed parity, and
// neither bit set means good. Returns false when the sync was given up.
bool ZrMeFrameMgr::SendSubFrame() {
    u32 out[10];
    // An inverted stream is turned upright first (complementing all 32 bits keeps the
    // parity), so that the end checks below see the words as sent.
    bool inverted = false;
    if (IsValidWord(m_aulWords[0]) && ((~m_aulWords[0]) >> 22) == 0x8B)
        inverted = true;
    else if (!(IsValidWord(m_aulWords[0]) && (m_aulWords[0] >> 22) == 0x8B) && IsValidWord(m_aulWords[1]))
        inverted = (m_aulWords[1] & 3) == 3;
    if (inverted)
        for (u32& w : m_aulWords)
            if (IsValidWord(w)) w = ~w;
    u32 raw[10] = {0};
    u32 prev = 0;
    bool prevPass = false, prevValid = false;
    bool anyInvalid = false;
    for (u32 i = 0; i < 10; ++i) {
        u32 w = m_aulWords[i];
        if (IsValidWord(w)) {
            if (!CheckWordEnds(w, i, prevValid ? (prev & 3) : (w >> 30), prevPass)) w = ZRME_WORD_AMBIG;
        }
        if (IsValidWord(w)) {
            // The polarity changed between the two words; complementing makes the shared end bits
            // agree again.
            if (prevValid && (w >> 30) != (prev & 3)) w = ~w;
            bool endsBad = ((i == 1 || i == 9) && (w & 3) != 0) || (i == 2 && (w >> 30) != 0);
            // After a word that passed, the polarity is known and the wrong ends cannot be
            // explained by inversion; otherwise the complement is tried.
            if (endsBad) w = prevPass ? ZRME_WORD_AMBIG : ~w;
        }
        if (IsValidWord(w)) {
            bool pass = CheckParity(w);
            raw[i] = w;
            prev = w;
            prevValid = true;
            prevPass = pass;
            out[i] = (NormalizeWord(w) & 0x3FFFFFFF) | (pass ? 0 : 0x80000000);
        } else {
            anyInvalid = true;
            prevValid = false;
            prevPass = false;
            out[i] = w;
        }
    }
    u32 failed = 0, good = 0;
    for (u32 w : out) {
        if ((w & 0x80000000) && !(w & 0x40000000)) ++failed;
        if (!(w & 0xC0000000)) ++good;
    }
    if (failed) ZR_LOG(111, "ZrMeFrameMgr[F,%02d,%d]\n", m_ucSvId, (int)failed);
    // More than five failures in ten words suggest a false sync, but a confirmed TOW outweighs one
    // bad subframe.
    if (failed > 5 && !m_bTowConfirmed) {
        ZR_LOG(111, "ZrMeFrameMgr[L,%02d]\n", m_ucSvId);
        ZR_LOG(143, "ZrMeFrameMgr::SendSubFrame: SvId %hu too many failures -> SetState(SEARCH)\n",
               (unsigned short)m_ucSvId);
        SetState(SEARCH);
        return false;
    }
    if (good) {
        ZrMeGpsSubframe sf;
        sf.m_usSvId = m_ucSvId;
        sf.m_ulTowSec = m_ulTow * 6;
        sf.m_ucSubframeId = (u8)(((m_ulTow + 4) % 5) + 1);
        bool tlmGood = !(out[0] & 0xC0000000) && IsTlm(out[0]);
        u32 rawTlm = raw[0];
        // A good TLM is saved and allows ten repairs; each repair uses one up, so a stale copy is
        // not sent for ever.
        if (tlmGood) {
            m_ulSavedTlm = out[0];
            m_ulSavedRawTlm = raw[0];
            m_ucTlmRepair = 10;
        } else if (m_ucTlmRepair) {
            out[0] = m_ulSavedTlm;
            rawTlm = m_ulSavedRawTlm;
            --m_ucTlmRepair;
        }
        u32 tow = 0;
        // A HOW that passes its own checks is still refused when its TOW disagrees with the count.
        bool howGood = !(out[1] & 0xC0000000) && CheckHow(out[1], tow) && tow == m_ulTow;
        if (howGood) {
            m_ulSavedHow = out[1];
            m_ucHowRepair = 10;
        } else if (m_ucHowRepair) {
            // The rebuilt HOW depends on the end bits of the TLM before it, hence the raw TLM,
            // saved or current.
            out[1] = RebuildHow(rawTlm);
            --m_ucHowRepair;
        }
        // With ten readable words, a first or second word that does not read as TLM or matching
        // HOW is marked as failed.
        if (!anyInvalid) {
            if (!IsTlm(out[0])) out[0] |= 0x80000000;
            if (!CheckHow(out[1], tow) || tow != m_ulTow) out[1] |= 0x80000000;
        }
        memcpy(sf.m_aulWords, out, sizeof out);
        if (m_pFrameAid && m_pFrameAid->MePeIf()) m_pFrameAid->MePeIf()->SetGpsSubframe(sf);
        LogSubFrame(sf);
    }
    if (zrutl_log_enabled(111)) {
        zrutl_log->Printf(111, "ZrMeFrameMgr[O,%02d,%d,%ld] ", m_ucSvId, (int)(((m_ulTow + 4) % 5) + 1),
                          (long)m_ulTow);
        for (u32 w : out) zrutl_log->Printf(111, "%08lx ", (unsigned long)w);
        zrutl_log->Printf(111, "\n");
    }
    // The subframe start stays put; AddBestWord moves it when the first word of the next subframe
    // arrives.
    m_ulWordCount = 0;
    return true;
}

void ZrMeFrameMgr::LogSubFrame(const ZrMeGpsSubframe& sf) const {
    if (!zrutl_slog_is_enabled(nullptr)) return;
    // One codec serves all instances, so calls must not overlap.
    static ZrUtlSlogCodec r;
    r.Init(ZRME_SLOG_GPS_SUBFRAME, 1);
    zrutl_slog_write_u16(&r, sf.m_usSvId);
    zrutl_slog_write_u8(&r, sf.m_ucSubframeId);
    zrutl_slog_write_u32(&r, 0);
    zrutl_slog_write_u32(&r, sf.m_ulTowSec);
    for (u32 w : sf.m_aulWords) zrutl_slog_write_u32(&r, w);
    r.Emit(nullptr);
}

// Reports the TOW and the epoch it belongs to. Until three confirmations have been counted it is
// also compared with the time aid, and a count that stays unconfirmed too long sends the manager
// back to SEARCH. out is zeroed first, so a refusal leaves no old values in it.
u32 ZrMeFrameMgr::GetTowMeas(ZrMeTowMeas& out) {
    memset(&out, 0, sizeof out);
    if (m_eState != SYNCED) return ZRME_FRAME_NOT_SYNCED;
    // A count carried over a loss gives no time until a HOW has been read again.
    if (m_bTowSuspect) return ZRME_FRAME_NOT_SYNCED;
    if (m_ucHowConfirms < 3) {
        // Time since the sync, both terms being on the time tag's scale.
        double d = (double)m_ulTowMs / 1000.0 - m_dFirstSyncSec;
        u32 u = (u32)(d < 0 ? -d : d);
        ZR_LOG(111, "ulTimeNotConfirmedS %u ( %u - %d ) \n", u, m_ulTowMs / 1000, (int)m_dFirstSyncSec);
        // Counts a confirmed subframe once, however often this is called, and only while it lies
        // within 6000 ms of the current start.
        if (m_ulLastConfirmedEpoch != 0xFFFFFFFF && !m_bConfirmCounted &&
            (u32)((s32)(m_ulLastConfirmedEpoch - m_ulSubframeStart) < 0
                      ? m_ulSubframeStart - m_ulLastConfirmedEpoch
                      : m_ulLastConfirmedEpoch - m_ulSubframeStart) <= 6000) {
            ++m_ucHowConfirms;
            m_bConfirmCounted = true;
        }
        // The large default uncertainty skips the comparison when there is no time aid.
        double tow = 0, unc = 1e9;
        u32 lms = 0;
        if (m_pTimeAid) m_pTimeAid->GetGpsTimeAid(tow, unc, lms);
        if (unc < 60.0) {
            // Compares the time since the subframe's TOW by the aid with the same time by the
            // local clock. Aid 100030, TOW 100020 s and a clock 10200 ms past m_ulTowMs give 10
            // and 10, an error of 0.
            s32 systm = (s32)(s64)tow - (s32)(m_ulTow * 6);
            s32 lstm = (s32)(lms - m_ulTowMs) / 1000;
            // Takes the short way round the week: aid 5 against 604794 is -604789, which becomes
            // 11.
            if (systm > 302400) systm -= 604800;
            if (systm < -302400) systm += 604800;
            s32 err = systm > lstm ? systm - lstm : lstm - systm;
            ZR_LOG(111, "systm = %ld (%ld - %lu) , lstm = %ld = (%lu - %lu) / 1000 unc = %f\n", (long)systm,
                   (long)(s64)tow, (unsigned long)(m_ulTow * 6), (long)lstm, (unsigned long)lms,
                   (unsigned long)m_ulTowMs, unc);
            ZR_LOG(111, "GetTowMeas sv=%d count=%d err=%d\n", m_ucSvId, m_ucHowConfirms, (int)err);
            if (err <= 100) {
                // The aid agrees, so the TOW is still reported, but after 60 s without three
                // confirmations the sync is given up.
                if (u > 60) {
                    ZR_LOG(111, "Resetting to SEARCH because MAX_TIME_NOT_CONFIRMED_TOW_PASS_AID_SEC\n");
                    ZR_LOG(111,
                           "GetTowMeas returns ZRME_FRAME_NOT_SYNCED because not confirmed time  > "
                           "MAX_TIME_NOT_CONFIRMED_TOW_PASS_AID_SEC\n");
                    SetState(SEARCH);
                    return ZRME_FRAME_NOT_SYNCED;
                }
            } else {
                // The aid disagrees by more than 100 s: the TOW is withheld at once, and after 30
                // s the search starts again.
                if (u > 30) {
                    ZR_LOG(111, "Resetting to SEARCH because MAX_TIME_NOT_CONFIRMED_TOW_FAIL_AID_SEC\n");
                    SetState(SEARCH);
                }
                ZR_LOG(111, "GetTowMeas returns ZRME_FRAME_NOT_SYNCED because error > MAX_TIME_ERROR_SEC\n");
                return ZRME_FRAME_NOT_SYNCED;
            }
        }
    }
    out.m_ucSvId = m_ucSvId;
    // The subframe being assembled starts at m_ulSubframeStart; its HOW's TOW is the next one's.
    out.m_ulSubframeStartMs = m_ulSubframeStart + 6000;
    out.m_ulTowSec = m_ulTow * 6;
    out.m_ulLastConfirmedEpoch = m_ulLastConfirmedEpoch;
    return m_bTowConfirmed ? ZRME_FRAME_TOW_CONFIRMED : ZRME_FRAME_SYNCED;
}
